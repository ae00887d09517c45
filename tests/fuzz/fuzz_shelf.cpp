// Any bytes as the bookshelf's file, read as the program reads it, and the
// rows it gave written and read back.
//
// Invariants: every row has a site and an address and no field holds a TAB,
// CR or LF; no key is there twice; the entries and the seen entries are not
// negative and the entry read is at least -1; what was read, written, reads
// back the same, line for line.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "fuzz_support.h"
#include "shelf/shelf.h"

namespace {

bool OneLine(const std::string& field) { return field.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  const std::string setDir = scratch.gbk();
  qb::fuzz::Put(qb::RealPath(qb::ShelfFile(setDir)), bytes);
  const std::optional<qb::Shelf> shelf = qb::LoadShelf(setDir);
  FUZZ_CHECK(shelf.has_value());
  std::set<std::string> keys;
  for (const qb::ShelfBook& b : *shelf) {
    FUZZ_CHECK(!b.site.empty() && !b.address.empty());
    for (const std::string* f : {&b.site, &b.address, &b.name, &b.author, &b.readTitle, &b.latestTitle, &b.cover})
      FUZZ_CHECK(OneLine(*f));
    FUZZ_CHECK(keys.insert(b.Key()).second);
    FUZZ_CHECK(b.entries >= 0 && b.seenEntries >= 0 && b.readEntry >= -1);
    FUZZ_CHECK(b.NewEntries() >= 0 && b.Following() >= 0);
  }
  FUZZ_CHECK(qb::SaveShelf(setDir, *shelf));
  const std::optional<qb::Shelf> back = qb::LoadShelf(setDir);
  FUZZ_CHECK(back && back->size() == shelf->size());
  for (size_t i = 0; i < shelf->size(); ++i)
    FUZZ_CHECK(qb::FormatShelfLine((*back)[i]) == qb::FormatShelfLine((*shelf)[i]));
  return 0;
}
