#include "desktop/page_sound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace qb {
namespace {

// Silence written after the wave at least: the sound server starts a stream
// only once it holds a certain amount, and a stream that ends early must
// drop silence, never the wave's end.
constexpr qint64 kTailUs = 250'000;
// How long after its block is written a stream stays open: the block's own
// length plus this, more than any sound server keeps in its buffers.
constexpr int kSettleMs = 3000;

// Platforms that draw into memory only: nobody listens there, and asking the
// sound server (which may not exist) would only print warnings.
bool SilentPlatform() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Qt Multimedia tells the console when it finds no sound server at its first
// look. No sound device is no fault here, so that look is made quietly:
// messages of the main thread are dropped while it lasts, others pass on.
QtMessageHandler passOn = nullptr;

void Quietly(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
  if (passOn) {
    passOn(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

QAudioDevice DefaultOutputQuietly() {
  passOn = qInstallMessageHandler(Quietly);
  QAudioDevice device = QMediaDevices::defaultAudioOutput();
  qInstallMessageHandler(passOn);
  return device;
}

quint32 Le32(const char* p) { return qFromLittleEndian<quint32>(p); }
quint16 Le16(const char* p) { return qFromLittleEndian<quint16>(p); }

QAudioFormat FormatOf(const Wave& wave) {
  QAudioFormat format;
  format.setSampleRate(wave.sampleRate);
  format.setChannelCount(wave.channels);
  format.setSampleFormat(wave.bits == 8    ? QAudioFormat::UInt8
                         : wave.bits == 16 ? QAudioFormat::Int16
                                           : QAudioFormat::Int32);
  return format;
}

}  // namespace

std::optional<Wave> ReadWave(const QByteArray& bytes) {
  if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
  std::optional<Wave> format;
  qsizetype at = 12;
  while (at + 8 <= bytes.size()) {
    const QByteArray id = bytes.mid(at, 4);
    const qint64 length = Le32(bytes.constData() + at + 4);
    const qsizetype body = at + 8;
    // Only a data chunk may be cut short: it keeps the samples that are there.
    if (length > bytes.size() - body && id != "data") return std::nullopt;
    const auto size = static_cast<qsizetype>(std::min<qint64>(length, bytes.size() - body));
    if (id == "fmt ") {
      if (size < 16) return std::nullopt;
      const char* f = bytes.constData() + body;
      const quint16 encoding = Le16(f);
      Wave parsed;
      parsed.channels = Le16(f + 2);
      parsed.sampleRate = static_cast<int>(Le32(f + 4));
      parsed.bits = Le16(f + 14);
      // 1 is integer PCM; 0xFFFE (extensible) carries it too.
      if (encoding != 1 && encoding != 0xFFFE) return std::nullopt;
      if (parsed.channels < 1 || parsed.channels > 8) return std::nullopt;
      if (parsed.sampleRate < 1000 || parsed.sampleRate > 384000) return std::nullopt;
      if (parsed.bits != 8 && parsed.bits != 16 && parsed.bits != 32) return std::nullopt;
      format = parsed;
    } else if (id == "data") {
      if (!format) return std::nullopt;
      Wave wave = *format;
      wave.samples = bytes.mid(body, size - size % wave.FrameBytes());
      if (wave.samples.isEmpty()) return std::nullopt;
      return wave;
    }
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  return std::nullopt;
}

struct PageSound::Output {
  QAudioFormat format;
  std::unique_ptr<QAudioSink> sink;

  // `bytes` rounded down to whole frames.
  qint64 WholeFrames(qint64 bytes) const { return format.bytesForFrames(format.framesForBytes(bytes)); }
};

PageSound::PageSound(QString resource) : resource_(std::move(resource)) {
  closeLater_.setSingleShot(true);
  QObject::connect(&closeLater_, &QTimer::timeout, [this] { Close(); });
  // The wave is read once, here: every play has its samples at hand.
  QFile file(resource_);
  if (!file.open(QIODevice::ReadOnly)) return;
  if (std::optional<Wave> wave = ReadWave(file.readAll())) wave_ = std::move(*wave);
}

PageSound::~PageSound() {
  Close();
  // Qt's audio output runs the event loop as it is destroyed: let the loop do
  // that later, when no window of the program is half torn down.
  if (output_ && output_->sink) output_->sink.release()->deleteLater();
}

void PageSound::Prepare() {
  prepared_ = true;
  if (SilentPlatform() || wave_.samples.isEmpty()) return;
  // Without a default output the sound server would be asked in vain at every play.
  const QAudioDevice device = DefaultOutputQuietly();
  if (device.isNull()) return;
  output_ = std::make_unique<Output>();
  output_->format = FormatOf(wave_);
  output_->sink = std::make_unique<QAudioSink>(device, output_->format);
  audible_ = true;
}

bool PageSound::StreamOpen() const {
  return output_ && output_->sink && output_->sink->state() != QAudio::StoppedState;
}

void PageSound::Close() {
  closeLater_.stop();
  if (StreamOpen()) output_->sink->stop();
}

void PageSound::Play() {
  ++requests_;
  if (!prepared_) Prepare();
  if (!audible_) return;
  // A sound still playing is cut off: its stream goes, with what the server
  // holds of it. Of a sound that has ended only silence is left to drop.
  Close();
  QAudioSink& sink = *output_->sink;
  QIODevice* out = sink.start();
  if (!out) return;  // the server refused the stream: silent this time, asked again at the next page
  // The whole block goes to the server at once, so that the sound plays out
  // even while the program is busy with the page (a transition, a long page).
  const QAudioFormat& format = output_->format;
  const qint64 tail = std::max<qint64>(format.bytesForDuration(kTailUs), output_->WholeFrames(sink.bufferSize()));
  QByteArray block = wave_.samples;
  block.append(static_cast<qsizetype>(tail), wave_.bits == 8 ? char(0x80) : char(0));
  out->write(block);
  closeLater_.start(static_cast<int>(format.durationForBytes(block.size()) / 1000) + kSettleMs);
}

}  // namespace qb
