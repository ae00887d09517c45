#include "desktop/page_sound.h"

#include <QAudioDevice>
#include <QFile>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace qb {
namespace {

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

}  // namespace

PageSound::PageSound(QString resource) : resource_(std::move(resource)) {}

PageSound::~PageSound() = default;

void PageSound::Prepare() {
  prepared_ = true;
  if (SilentPlatform() || !QFile::exists(resource_)) return;
  // Without a default output QSoundEffect would complain at every play.
  const QAudioDevice device = DefaultOutputQuietly();
  if (device.isNull()) return;
  effect_ = std::make_unique<QSoundEffect>(device);
  // The resource is in memory already; the effect decodes it once and keeps it.
  effect_->setSource(QUrl(QStringLiteral("qrc") + resource_));
  effect_->setLoopCount(1);
  audible_ = true;
}

void PageSound::Play() {
  ++requests_;
  if (!prepared_) Prepare();
  if (!effect_ || effect_->status() == QSoundEffect::Error) return;
  effect_->stop();  // a new page cuts off the sound of the last one
  effect_->play();
}

}  // namespace qb
