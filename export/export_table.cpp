/*
 * Keeps the export formats in one constant table and answers lookups by name or enum value.
 * Lookups point into that static table, so their results stay valid and need no freeing. The name
 * lists are built from the same rows and keep their order.
 */
#include "export/export_table.h"

#include <algorithm>
#include <vector>

#include "export/export_book.h"
#include "export/export_epub.h"
#include "export/export_text.h"

namespace qb {
namespace {

// ExportBookText takes its text options as a separate argument, so this adapter gives it the
// ExportWriter shape the table needs.
ExportResult WriteText(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                       const ExportProgress& progress, const std::atomic<bool>* stop) {
  return ExportBookText(ctx, site, request, request.text, progress, stop);
}

// The HTML folder has no menu item of its own: F10 (with pictures) and F11 start it.
constexpr ExportFormatRow kFormats[] = {
    {ExportFormat::Html, "html", ".htm", "导出网页。。", "", ExportBook, true, true, false},
    {ExportFormat::Epub, "epub", ".epub", "导出EPUB电子书。。", "NExportEpub", ExportBookEpub, false, false, false},
    {ExportFormat::Text, "txt", ".txt", "导出TXT文本。。", "NExportTxt", WriteText, false, false, true},
};

}  // namespace

std::span<const ExportFormatRow> ExportFormats() { return kFormats; }

// The match is exact, case included: "EPUB" finds nothing.
const ExportFormatRow* FindExportFormat(std::string_view name) {
  for (const ExportFormatRow& row : kFormats)
    if (row.name == name) return &row;
  return nullptr;
}

const ExportFormatRow& ExportFormatOf(ExportFormat format) {
  for (const ExportFormatRow& row : kFormats)
    if (row.format == format) return row;
  // A value without a row falls back to the first row, since a reference must refer to something.
  return kFormats[0];
}

// A null `has` takes every row.
std::string ExportFormatNames(bool (*has)(const ExportFormatRow&), std::string_view joiner) {
  std::vector<std::string_view> names;
  for (const ExportFormatRow& row : kFormats)
    if (!has || has(row)) names.push_back(row.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The joiner goes before the last name only: two names get just the joiner, a single name gets
    // no separator.
    if (i > 0) text += i + 1 == names.size() ? std::string(joiner) : std::string(", ");
    text += names[i];
  }
  return text;
}

std::string ExportFormatChoices() {
  std::string text;
  for (const ExportFormatRow& row : kFormats) {
    if (!text.empty()) text += '|';
    text += row.name;
  }
  return text;
}

}  // namespace qb
