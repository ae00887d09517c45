// The record of what the last HTML export of a book left unfinished, for
// `quillbay-cli export ... --retry-failed` and for the reader's offer to go
// on with a cancelled export: the chapters whose pages show a failure text,
// and, after an export that was stopped (Cancel, Ctrl-C) or could not write a
// page, the entry from which on no page was written. It lives in the chapter
// cache's folder (AppDir + "cache\\" + site + "\\failed-exports\\" + book
// folder name + ".txt"), not in the export folder, whose files are the
// export's own: one entry number a line, and "unwritten-from=N" for the
// pages not written.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qb {

struct Site;

std::string ExportFailuresFile(std::string_view appDir, const Site& site, std::string_view bookName);

struct ExportRecord {
  std::set<int> failed;              // pages written with a failure text in place of the chapter
  std::optional<int> unwrittenFrom;  // no page from this entry on was written; the page before leads to the index

  bool empty() const { return failed.empty() && !unwrittenFrom; }
  // The entries an export of a book of `count` entries, exported from entry
  // `first` on, takes again to finish it: the failed ones, the last page
  // written (its 下一页 is to lead on again) and every page not written.
  std::set<int> Unfinished(int first, int count) const;
};

// The record of the last export; nullopt when there is none.
std::optional<ExportRecord> ReadExportRecord(std::string_view appDir, const Site& site, std::string_view bookName);
// Replaces the record; an empty one removes it. False when it cannot be written.
[[nodiscard]] bool WriteExportRecord(std::string_view appDir, const Site& site, std::string_view bookName,
                                     const ExportRecord& record);

// The failed entries of the last export; nullopt when there is no record.
std::optional<std::set<int>> ReadExportFailures(std::string_view appDir, const Site& site, std::string_view bookName);

}  // namespace qb
