// The plain-text export of a book: AppDir + "download\\" + BOOKNAME.txt with
// the book name and author first, then per chapter its title, a blank line
// and its paragraphs (each indented by two ideographic spaces), with a blank
// line between chapters. UTF-8 without BOM, or GBK; LF or CR LF.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_formats.h"

namespace qb {

// The head of the text: the book name, then "作者：" + author when known,
// then a blank line. UTF-8 in, UTF-8 out, LF line ends.
std::string BookTextHead(std::string_view name, std::string_view author);
// One chapter: a blank line before it unless it is the first, its title, a
// blank line, its paragraphs indented by "　　" (pictures left out).
std::string ChapterTextPart(const BookChapter& chapter, bool first);
// UTF-8 with LF line ends to the file's encoding and line ends.
std::string EncodeText(std::string_view utf8, const TextExportOptions& options);

// The whole export: every exported entry fetched (see ForEachBookChapter),
// the file written beside and renamed when complete. A stop (Cancel, or ctx)
// leaves no file and no temporary behind. `progress` and `stop` as for
// ExportBook.
ExportResult ExportBookText(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                            const TextExportOptions& options, const ExportProgress& progress = {},
                            const std::atomic<bool>* stop = nullptr);

}  // namespace qb
