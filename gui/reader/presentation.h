// What the reader needs to put a page on the screen with a page-turn effect,
// apart from its widgets: the choice of the transition style and the snapshot
// file of the page.
#pragma once

#include <QImage>
#include <future>
#include <string>

namespace qb {

// The page-turn effects of the option menu, as Appearance::pageEffect holds them.
inline constexpr int kNoPageEffect = 0;      // "无翻页效果": the page is loaded at once
inline constexpr int kPlainPageEffect = 1;   // "普通翻页效果": the style the page buttons set
inline constexpr int kVariedPageEffect = 2;  // "页面百变效果": every style in turn

// The style of the next transition. With the varied effect the counter (0 at
// start, wrapping at the number of styles) becomes the style and moves on by
// one; otherwise `style` stays as last set.
void AdvanceTransitionStyle(int pageEffect, int& variedCounter, int& style);

// Writes the picture to a GBK path as a JPEG of quality 90, through a
// temporary file beside it, so the file is either the old snapshot or the new
// one. False (the old file kept) for an empty picture or a failed write.
[[nodiscard]] bool SaveSnapshot(const QImage& picture, const std::string& gbkPath);

// SaveSnapshot beside the window (StartBeside): the JPEG encode costs more
// than the frames of the transition that it would hold up. The picture is shared, not
// copied. The result tells whether the file was written.
std::future<bool> SaveSnapshotBeside(QImage picture, std::string gbkPath);

// The picture of a snapshot file; a null image when it cannot be read.
QImage LoadSnapshot(const std::string& gbkPath);

}  // namespace qb
