// The page-turn sound: a short wave compiled into the program's resources,
// played from memory without waiting. Where no audio output exists (a machine
// without a sound device, an offscreen session) playing is silent: no error,
// no message and no delay.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>


namespace qb {

// The resource holding the wave: mono, 22,050 Hz, 16-bit PCM, about a third of a second.
inline constexpr const char* kPageTurnSoundResource = ":/sounds/page_turn.wav";

// The samples of a RIFF WAVE file of integer PCM (8, 16 or 32 bits a sample,
// interleaved, little-endian, 8 bits unsigned and the others signed).
struct Wave {
  int sampleRate = 0;
  int channels = 0;
  int bits = 0;
  QByteArray samples;
  int FrameBytes() const { return channels * bits / 8; }
};
// Reads `bytes` as such a file; nullopt when it is not one (no error beyond that).
std::optional<Wave> ReadWave(const QByteArray& bytes);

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
  // Whether a stream to the sound server is open now (between a Play and the
  // moment its sound has surely been played out).
  bool StreamOpen() const;

 private:
  // Looks for an audio output once; the output is opened only when there is one.
  void Prepare();
  // Ends the stream; whatever the server still holds of it is dropped.
  void Close();

  QString resource_;
  // The wave; each play writes its samples and, after them, silence enough to
  // fill the server's buffer: the stream starts as soon as it is written, and
  // what a closing stream drops is silence.
  Wave wave_;
  // The audio output (Qt Multimedia stays out of this header).
  struct Output;
  std::unique_ptr<Output> output_;
  // Closes the stream once the block has been played out.
  QTimer closeLater_;
  int requests_ = 0;
  bool prepared_ = false;
  bool audible_ = false;
};

}  // namespace qb
