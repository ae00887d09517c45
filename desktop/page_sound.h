// The page-turn sound: a short wave compiled into the program's resources,
// played from memory without waiting. Where no audio output exists (a machine
// without a sound device, an offscreen session) playing is silent: no error,
// no message and no delay.
#pragma once

#include <QString>
#include <memory>

class QSoundEffect;

namespace qb {

// The resource holding the wave: mono, 22,050 Hz, 16-bit PCM, about a third of a second.
inline constexpr const char* kPageTurnSoundResource = ":/sounds/page_turn.wav";

class PageSound final {
 public:
  explicit PageSound(QString resource = QString::fromLatin1(kPageTurnSoundResource));
  ~PageSound();
  PageSound(const PageSound&) = delete;
  PageSound& operator=(const PageSound&) = delete;

  // Starts the sound and returns at once; a sound still playing is cut off.
  void Play();
  // How often Play was called: lets a test see that the sound was asked for
  // without hearing it.
  int Requests() const { return requests_; }
  // Whether Play reaches an audio output (decided at the first Play).
  bool Audible() const { return audible_; }

 private:
  // Looks for an audio output once; the effect is made only when there is one.
  void Prepare();

  QString resource_;
  std::unique_ptr<QSoundEffect> effect_;
  int requests_ = 0;
  bool prepared_ = false;
  bool audible_ = false;
};

}  // namespace qb
