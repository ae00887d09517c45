/*
 * Keeps fetched pages as self-checking files and bounds their total size. The book's address gives
 * the folder and a hash of the page's address gives the file name; the header inside then proves
 * that the bytes are whole and belong to that address. Reading goes straight to the file, while
 * storing and dropping also go through an index of entries by age, shared by the process and
 * guarded by a mutex. A store writes the file first and then lets the index remove the oldest
 * ones.
 */
#include "harvest/chapter_cache.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kMagic = "QBCACHE1 ";
constexpr std::string_view kEntryExt = ".page";

// A 64-bit checksum over 8-byte words (FNV-1a's constants, a word at a time):
// enough to tell a damaged entry, and cheap next to reading the file.
unsigned long long Checksum(std::string_view bytes) {
  // The result is both stored in entries and used in file names, so changing this function makes
  // existing entries unreachable or invalid.
  unsigned long long h = 1469598103934665603ULL ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    unsigned long long word;
    // The copy allows a word to start at any address, which a cast pointer would not.
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 1099511628211ULL;
    // Multiplying carries changes only towards the high bits; the shift brings them back down to
    // the low ones.
    h ^= h >> 29;
  }
  // The bytes left after the last full word go in singly: 19 bytes make two words and three single
  // steps.
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
  return h ^ (h >> 32);
}

std::string Hex(unsigned long long v) {
  // Sixteen digits and the terminator; the zero padding keeps each result the same length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", v);
  return text;
}

// The cache's entries by age, kept for the process once the cache has been
// read from disk, so a store does not list the folder again.
class CacheIndex final {
 public:
  static CacheIndex& For(const fs::path& root) {
    static std::mutex mutex;
    static std::map<fs::path, CacheIndex> indexes;
    std::lock_guard lock(mutex);
    // The reference stays valid after the lock is released, since a std::map does not move its
    // elements when others are added.
    return indexes[root];
  }

  void Add(const fs::path& root, const fs::path& file, long long size, long long maxBytes) {
    std::lock_guard lock(mutex_);
    Load(root);
    // Load may just have found this file on disk, or an older version may be recorded; forgetting
    // it first keeps its size from being counted twice.
    Forget(file);
    Insert(file, size);
    // With a limit of 100 and entries of 40, 40 and 30 from oldest to newest, the total of 110
    // loses the first and stops at 70.
    while (total_ > maxBytes && !byAge_.empty()) {
      const auto oldest = byAge_.begin();
      std::error_code ec;
      fs::remove(oldest->second, ec);
      Forget(oldest->second);
    }
  }

  void Drop(const fs::path& root, const fs::path& file) {
    std::lock_guard lock(mutex_);
    Load(root);
    std::error_code ec;
    fs::remove(file, ec);
    Forget(file);
  }

 private:
  using Age = std::pair<fs::file_time_type, unsigned long long>;  // the file's time, then the order it was seen in

  void Load(const fs::path& root) {
    if (loaded_) return;
    // Set before the walk, so a missing or unreadable folder leaves an empty index and is not
    // walked again.
    loaded_ = true;
    std::error_code ec;
    std::multimap<fs::file_time_type, fs::path> found;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != kEntryExt) continue;
      // Sorting by time first makes the sequence numbers given by Insert follow age as well.
      found.emplace(it->last_write_time(ec), it->path());
    }
    for (const auto& [time, path] : found) Insert(path, static_cast<long long>(fs::file_size(path, ec)));
  }

  void Insert(const fs::path& file, long long size) {
    std::error_code ec;
    // The sequence number keeps keys unique when files share a time; without it the second would
    // be missing from byAge_.
    const Age age{fs::last_write_time(file, ec), sequence_++};
    byAge_.emplace(age, file);
    entries_[file] = {age, size};
    total_ += size;
  }

  void Forget(const fs::path& file) {
    // The lookup must come before the erasing: Add passes a path that lives inside byAge_, and it
    // is gone once that element is erased.
    const auto found = entries_.find(file);
    if (found == entries_.end()) return;
    byAge_.erase(found->second.first);
    total_ -= found->second.second;
    entries_.erase(found);
  }

  std::mutex mutex_;
  bool loaded_ = false;
  unsigned long long sequence_ = 0;
  long long total_ = 0;
  // Both maps hold the same files, and total_ is the sum of the sizes in entries_; Insert and
  // Forget change all three together.
  std::map<Age, fs::path> byAge_;
  std::map<fs::path, std::pair<Age, long long>> entries_;
};

}  // namespace

