#include "desktop/tray.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

// The resources live in a static library: register them before the first use,
// since the linker may leave out the object that would do it on its own.
static void InitTrayResources() { Q_INIT_RESOURCE(resources); }

namespace qb {
namespace {

bool g_unavailableForTests = false;

QIcon ProgramIcon() {
  const QIcon window = QApplication::windowIcon();
  if (!window.isNull()) return window;
  InitTrayResources();
  return QIcon(QStringLiteral(":/icons/quillbay.png"));
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(ProgramIcon(), this)) {
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) emit restoreRequested();
  });
}

TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::Add(const QString& tip) {
  if (g_unavailableForTests || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  // The window icon may have been set since the constructor ran.
  icon_->setIcon(ProgramIcon());
  icon_->setToolTip(tip);
  icon_->show();
  return true;
}

void TrayIcon::Remove() { icon_->hide(); }

bool TrayIcon::visible() const { return icon_->isVisible(); }

void TrayIcon::SetMenu(QMenu* menu) { icon_->setContextMenu(menu); }

void TrayIcon::ShowMessage(const QString& title, const QString& text) {
  lastMessage_ = text;
  if (!icon_->isVisible() && !Add(title)) return;
  icon_->showMessage(title, text, QSystemTrayIcon::Information, 8000);
}

void TrayIcon::SetUnavailableForTests(bool unavailable) { g_unavailableForTests = unavailable; }

}  // namespace qb
