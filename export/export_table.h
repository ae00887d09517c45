// The table of export formats: what quillbay-cli export --format, the
// reader's export menu items and the export runner choose from. A format is
// one row here and one writer; every writer runs on the shared chapter walk
// (export_walk.h) and gives the one ExportResult.
//
// Adding a format: a value of ExportFormat, its writer (declared below when
// it has no header of its own), and its row in export_table.cpp. The CLI's
// option checks and usage text, the menu item and the table test follow the
// row.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include "export/export_chapter.h"

namespace qb {

class HarvestContext;
struct Site;

// What a book is exported as: the folder of linked HTML pages (export_book.h),
// an EPUB 3 book (export_epub.h) or a plain text (export_text.h).
enum class ExportFormat { Html, Epub, Text };

// Every writer has this shape: `progress` (may be empty) after each written
// chapter, `stop` (may be null) is Cancel, looked at before each entry.
using ExportWriter = ExportResult (*)(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                                      const ExportProgress& progress, const std::atomic<bool>* stop);

struct ExportFormatRow {
  ExportFormat format;
  std::string_view name;      // the value of --format
  std::string_view ending;    // the file ending: of each page for a folder, of the book's one file otherwise
  std::string_view caption;   // the reader's menu item (UTF-8); empty: the format has items of its own (F10, F11)
  std::string_view menuItem;  // that item's object name
  ExportWriter write;
  bool folder = false;       // a folder of pages with a record of what is left (--retry-failed); else one file
  bool pictures = false;     // takes --pictures (F10)
  bool textOptions = false;  // takes --encoding and --crlf (request.text)
};

// The rows, in the order the CLI lists them and the menu shows them.
std::span<const ExportFormatRow> ExportFormats();
// The row of --format `name`; nullptr for none.
const ExportFormatRow* FindExportFormat(std::string_view name);
const ExportFormatRow& ExportFormatOf(ExportFormat format);

// The names of the rows that `has` holds for, as a sentence lists them:
// "html, epub or txt" (`joiner` between the last two).
std::string ExportFormatNames(bool (*has)(const ExportFormatRow&), std::string_view joiner = " or ");
// The names joined by "|" ("html|epub|txt"), for the usage line.
std::string ExportFormatChoices();

}  // namespace qb
