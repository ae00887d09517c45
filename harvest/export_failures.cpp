/*
 * Keeps a book's failed entry numbers in a text file, one a line in ascending order. Writer and
 * reader share one path function; after a partial export the writer reads the old record before
 * replacing it.
 */
#include "harvest/export_failures.h"

#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/chapter_cache.h"
#include "harvest/export_book.h"

namespace qb {

std::string ExportFailuresFile(std::string_view appDir, const Site& site, std::string_view bookName) {
  return ChapterCacheRoot(appDir) + SafeComponent(site.name) + "\\failed-exports\\" + ExportFolderName(bookName) +
         ".txt";
}

void RecordExportFailures(std::string_view appDir, const Site& site, const ExportRequest& request,
                          const std::vector<int>& failed) {
  const std::string file = ExportFailuresFile(appDir, site, request.bookName);
  std::set<int> entries(failed.begin(), failed.end());
  if (request.onlyEntries) {
    // The entries this export did not try keep their mark.
    if (const auto before = ReadExportFailures(appDir, site, request.bookName)) {
      // With 3, 7 and 9 on record, an export of only 3 and 7 in which 7 fails again leaves 7 and
      // 9.
      for (int n : *before)
        if (request.onlyEntries->count(n) == 0) entries.insert(n);
    }
  }
  if (entries.empty()) {
    if (PathExists(file)) RemoveFile(file);
    return;
  }
  Lines lines;
  for (int n : entries) lines.push_back(std::to_string(n));
  EnsureFolder(file.substr(0, file.find_last_of('\\') + 1));
  static_cast<void>(SaveLines(file, lines));  // without the record, --retry-failed says there is none
}

std::optional<std::set<int>> ReadExportFailures(std::string_view appDir, const Site& site, std::string_view bookName) {
  const std::optional<Lines> lines = LoadLines(ExportFailuresFile(appDir, site, bookName));
  if (!lines) return std::nullopt;
  // Lines that are no number, or a negative one, are skipped; a file without a valid line gives an
  // empty set, not nullopt.
  std::set<int> entries;
  for (const std::string& line : *lines)
    if (const auto n = ParseDecimal(line); n && *n >= 0) entries.insert(*n);
  return entries;
}

}  // namespace qb
