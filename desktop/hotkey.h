// A global hot key (a key with no modifiers) on X11: the key is grabbed on the
// root window with every lock-modifier variant (NumLock, CapsLock), the grab
// errors are checked at once and a partial grab is rolled back. Elsewhere (no
// X11, offscreen tests) registration simply fails.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace qb {

class GlobalHotKey final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit GlobalHotKey(QObject* parent = nullptr);
  ~GlobalHotKey() override;

  // `keysym` is an X11 key symbol (XK_F7 = 0xFFC4). False when the key cannot
  // be grabbed (another program holds it, or no X11 display), and when another
  // GlobalHotKey of this program has it.
  bool Register(unsigned long keysym);
  void Unregister();
  bool registered() const { return keycode_ != 0; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void activated();

 private:
  unsigned int keycode_ = 0;
};

constexpr unsigned long kKeyF7 = 0xFFC4;

}  // namespace qb
