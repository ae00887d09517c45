// The bookshelf window (书架): one row per book being read with its news, a
// news check in the background with a progress line, and the actions on a
// row (open it in the reader, remove it, extend its exports). The rows come
// from shelf/shelf.h; the window only shows them and asks for changes.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/textfile.h"
#include "shelf/shelf.h"
#include "shelf/shelf_check.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace qb {

class ShelfWindow final : public QWidget {
  Q_OBJECT
 public:
  // The program's folder and SetDir (GBK, ending in a backslash), and where
  // the settings a check or an export update fetches with come from (asked
  // when it starts, so a later change of the catalogue's settings counts).
  ShelfWindow(QWidget* parent, std::string appDir, std::string setDir, std::function<Settings()> settings);
  ~ShelfWindow() override;

  // Reads the file again and shows its rows (after the reader's close, a check, …).
  void Reload();
  // Checks every book for news in the background; false when a check runs already or the shelf is empty.
  bool StartCheck();
  bool Checking() const { return checking_; }
  // The rows as shown, in order.
  const std::vector<ShelfBook>& rows() const { return shown_; }
  // The export update of the selected row's exports (HTML, TXT, EPUB that exist).
  void UpdateExports();
  // Removes the selected row.
  void RemoveSelected();

  QTableWidget* table = nullptr;
  QComboBox* order = nullptr;
  QCheckBox* onlyNews = nullptr;
  QLabel* progress = nullptr;
  QPushButton* checkButton = nullptr;
  QPushButton* removeButton = nullptr;
  QPushButton* exportButton = nullptr;

 signals:
  // A double click on a row: open the book at its place.
  void openRequested(const std::string& site, const std::string& address, const std::string& name);
  // A check ended; `message` is "N 本书有更新" (GBK) or empty when no book has news.
  void checkFinished(const std::string& message);

 private:
  void Show();
  void CheckProgressed(int done, int total, const QString& name);
  void CheckEnded(const std::vector<CheckOutcome>& outcomes);
  const ShelfBook* Selected() const;

  std::string appDir_, setDir_;
  std::function<Settings()> settingsOf_;
  Settings settings_;  // those of the work in progress
  Shelf shelf_;
  std::vector<ShelfBook> shown_;
  bool checking_ = false;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// The reader's hook: the book it opened or closes goes on the shelf with its
// reading (shelf.h NoteReading). Pseudo-books (a position file, the last-read
// entry) have no row. Empty when written, else what went wrong.
std::string NoteShelfReading(const std::string& setDir, const std::string& site, const std::string& address,
                             const std::string& name, int entry, const Lines& titles,
                             const std::string& author = {});
// The author the shelf row of the book names; empty when none or no row.
std::string ShelfAuthor(const std::string& setDir, const std::string& site, const std::string& address);

}  // namespace qb
