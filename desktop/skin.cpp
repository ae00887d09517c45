#include "desktop/skin.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtDebug>

// The resources live in a static library: register them before the first use,
// since the linker may leave out the object that would do it on its own.
static void InitSkinResources() { Q_INIT_RESOURCE(resources); }

namespace qb {
namespace {

void ApplyToApplication(const QString& sheet) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);
  }
}

}  // namespace

bool SkinEngine::Activate(QString* error) {
  sheet_.clear();
  if (!skinFile_.isEmpty()) {
    QFile file(skinFile_);
    QByteArray bytes;
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
      bytes = file.readAll();
      read = file.error() == QFileDevice::NoError;
    }
    if (!read) {
      if (error) {
        *error =
            QStringLiteral("无法读取皮肤文件“%1”：%2").arg(QDir::toNativeSeparators(skinFile_), file.errorString());
      }
      active_ = false;
      ApplyToApplication({});
      return false;
    }
    sheet_ = QString::fromUtf8(bytes);
    // A byte-order mark would spoil the first rule of the sheet.
    if (sheet_.startsWith(QChar(0xFEFF))) sheet_.remove(0, 1);
  }
  active_ = true;
  ApplyToApplication(sheet_);
  return true;
}

void SkinEngine::Deactivate() {
  active_ = false;
  sheet_.clear();
  ApplyToApplication({});
}

void SkinEngine::InstallBundledSkins(const QString& folder) {
  InitSkinResources();
  if (!QDir().mkpath(folder)) {
    qWarning() << "cannot create the skin folder" << folder;
    return;
  }
  QDirIterator bundled(QStringLiteral(":/skins"), {QStringLiteral("*.skn")}, QDir::Files);
  while (bundled.hasNext()) {
    const QFileInfo source(bundled.next());
    const QString target = QDir(folder).filePath(source.fileName());
    // A user's file of that name stays as it is, even a dangling link.
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) continue;
    QFile in(source.filePath());
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0 ||
        !out.commit()) {
      qWarning() << "cannot install the skin" << target << out.errorString();
    }
  }
}

}  // namespace qb
