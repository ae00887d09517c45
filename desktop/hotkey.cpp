#include "desktop/hotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSet>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

// Xlib last: its macros (None, Bool, KeyPress, ...) clash with Qt's names.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace qb {
namespace {

// Every combination of the lock modifiers, so the key works whatever the state
// of NumLock (Mod2) and CapsLock (Lock).
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK;
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK, kLockMask};

// The X server lets one client grab the same key twice without complaint, so
// the keys held by this program are tracked here: two objects never share one.
QSet<unsigned int>& HeldKeys() {
  static QSet<unsigned int> keys;
  return keys;
}

struct X11 {
  Display* display = nullptr;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
};

// The X11 connection of the application; nothing on other platforms. Only the
// xcb platform hands the X events to the native event filters.
std::optional<X11> CurrentX11() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display() || !x11->connection()) return std::nullopt;
  return X11{x11->display(), x11->connection(), static_cast<xcb_window_t>(XDefaultRootWindow(x11->display()))};
}

// Returns once the server has let the key go: a round trip, as a flush alone
// leaves a grab by another program right after free to win the race.
void Ungrab(const X11& x11, unsigned int keycode, std::size_t variants) {
  for (std::size_t i = 0; i < variants; ++i)
    xcb_ungrab_key(x11.connection, static_cast<xcb_keycode_t>(keycode), x11.root, kLockVariants[i]);
  std::free(xcb_get_input_focus_reply(x11.connection, xcb_get_input_focus(x11.connection), nullptr));
}

}  // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey() { Unregister(); }

bool GlobalHotKey::Register(unsigned long keysym) {
  Unregister();
  const std::optional<X11> x11 = CurrentX11();
  if (!x11) return false;
  const unsigned int keycode = XKeysymToKeycode(x11->display, static_cast<KeySym>(keysym));
  if (keycode == 0 || HeldKeys().contains(keycode)) return false;

  for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(x11->connection, 1, x11->root, kLockVariants[i], static_cast<xcb_keycode_t>(keycode),
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Checked at once: BadAccess means another program holds this combination.
    if (xcb_generic_error_t* error = xcb_request_check(x11->connection, cookie)) {
      std::free(error);
      Ungrab(*x11, keycode, i);
      return false;
    }
  }
  keycode_ = keycode;
  HeldKeys().insert(keycode);
  QCoreApplication::instance()->installNativeEventFilter(this);
  return true;
}

void GlobalHotKey::Unregister() {
  if (keycode_ == 0) return;
  if (const std::optional<X11> x11 = CurrentX11()) Ungrab(*x11, keycode_, kLockVariants.size());
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  HeldKeys().remove(keycode_);
  keycode_ = 0;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  if (keycode_ == 0 || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  const auto* press = static_cast<const xcb_key_press_event_t*>(message);
  // Our key with at most the lock modifiers: Shift+F7 in one of our own windows
  // is not the hot key.
  if (press->detail != keycode_ || (press->state & ~kLockMask & 0xFF) != 0) return false;
  if (result) *result = 0;
  emit activated();
  return true;
}

}  // namespace qb
