// The chapter cache: the raw bytes of chapter pages that arrived and were
// good, one file per chapter address under AppDir + "cache\\" + site + "\\" +
// book + "\\". Each file starts with a header line that carries the size and a
// checksum of the bytes and the address they came from, so a damaged or
// foreign file is found and fetched again. The whole cache is held under
// cache.max-mb by removing the oldest entries first, by all processes that
// use it together (they agree through a ledger file in the cache's folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct Settings;
struct Site;

// AppDir + "cache\\".
std::string ChapterCacheRoot(std::string_view appDir);
// The book's folder in the cache (ends in a backslash); the book is known by
// its address, made one safe folder name.
std::string ChapterCacheFolder(std::string_view appDir, const Site& site, std::string_view bookAddress);
// The entry file of a chapter address in a book's folder: a hash of the
// address + ".page".
std::string ChapterCacheFile(std::string_view bookFolder, std::string_view url);

// The largest page the settings let a fetch take (fetch.max-mb), which is
// the largest page an entry can hold.
long long CachedPageLimit(const Settings& settings);

// The cached bytes of `url`; nullopt when there is no entry, or when it is
// damaged, holds another address or is larger than a page of maxPageBytes
// with its header (such an entry is removed; a larger one is not read).
std::optional<std::string> ReadCachedChapter(std::string_view file, std::string_view url,
                                             long long maxPageBytes = 64LL << 20);

// Writes the entry atomically, then removes the oldest entries of the whole
// cache under `root` until it holds at most `maxBytes`, counting the entries
// other processes keep there too. False when it could not be written (the
// cache is only a help: the caller goes on).
bool StoreCachedChapter(std::string_view root, std::string_view file, std::string_view url, std::string_view bytes,
                        long long maxBytes);

// Removes an entry (one found bad after it was kept).
void DropCachedChapter(std::string_view root, std::string_view file);

// The entry's bytes as written to disk, and the check that reads them back
// (exposed for tests and benchmarks).
std::string EncodeCacheEntry(std::string_view url, std::string_view bytes);
std::optional<std::string> DecodeCacheEntry(std::string_view entry, std::string_view url);

}  // namespace qb
