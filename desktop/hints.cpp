#include "desktop/hints.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>

namespace qb {
namespace {

// Until SetHintTimings is called: Qt's usual wake-up delay, Qt's own hide time.
int g_showMs = 700;
int g_hideMs = -1;

class HintStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return g_showMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QPointer<HintStyle>& InstalledStyle() {
  static QPointer<HintStyle> style;
  return style;
}

}  // namespace

void SetHintTimings(int showMs, int hideMs) {
  g_showMs = showMs;
  g_hideMs = hideMs;
  if (InstalledStyle() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // A fresh base style of the same kind: QApplication::setStyle deletes the one
  // it replaces, so the proxy must not wrap that.
  auto* style = new HintStyle(QApplication::style()->name());
  InstalledStyle() = style;
  QApplication::setStyle(style);
}

int HintShowMs() { return g_showMs; }

int HintHideMs() { return g_hideMs; }

}  // namespace qb
