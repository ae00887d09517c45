// The catalogue window's "同步" menu and the reader's sync hooks: the reading
// places of this program folder kept in a WebDAV folder (sync/).
//
// "立即同步" syncs every book; "同步设置。。" asks for the folder, the user and
// the password (kept in the desktop's secret store, never in settings.ini);
// the last item shows the state of the last sync. The reader fetches a book's
// place when it opens the book, and sends it when it closes and every
// sync.interval-min minutes while it reads. A place of the folder before the
// local one is taken only when the user says so. Nothing syncs while the
// reader's position list is locked.
#pragma once

#include <QObject>
#include <atomic>
#include <optional>
#include <string>

#include "base/settings.h"
#include "base/textfile.h"

class QAction;
class QMenu;
class QThread;
class QTimer;
class QWidget;

namespace qb {

class ReaderWindow;

class SyncMenu final : public QObject {
  Q_OBJECT
 public:
  // `setDir`, `settings` and `siteName` are the catalogue window's, read when used.
  SyncMenu(QWidget* window, QMenu* menu, const std::string& setDir, const Settings& settings,
           const std::string& siteName);
  // Stops a background sync in flight (its places wait for the next one).
  ~SyncMenu() override;
  void SetReader(ReaderWindow* reader);

  // The sends of the reader's close and of every sync.interval-min minutes:
  // a whole sync on a thread of its own, so the window never waits for the
  // server. It asks nothing: a place of the folder before ours is left for
  // the next opening of the book or 立即同步 to ask about. One at a time: a
  // second call while one runs does nothing. backgroundDone tells its end.
  void SyncInBackground();
  bool BackgroundRunning() const { return thread_ != nullptr; }

  // "立即同步": every book, with a message for what went wrong.
  void SyncNow();
  // "同步设置。。".
  void EditSettings();
  // The state item's text.
  QString StateText() const;

  QAction* nowAction = nullptr;       // "SyncNow"
  QAction* settingsAction = nullptr;  // "SyncSettings"
  QAction* stateAction = nullptr;     // "SyncState", disabled: shows the last sync

 signals:
  void backgroundDone();

 private:
  enum class Scope { All, OpenedBook };
  // One sync; false when it failed. `loud`: failures and certificates are asked about.
  bool Run(Scope scope, bool loud);
  Settings Current() const;
  // The reader's position list is locked ("锁定自动标签列表"): nothing may
  // change it, so no sync runs (the state item says so).
  bool Locked() const;
  std::optional<std::string> Password(std::string* error) const;
  void RecordCurrentPlace();
  void ShowState(const QString& text);

  QWidget* window_;
  const std::string& setDir_;
  const Settings& settings_;
  const std::string& siteName_;
  ReaderWindow* reader_ = nullptr;
  QTimer* timer_ = nullptr;
  // What the menu changed since the catalogue read settings.ini.
  std::optional<std::string> url_, user_, fingerprint_;
  QString state_;
  // The place in the page to scroll to when the opened book's first page shows: its chapter and place.
  std::optional<std::pair<int, double>> resume_;
  QThread* thread_ = nullptr;  // the background sync, while it runs
  std::atomic<bool> stop_{false};
};

}  // namespace qb
