/*
 * Keeps one small text file per site and book that tells which entries of an export still need
 * work. Writing and reading share its path and line format, and reading skips lines that are
 * neither a number nor the marked one. Unfinished turns a record into the entries to export again.
 */
#include "export/export_failures.h"

#include <algorithm>

#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "export/export_chapter.h"
#include "harvest/chapter_cache.h"

namespace qb {
namespace {

constexpr std::string_view kUnwrittenFrom = "unwritten-from=";

}  // namespace

std::string ExportFailuresFile(std::string_view appDir, const Site& site, std::string_view bookName) {
  return ChapterCacheRoot(appDir) + SafeComponent(site.name) + "\\failed-exports\\" + ExportFolderName(bookName) +
         ".txt";
}

std::set<int> ExportRecord::Unfinished(int first, int count) const {
  std::set<int> entries;
  for (const int n : failed)
    if (n >= first && n < count) entries.insert(n);
  if (unwrittenFrom) {
    // Starts one entry early: with first 0, count 10 and unwrittenFrom 7 it adds 6 to 9. The max
    // keeps entries before `first` out.
    for (int n = std::max(*unwrittenFrom - 1, first); n < count; ++n) entries.insert(n);
  }
  return entries;
}

std::optional<ExportRecord> ReadExportRecord(std::string_view appDir, const Site& site, std::string_view bookName) {
  const std::optional<Lines> lines = LoadLines(ExportFailuresFile(appDir, site, bookName));
  if (!lines) return std::nullopt;
  ExportRecord record;
  for (const std::string& line : *lines) {
    if (line.starts_with(kUnwrittenFrom)) {
      if (const auto n = ParseDecimal(std::string_view(line).substr(kUnwrittenFrom.size())); n && *n >= 0)
        record.unwrittenFrom = *n;
    } else if (const auto n = ParseDecimal(line); n && *n >= 0) {
      record.failed.insert(*n);
    }
  }
  // A file without a usable line gives an empty record, not nullopt.
  return record;
}

bool WriteExportRecord(std::string_view appDir, const Site& site, std::string_view bookName,
                       const ExportRecord& record) {
  const std::string file = ExportFailuresFile(appDir, site, bookName);
  // Nothing left to record counts as success when no file exists.
  if (record.empty()) return !PathExists(file) || RemoveFile(file);
  Lines lines;
  for (const int n : record.failed) lines.push_back(std::to_string(n));
  if (record.unwrittenFrom) lines.push_back(std::string(kUnwrittenFrom) + std::to_string(*record.unwrittenFrom));
  EnsureFolder(file.substr(0, file.find_last_of('\\') + 1));
  return SaveLines(file, lines);
}

std::optional<std::set<int>> ReadExportFailures(std::string_view appDir, const Site& site, std::string_view bookName) {
  std::optional<ExportRecord> record = ReadExportRecord(appDir, site, bookName);
  if (!record) return std::nullopt;
  // An empty set here means that only unwrittenFrom was recorded, or nothing usable.
  return std::move(record->failed);
}

}  // namespace qb
