// The progress window: it stands alone on the screen while the fetch worker runs.
#pragma once

#include <QWidget>

class QProgressBar;
class QPushButton;

namespace qb {

class TForm1;
class TForm2;

class TForm4 final : public QWidget {
  Q_OBJECT
 public:
  explicit TForm4(TForm1* form1);
  void SetReader(TForm2* form2) { form2_ = form2; }

  // Whose work runs: 0 a chapter list for the reader, 1 a book list for the catalogue.
  int Tag = 0;

  QWidget* Panel1;
  QPushButton* Button1;  // "取消"
  QProgressBar* ProgressBar1;

  void Button1Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TForm1* form1_;
  TForm2* form2_ = nullptr;
};

}  // namespace qb
