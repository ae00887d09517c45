/*
 * Picks the style of the next page transition and keeps a page's picture in a JPEG file, written
 * directly or on the side and read back later.
 */
#include "gui/reader/presentation.h"

#include <QBuffer>
#include <QByteArray>

#include "base/paths.h"
#include "base/textfile.h"
#include "desktop/picture_transition.h"
#include "gui/background.h"

namespace qb {

void AdvanceTransitionStyle(int pageEffect, int& variedCounter, int& style) {
  if (pageEffect != kVariedPageEffect) return;
  // A counter at kTransitionStyles or below 0 restarts, giving style 0 and leaving 1 for the next
  // call.
  if (variedCounter >= kTransitionStyles || variedCounter < 0) variedCounter = 0;
  style = variedCounter;
  ++variedCounter;
}

bool SaveSnapshot(const QImage& picture, const std::string& gbkPath) {
  if (picture.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoding goes to memory first, so a failed encode never reaches the file.
  if (!picture.save(&buffer, "JPG", 90)) return false;
  return WriteFileAtomic(RealPath(gbkPath), std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::future<bool> SaveSnapshotBeside(QImage picture, std::string gbkPath) {
  return StartBeside([picture = std::move(picture), path = std::move(gbkPath)] { return SaveSnapshot(picture, path); });
}

QImage LoadSnapshot(const std::string& gbkPath) {
  const std::optional<std::string> bytes = ReadFileBytes(RealPath(gbkPath));
  if (!bytes) return {};
  // Bytes that do not decode give a null image, just as an unreadable file does.
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "JPG");
}

}  // namespace qb