std::string ChapterCacheRoot(std::string_view appDir) { return std::string(appDir) + "cache\\"; }

std::string ChapterCacheFolder(std::string_view appDir, const Site& site, std::string_view bookAddress) {
  std::string book(bookAddress);
  for (char& c : book)
    if (c == ':' || c == '?' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|') c = '_';
  std::string safe = SafeComponent(book);
  if (safe.empty()) safe = "_";
  // A long name becomes 100 + 1 + 16 = 117 bytes. The hash covers the original address, so books
  // that differ only after the cut still get separate folders.
  if (safe.size() > 120) safe = safe.substr(0, 100) + "_" + Hex(Checksum(bookAddress));
  return ChapterCacheRoot(appDir) + SafeComponent(site.name) + "\\" + safe + "\\";
}

std::string ChapterCacheFile(std::string_view bookFolder, std::string_view url) {
  return std::string(bookFolder) + Hex(Checksum(url)) + std::string(kEntryExt);
}

std::string EncodeCacheEntry(std::string_view url, std::string_view bytes) {
  std::string entry;
  // The 48 covers the rest at its largest: 9 for the magic, 20 size digits, a space, 16 checksum
  // digits and two line ends.
  entry.reserve(bytes.size() + url.size() + 48);
  entry += kMagic;
  entry += std::to_string(bytes.size());
  entry += ' ';
  entry += Hex(Checksum(bytes));
  entry += '\n';
  entry += url;
  entry += '\n';
  entry += bytes;
  return entry;
}

std::optional<std::string> DecodeCacheEntry(std::string_view entry, std::string_view url) {
  if (entry.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const size_t headEnd = entry.find('\n');
  if (headEnd == std::string_view::npos) return std::nullopt;
  const std::string_view head = entry.substr(kMagic.size(), headEnd - kMagic.size());
  const size_t space = head.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view sizeText = head.substr(0, space);
  // The digit check and the limit of 12 keep std::stoull from throwing on a damaged header.
  if (sizeText.empty() || sizeText.size() > 12 || sizeText.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const auto size = static_cast<size_t>(std::stoull(std::string(sizeText)));
  const size_t urlEnd = headEnd + 1 + url.size();
  // The length test comes first because entry[urlEnd] is read afterwards. Comparing the address
  // also rejects an entry whose file name merely has the same hash.
  if (entry.size() <= urlEnd || entry.substr(headEnd + 1, url.size()) != url || entry[urlEnd] != '\n')
    return std::nullopt;
  const std::string_view bytes = entry.substr(urlEnd + 1);
  // Comparing sizes first rejects a cut-off file without computing its checksum.
  if (bytes.size() != size || head.substr(space + 1) != Hex(Checksum(bytes))) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> ReadCachedChapter(std::string_view file, std::string_view url) {
  const std::optional<std::string> entry = ReadFileBytes(RealPath(file));
  if (!entry) return std::nullopt;
  std::optional<std::string> bytes = DecodeCacheEntry(*entry, url);
  // A damaged entry goes, so the fetch that follows writes a good one.
  if (!bytes) RemoveFile(file);
  return bytes;
}

bool StoreCachedChapter(std::string_view root, std::string_view file, std::string_view url, std::string_view bytes,
                        long long maxBytes) {
  const std::string entry = EncodeCacheEntry(url, bytes);
  // An entry larger than the whole limit is refused here; in Add it would push out every other
  // entry and then itself.
  if (maxBytes <= 0 || static_cast<long long>(entry.size()) > maxBytes) return false;
  const std::string gbkFile(file);
  const size_t slash = gbkFile.find_last_of("\\/");
  if (slash != std::string::npos && !EnsureFolder(gbkFile.substr(0, slash + 1))) return false;
  const fs::path real = RealPath(file);
  if (!WriteFileAtomic(real, entry)) return false;
  // This follows the write because the index reads the entry's time from the file on disk.
  CacheIndex::For(RealPath(root)).Add(RealPath(root), real, static_cast<long long>(entry.size()), maxBytes);
  return true;
}

void DropCachedChapter(std::string_view root, std::string_view file) {
  CacheIndex::For(RealPath(root)).Drop(RealPath(root), RealPath(file));
}

}  // namespace qb
