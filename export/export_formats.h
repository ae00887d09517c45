// Exports of a whole book into one file beside the HTML folder: an EPUB 3
// book (export_epub.h) and a plain text (export_text.h). Both walk the
// exported entries as the HTML export does, taking each chapter from
// FetchExportChapter, and turn the cut page text into paragraphs here.
//
// Texts in a Block and in a BookChapter are UTF-8: a character that a page
// gives as a numeric reference need not exist in GBK.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_book.h"
#include "export/export_table.h"  // ExportFormat

namespace qb {

class HarvestContext;
struct Site;

// One paragraph of a chapter, or one of its pictures.
struct Block {
  enum class Kind { Text, Picture };
  Kind kind = Kind::Text;
  std::string text;  // the paragraph (UTF-8, trimmed, never empty), or the picture's address as the page gives it
};

// A cut chapter text (GBK HTML) as paragraphs: line breaks, paragraph and
// division tags and list items end a paragraph; other tags are dropped, with
// the content of script and style elements; character references are decoded
// (&nbsp; is a space); runs of white space become one space; every paragraph
// is trimmed of spaces, including ideographic ones, and empty ones go.
// Pictures ("<img" with a src attribute) become blocks of their own.
std::vector<Block> ChapterBlocks(std::string_view gbkHtml);

// The author from a book's catalogue line: the text after "作者：" (inside
// "【】" when it stands there) up to the next space, TAB or "）"; else, for a
// line of the form title【author】…, the text between the first "【" and "】".
// Empty when the line gives none. GBK in, GBK out.
std::string AuthorFromLine(std::string_view line);

// The author of the book at `bookAddress` as the site's local catalogue lists
// it (every category's book list is searched); empty when none is found.
std::string CatalogueAuthor(std::string_view appDir, const Site& site, std::string_view bookAddress);

// One exported entry, ready for a format.
struct BookChapter {
  int entry = 0;
  std::string title;  // UTF-8, as the contents list gives it
  std::vector<Block> blocks;
  std::string url;      // the address it was fetched from (pictures resolve against it)
  bool failed = false;  // it did not arrive: its one block says so
};

// What a one-file export starts from: its file, AppDir + "download\\" +
// ExportFolderName(bookName) + extension; Failed ("没有书名") for a book
// without a usable name, NoChapters for contents without an entry to export
// (the file of an earlier export is then kept as it is).
ExportResult StartFileExport(std::string_view appDir, const Site& site, const ExportRequest& request,
                                 std::string_view extension);

// Walks the exported entries of `request` (the HTML export's range) through
// the shared walk (export_walk.h): each is filtered by the appearance's word
// filter as the reader's page is, made into blocks and handed to `take` with
// the context that `take` fetches through (its pictures). A `take` that
// gives false (it could not write) ends the walk Failed. A stop of ctx ends
// it Stopped at once: a one-file export keeps nothing of a stopped walk.
// `result` gets the end, the chapters and the failed entries.
void ForEachBookChapter(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                        const std::function<bool(BookChapter&, HarvestContext&)>& take, const ExportProgress& progress,
                        const std::atomic<bool>* stop, ExportResult& result);

}  // namespace qb
