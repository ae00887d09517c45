// Reading aloud through the desktop's speech service (speech-dispatcher, over
// libspeechd). A text is spoken as one SSML message with a mark before each
// sentence; the service reports each mark as it is reached, and the message's
// pause, resume, end and cancel. Those reports arrive on libspeechd's own
// thread and are handed to the main thread as signals.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace qb {

class SpeechClient final : public QObject {
  Q_OBJECT
 public:
  struct Voice {
    QString name;
    QString language;
    QString variant;
  };

  // Connects at once. `address` is a libspeechd address ("unix_socket:PATH");
  // empty takes SPEECHD_ADDRESS or the user's own service, which libspeechd
  // starts when it is not running. An explicit address is never started.
  explicit SpeechClient(const QString& address = QString(), QObject* parent = nullptr);
  ~SpeechClient() override;

  bool Connected() const { return connection_ != nullptr; }
  // Why the connection failed, empty when connected.
  const QString& Error() const { return error_; }
  // What the menu says when there is no service.
  static QString InstallHint();

  // The voices of the service's synthesiser, the Chinese ones first.
  std::vector<Voice> Voices() const;
  // A language code of Chinese (zh, cmn, yue, hak, with or without a region).
  static bool IsChinese(const QString& language);
  // -100..100 (0 is the service's default); an empty voice takes the
  // synthesiser's Chinese voice.
  void SetRate(int rate);
  void SetPitch(int pitch);
  void SetVoice(const QString& name);
  // The voice set last: the one named, or the Chinese voice taken for none (empty when only the language was set).
  const QString& VoiceName() const { return voice_; }

  // Speaks `sentences`, cancelling whatever this client was speaking. Each
  // sentence's start is reported by sentenceStarted(index into `sentences`).
  bool Speak(const QStringList& sentences);
  // Pause cuts the speech off at once; Resume speaks again from the start of
  // the sentence that was cut off (the service's own pause does not hold at
  // the marks of an SSML message with every synthesiser).
  void Pause();
  void Resume();
  // Speaks again from the start of the current sentence, so a new rate, pitch
  // or voice is heard at once (the service applies them to the next message).
  void Respeak();
  void Stop();
  bool Speaking() const { return message_ >= 0 || paused_; }
  bool Paused() const { return paused_; }

  // The SSML of a message: the sentences escaped, a mark "qbN" before sentence N.
  static QString SsmlOf(const QStringList& sentences);

 signals:
  void sentenceStarted(int index);
  // The message was spoken to its end.
  void finished();
  // The message was cancelled (Stop, or another client's message of higher priority).
  void cancelled();
  void pausedChanged(bool paused);

 private:
  friend struct SpeechEvents;
  // One report of the service, on the main thread.
  void Take(long message, int kind, const QString& mark);
  // Sends sentences_ from `from` on as one message.
  bool SpeakFrom(int from);

  void* connection_ = nullptr;  // the SPDConnection
  QString error_;
  QString voice_;
  long message_ = -1;  // the message being spoken, -1 for none
  bool paused_ = false;
  QStringList sentences_;  // of the reading, from its first sentence
  int base_ = 0;           // the sentence the message being spoken starts with
  int current_ = 0;        // the sentence last begun
};

}  // namespace qb
