// The record of the chapters that failed in the last export of a book, for
// `quillbay-cli export ... --retry-failed`. It lives in the chapter cache's
// folder (AppDir + "cache\\" + site + "\\failed-exports\\" + book folder name
// + ".txt"), not in the export folder, whose files are the export's own.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct ExportRequest;
struct Site;

std::string ExportFailuresFile(std::string_view appDir, const Site& site, std::string_view bookName);

// After an export: the failed entries replace the record (an entry retried
// that still fails stays in it); with none failed the record goes. An export
// of only some entries keeps the other entries of the record.
void RecordExportFailures(std::string_view appDir, const Site& site, const ExportRequest& request,
                          const std::vector<int>& failed);

// The failed entries of the last export; nullopt when there is no record.
std::optional<std::set<int>> ReadExportFailures(std::string_view appDir, const Site& site, std::string_view bookName);

}  // namespace qb
