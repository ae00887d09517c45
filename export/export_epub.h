// The EPUB 3 export of a book: AppDir + "download\\" + BOOKNAME.epub with one
// XHTML document per exported entry in reading order, a navigation document
// and an NCX table of contents, the cached introduction as a front page, the
// pictures of the site whose export saves them, and a small style sheet for
// Chinese text. The container is written as the chapters come (zip_stream.h):
// "mimetype" first and stored, each chapter deflated when it is taken, the
// pictures stored, the tables of contents and the package document last.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_formats.h"

namespace qb {

// Text for XML: & < > " and ' as references; characters XML may not hold
// (C0 controls) dropped, TAB, CR and LF made spaces. UTF-8 in and out.
std::string XmlEscape(std::string_view utf8);

// "urn:uuid:" + a UUID derived from the site and the book's address only, so
// the same book exported again keeps its identifier.
std::string EpubIdentifier(const Site& site, std::string_view bookAddress);

// The style sheet: 2 em first-line indent, line height 1.8, no justification,
// `spacing` blank lines between paragraphs as the reader's spacing gives them
// (0 none, 2 two, 3 three, else one).
std::string EpubStyleSheet(int spacing);

// One chapter's XHTML document: the title as heading, then its paragraphs;
// a picture whose address is in `pictures` becomes an image of that file,
// other pictures are left out.
std::string ChapterXhtml(std::string_view title, const std::vector<Block>& blocks,
                         const std::map<std::string, std::string>& pictures);

// The whole export: every exported entry fetched (see ForEachBookChapter),
// the book written beside its place and renamed when complete. A stop
// (Cancel, or ctx) or a failed write leaves no file and no temporary behind;
// a book that would reach 4 GiB fails so too, its error saying why. `progress` and `stop` as for
// ExportBook.
ExportResult ExportBookEpub(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                            const ExportProgress& progress = {}, const std::atomic<bool>* stop = nullptr);

}  // namespace qb
