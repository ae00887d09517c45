// Random records of an export's failed chapters and of where a stopped
// export ended, read as `export --retry-failed` reads them, and a new record
// written and read back.
//
// Input: the book's name, the separator line, the record file, the separator
// line, the new record's failed entries (decimal numbers, one a line; a first
// line "stopped N" says where a stopped export ended).
//
// Invariants: the record lies in the site's failed-exports folder of the
// chapter cache; every entry read is a number of at least 0; a record written
// reads back the same; an empty one is gone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "fuzz_support.h"
#include "harvest/chapter_cache.h"
#include "export/export_book.h"
#include "export/export_failures.h"

namespace {


std::set<int> Numbers(std::string_view text, char separator) {
  std::set<int> out;
  while (!text.empty()) {
    const size_t end = text.find(separator);
    if (const auto n = qb::ParseDecimal(text.substr(0, end)); n && *n >= 0 && *n < 100000) out.insert(*n);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = qb::fuzz::Parts(all, 3);
  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  const std::string appDir = scratch.gbk();
  const qb::Site& site = qb::Sites()[size % qb::Sites().size()];
  // A name of a few dozen bytes: one much longer makes a file name the file system refuses.
  std::string book(parts[0].substr(0, 60));
  qb::MakeOneLine(book);

  const std::string file = qb::ExportFailuresFile(appDir, site, book);
  const auto folder = qb::RealPath(qb::ChapterCacheRoot(appDir) + qb::SafeComponent(site.name) + "\\failed-exports\\");
  FUZZ_CHECK(qb::RealPath(file).lexically_normal().parent_path() == folder.lexically_normal().parent_path());

  qb::fuzz::Put(qb::RealPath(file), parts[1]);
  const std::optional<std::set<int>> before = qb::ReadExportFailures(appDir, site, book);
  FUZZ_CHECK(before.has_value());
  for (int n : *before) FUZZ_CHECK(n >= 0);

  if (const std::optional<qb::ExportRecord> record = qb::ReadExportRecord(appDir, site, book)) {
    for (int n : record->failed) FUZZ_CHECK(n >= 0);
    if (record->unwrittenFrom) FUZZ_CHECK(*record->unwrittenFrom >= 0);
  }

  // A new record: the failed entries, and with a first line "stopped N" where
  // a stopped export ended. It reads back as written; an empty one is gone.
  std::string_view plan = parts[2];
  qb::ExportRecord written;
  if (plan.substr(0, 8) == "stopped ") {
    const size_t line = plan.find('\n');
    const std::set<int> at = Numbers(plan.substr(8, line == std::string_view::npos ? line : line - 8), ' ');
    if (!at.empty()) written.unwrittenFrom = *at.begin();
    plan = line == std::string_view::npos ? std::string_view() : plan.substr(line + 1);
  }
  written.failed = Numbers(plan, '\n');
  if (!qb::WriteExportRecord(appDir, site, book, written)) return 0;
  const std::optional<qb::ExportRecord> after = qb::ReadExportRecord(appDir, site, book);
  if (written.empty()) {
    FUZZ_CHECK(!after.has_value());
  } else {
    FUZZ_CHECK(after.has_value() && after->failed == written.failed && after->unwrittenFrom == written.unwrittenFrom);
  }
  return 0;
}
