// The progress window: it stands alone on the screen while the fetch worker
// runs. It tells the catalogue window what the user did by signals; the
// catalogue window decides what happens to the other windows.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qb {

struct HarvestStatus;

// The line of numbers under the bar: the page in hand (and of how many, where
// that is known), the books or chapters so far, and the address being fetched,
// e.g. "第 2 页，共 5 页　已获取 40 本　正在下载：http://…".
QString NumbersLine(const HarvestStatus& status);

// Whose work the progress window shows (its Tag).
enum class ProgressWork {
  ChapterList = 0,  // a book being opened for the reader
  BookList = 1,     // a book-list update of the catalogue
  Export = 2,       // the reader's book being exported
};

class ProgressWindow final : public QWidget {
  Q_OBJECT
 public:
  ProgressWindow();

  // Shows the window (restored, centred) for this kind of work.
  void ShowFor(ProgressWork work);
  ProgressWork Tag = ProgressWork::ChapterList;

  QWidget* Panel1 = nullptr;
  QPushButton* Button1 = nullptr;  // "取消"
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Numbers = nullptr;  // the line of numbers under the bar

  void CancelPressed();
  // Shows a line of numbers (the address in it elided in the middle to the
  // window's width, the whole line in its tooltip); cleared each time the window comes up.
  void ShowNumbers(const QString& numbers);
  const QString& numbers() const { return numbers_; }

 signals:
  // "取消" was pressed: the work is to be stopped and the screen handed back.
  void cancelClicked();
  // The window was closed; `byUser` when through its title bar.
  void closed(bool byUser);
  // The window is being minimised: it goes into the tray instead.
  void minimiseRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ElideNumbers();
  QString numbers_;
};

}  // namespace qb
