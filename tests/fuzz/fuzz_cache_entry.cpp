// Random chapter-cache entries, read as the reader and the exports read them
// (ReadCachedChapter on the entry's file), and the header that guards them.
//
// Input: the chapter's address, the separator line, the page bytes, the
// separator line, an entry file.
//
// Invariants: an entry written for an address and bytes reads back as those
// bytes, and for no other address; a random entry either reads as bytes of
// the size and checksum its header gives (nothing more than the file holds)
// or is refused, and a refused entry's file is removed so that the page is
// fetched again; the file reads as the header check decides.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "harvest/chapter_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = qb::fuzz::Parts(all, 3);
  const std::string_view url = parts[0], bytes = parts[1], entry = parts[2];

  const std::string encoded = qb::EncodeCacheEntry(url, bytes);
  const auto decoded = qb::DecodeCacheEntry(encoded, url);
  FUZZ_CHECK(decoded && *decoded == bytes);
  FUZZ_CHECK(!qb::DecodeCacheEntry(encoded, std::string(url) + "x"));
  if (!url.empty()) FUZZ_CHECK(!qb::DecodeCacheEntry(encoded, url.substr(1)));

  const auto read = qb::DecodeCacheEntry(entry, url);
  if (read) FUZZ_CHECK(read->size() < entry.size() && entry.substr(entry.size() - read->size()) == *read);

  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  const std::string file = scratch.gbk() + "cache/s/b/entry.page";
  qb::fuzz::Put(scratch.path() / "cache" / "s" / "b" / "entry.page", entry);
  const auto cached = qb::ReadCachedChapter(file, url);
  FUZZ_CHECK(cached == read);
  FUZZ_CHECK(std::filesystem::exists(scratch.path() / "cache" / "s" / "b" / "entry.page") == cached.has_value());
  return 0;
}
