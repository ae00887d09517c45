// Random records of an export's failed chapters, read as `export
// --retry-failed` reads them (ReadExportFailures), and the record written
// after an export of some or all entries.
//
// Input: the book's name, the separator line, the record file, the separator
// line, the entries of a new export (decimal numbers, one a line; a first
// line "only" makes it an export of just the entries listed on its next line,
// as numbers separated by spaces).
//
// Invariants: the record lies in the site's failed-exports folder of the
// chapter cache; every entry read is a number of at least 0; after an export
// the record holds the entries that failed and, for an export of some
// entries only, the earlier entries it did not try; with none the record is
// gone.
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

  qb::ExportRequest request;
  request.bookName = book;
  std::string_view plan = parts[2];
  std::set<int> failed;
  if (plan.substr(0, 5) == "only\n") {
    plan.remove_prefix(5);
    const size_t line = plan.find('\n');
    request.onlyEntries = Numbers(plan.substr(0, line), ' ');
    failed = Numbers(line == std::string_view::npos ? std::string_view() : plan.substr(line + 1), '\n');
  } else {
    failed = Numbers(plan, '\n');
  }
  qb::RecordExportFailures(appDir, site, request, std::vector<int>(failed.begin(), failed.end()));

  std::set<int> expected = failed;
  if (request.onlyEntries)
    for (int n : *before)
      if (!request.onlyEntries->count(n)) expected.insert(n);
  const std::optional<std::set<int>> after = qb::ReadExportFailures(appDir, site, book);
  if (expected.empty()) {
    FUZZ_CHECK(!after.has_value());
  } else {
    FUZZ_CHECK(after.has_value() && *after == expected);
  }
  return 0;
}
