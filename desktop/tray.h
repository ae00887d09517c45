// The program's one tray icon.
#pragma once

#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace qb {

// The QSystemTrayIcon is a child of this object from the constructor on, hidden
// until Add; at most one per TrayIcon.
class TrayIcon final : public QObject {
  Q_OBJECT
 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  // Shows the icon with the program's icon and `tip`; false when the desktop
  // has no tray to put it in.
  bool Add(const QString& tip);
  void Remove();
  bool visible() const;
  // The menu of a right click on the icon (owned by the caller).
  void SetMenu(QMenu* menu);
  // A balloon message from the icon; the icon goes into the tray for it when
  // it is not there (and the desktop has a tray). The last message is kept (tests).
  void ShowMessage(const QString& title, const QString& text);
  QString lastMessage() const { return lastMessage_; }

  // Test hook: pretend that no tray exists.
  static void SetUnavailableForTests(bool unavailable);

 signals:
  // A left click on the icon. Other clicks are ignored.
  void restoreRequested();

 private:
  QSystemTrayIcon* icon_ = nullptr;
  QString lastMessage_;
};

}  // namespace qb
