#include "desktop/placement.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>

namespace qb {
namespace {

// What a window manager typically puts around a window, in device pixels:
// borders and a title bar. Used until a real frame has been seen.
constexpr QMargins kFrameEstimate(4, 30, 4, 4);
// After a window is shown, moves and resizes that the window system reports
// for this long are taken as its framing, and the window is fitted again.
constexpr int kFramingMs = 2000;

// A window placed centred keeps what it asked for here until it has been
// centred once with its real frame.
const char* const kCentredWanted = "qbCentredWanted";

std::optional<QMargins>& LastFrame() {
  static std::optional<QMargins> frame;
  return frame;
}

const QScreen* ScreenOf(const QWidget* window) {
  if (const QScreen* screen = window->screen()) return screen;
  return QGuiApplication::primaryScreen();
}

QSize MinimumOf(const QWidget* window) {
  QSize minimum = window->minimumSize();
  if (window->layout()) minimum = minimum.expandedTo(window->minimumSizeHint());
  return minimum;
}

void Apply(QWidget* window, const WindowPlace& place) {
  if (place.size != window->size()) window->resize(place.size);
  // For a window, the position is that of its frame.
  if (place.frameTopLeft != window->pos()) window->move(place.frameTopLeft);
}

bool Fittable(const QWidget* w) {
  if (!w->isWindow()) return false;
  // A window that bypasses the window manager is placed by whoever hosts it:
  // the tray icon's window, once the tray has taken it in, reports its place
  // on the screen, and moving it there would move it out of its tray slot.
  if (w->windowFlags() & Qt::BypassWindowManagerHint) return false;
  const Qt::WindowType type = w->windowType();
  return type == Qt::Window || type == Qt::Dialog;
}

bool Framed(const QWidget* w) { return !(w->windowFlags() & Qt::FramelessWindowHint); }

// The frame of a window that the window system has framed already.
std::optional<QMargins> RealFrame(const QWidget* window) {
  if (!Framed(window)) return QMargins();
  if (const QWindow* handle = window->windowHandle(); handle && handle->handle()) {
    const QMargins frame = handle->frameMargins();
    if (!frame.isNull()) {
      LastFrame() = frame;
      return frame;
    }
  }
  return std::nullopt;
}

bool Placed(const QWidget* w) {
  return w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
}

void Fit(QWidget* w) {
  // A maximised window is placed by the window system; its normal place is
  // fitted when it is shown or restored in the normal state.
  if (Placed(w)) return;
  const QVariant wanted = w->property(kCentredWanted);
  if (!wanted.isValid()) return KeepOnScreen(w);
  // Centred with an estimated frame: once more with the real one, for good.
  if (RealFrame(w)) w->setProperty(kCentredWanted, QVariant());
  PlaceCentred(w, wanted.toSize());
}

// Fits every window and dialog as it comes up, and again when the window
// manager has framed it (its frame is known only then).
class ScreenWatch final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) return false;
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!Fittable(w)) return false;
    if (type == QEvent::Show) {
      framing_ = w;
      framingEnds_ = QDeadlineTimer(kFramingMs);
      Fit(w);
    } else if (event->spontaneous() && w == framing_ && !framingEnds_.hasExpired() && w->isVisible()) {
      Fit(w);
    } else if (type == QEvent::Resize && event->spontaneous() && !Placed(w)) {
      // Made smaller than its minimum from outside (the window manager may
      // ignore the hint): back to the minimum, where no control covers another.
      const QSize minimum = MinimumOf(w);
      if (w->width() < minimum.width() || w->height() < minimum.height()) {
        QTimer::singleShot(0, w, [w] { w->resize(w->size().expandedTo(MinimumOf(w))); });
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> framing_;
  QDeadlineTimer framingEnds_;
};

}  // namespace

WindowPlace FitPlace(const QRect& area, const QMargins& frame, QSize wanted, QSize minimum, bool centre,
                     QPoint frameTopLeft) {
  const int frameWidth = frame.left() + frame.right();
  const int frameHeight = frame.top() + frame.bottom();
  const QSize room(std::max(1, area.width() - frameWidth), std::max(1, area.height() - frameHeight));
  const QSize size = wanted.boundedTo(room).expandedTo(minimum);
  const QSize outer(size.width() + frameWidth, size.height() + frameHeight);
  QPoint p = centre ? QPoint(area.left() + (area.width() - outer.width()) / 2,
                             area.top() + (area.height() - outer.height()) / 2)
                    : frameTopLeft;
  // Right and bottom first, so that a window larger than the area keeps its top-left corner in it.
  p.setX(std::max(area.left(), std::min(p.x(), area.left() + area.width() - outer.width())));
  p.setY(std::max(area.top(), std::min(p.y(), area.top() + area.height() - outer.height())));
  return {size, p};
}

QMargins FrameMargins(const QWidget* window) {
  if (const std::optional<QMargins> frame = RealFrame(window)) return *frame;
  if (LastFrame()) return *LastFrame();
  const qreal ratio = std::max<qreal>(1.0, ScreenOf(window) ? ScreenOf(window)->devicePixelRatio() : 1.0);
  auto logical = [ratio](int device) { return static_cast<int>(device / ratio + 0.999); };
  return {logical(kFrameEstimate.left()), logical(kFrameEstimate.top()), logical(kFrameEstimate.right()),
          logical(kFrameEstimate.bottom())};
}

void PlaceCentred(QWidget* window, QSize wanted) {
  const QScreen* screen = ScreenOf(window);
  if (!screen) return window->resize(wanted);
  if (!RealFrame(window)) window->setProperty(kCentredWanted, wanted);
  Apply(window, FitPlace(screen->availableGeometry(), FrameMargins(window), wanted, MinimumOf(window), true));
}

void Centre(QWidget* window) { PlaceCentred(window, window->size()); }

void KeepOwnPlace(QWidget* window) { window->setProperty(kCentredWanted, QVariant()); }

void KeepOnScreen(QWidget* window) {
  if (Placed(window)) return;
  const QScreen* screen = ScreenOf(window);
  if (!screen) return;
  Apply(window, FitPlace(screen->availableGeometry(), FrameMargins(window), window->size(), MinimumOf(window), false,
                         window->pos()));
}

void KeepWindowsOnScreen() {
  static ScreenWatch* watch = nullptr;
  if (watch || !qApp) return;
  watch = new ScreenWatch(qApp);
  qApp->installEventFilter(watch);
}

}  // namespace qb
