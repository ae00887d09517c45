#include "harvest/chapter_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/paths.h"
#include "base/settings.h"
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

constexpr const char* kLedgerName = ".quillbay.ledger";
constexpr std::string_view kLedgerMagic = "QBLEDGER1 ";
constexpr size_t kLedgerHead = 10 + 16 + 1;  // the magic, 16 hex digits, LF
constexpr off_t kLedgerCompactAt = 1 << 20;

// The cache's entries by age, for the whole cache under one root. Every
// process keeps its own index and brings it up to date, before it adds or
// removes an entry, from the ledger file root/.quillbay.ledger: under an
// exclusive flock of that file, each process appends the path of every entry
// it is about to add and of every entry it removed, and whoever reads the
// record takes the entry's size and time from the disk (none: it is gone). So
// cache.max-mb holds for all processes together. The ledger begins with a
// random epoch; a process that has not followed this epoch from its start
// (its first use, or after another process started the ledger anew to keep
// it short) reads the whole cache from disk instead, and removes the
// temporary files of gone processes it finds there.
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

  // Renames the written entry into place (part.Commit()), then removes the
  // oldest entries until the cache holds at most maxBytes.
  bool Store(const fs::path& root, const fs::path& file, long long maxBytes, PartFile& part) {
    std::lock_guard lock(mutex_);
    const Ledger ledger(*this, root);
    Note(file);  // before the rename: a kill after it leaves the record, and readers look at the disk
    if (!part.Commit()) return false;
    Forget(file);
    Look(file);
    while (total_ > maxBytes && !byAge_.empty()) {
      const fs::path oldest = byAge_.begin()->second;
      ::unlink(oldest.c_str());
      Forget(oldest);
      Note(oldest);
    }
    return true;
  }

  // Removes a damaged entry that a read found, unless another store has
  // replaced it meanwhile (then the file is no longer the one read): under
  // the lock every store renames its entry into place, so a good entry that
  // one thread has just kept is never taken for the damaged one another
  // thread read before it.
  void DropIfUnchanged(const fs::path& root, const fs::path& file, dev_t dev, ino_t ino) {
    std::lock_guard lock(mutex_);
    const Ledger ledger(*this, root);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) return;
    ::unlink(file.c_str());
    Forget(file);
    Note(file);
  }

  void Drop(const fs::path& root, const fs::path& file) {
    std::lock_guard lock(mutex_);
    const Ledger ledger(*this, root);
    ::unlink(file.c_str());
    Forget(file);
    Note(file);
  }

  ~CacheIndex() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // The file's time (seconds, nanoseconds), then the order it was seen in.
  using Age = std::tuple<long long, long, unsigned long long>;

  // The ledger opened and locked, and the index brought up to date; without a
  // ledger (a folder that cannot be written) the index is this process's own.
  class Ledger final {
   public:
    Ledger(CacheIndex& index, const fs::path& root) : index_(index) {
      index.root_ = root.string();
      if (index.root_.empty() || index.root_.back() != '/') index.root_ += '/';
      if (!index.OpenLedger(root)) {
        if (!index.scanned_) index.Scan();
        return;
      }
      while (::flock(index.fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
      index.Follow();
    }
    ~Ledger() {
      if (index_.fd_ < 0) return;
      if (index_.offset_ > kLedgerCompactAt) index_.Restart();
      ::flock(index_.fd_, LOCK_UN);
    }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

   private:
    CacheIndex& index_;
  };

  // The ledger file, opened by this process (a child of a fork opens its own:
  // a lock is the open file's, which parent and child would share).
  bool OpenLedger(const fs::path& root) {
    const fs::path path = root / kLedgerName;
    struct stat st {};
    if (fd_ >= 0 && owner_ == ::getpid() && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      return true;
    if (fd_ >= 0) ::close(fd_);
    following_ = false;
    owner_ = ::getpid();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
  }

  // Applies what other processes noted since this one last looked.
  void Follow() {
    struct stat st {};
    std::string head(kLedgerHead, '\0');
    const bool whole = ::fstat(fd_, &st) == 0 && ReadAt(head, 0) && head.compare(0, kLedgerMagic.size(), kLedgerMagic) == 0 &&
                       head.back() == '\n';
    if (!whole) {  // new, or cut short while it was started anew
      Scan();
      Restart();
      return;
    }
    const std::string epoch = head.substr(kLedgerMagic.size(), 16);
    if (!following_ || epoch != epoch_ || st.st_size < offset_) {
      Scan();
      epoch_ = epoch;
      offset_ = st.st_size;
      following_ = true;
      return;
    }
    if (st.st_size == offset_) return;
    std::string records(static_cast<size_t>(st.st_size - offset_), '\0');
    std::string_view rest;
    if (ReadAt(records, offset_)) rest = records;
    while (!rest.empty()) {
      size_t size = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
      const size_t start = static_cast<size_t>(ptr - rest.data()) + 1;
      if (ec != std::errc() || ptr == rest.data() + rest.size() || *ptr != ':' || start + size >= rest.size() ||
          rest[start + size] != '\n')
        break;
      const fs::path file = root_ + std::string(rest.substr(start, size));
      Forget(file);
      Look(file);
      rest.remove_prefix(start + size + 1);
    }
    if (!rest.empty()) {  // a record this program did not write
      Scan();
      Restart();
      return;
    }
    offset_ = st.st_size;
  }

  bool ReadAt(std::string& into, off_t at) const {
    size_t have = 0;
    while (have < into.size()) {
      const ssize_t n = ::pread(fd_, into.data() + have, into.size() - have, at + static_cast<off_t>(have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }

  // Notes in the ledger that the entry changed. A record that cannot be
  // written empties the ledger, so every process reads the cache from disk.
  void Note(const fs::path& file) {
    if (fd_ < 0) return;
    const std::string path = file.string();
    const std::string rel = path.compare(0, root_.size(), root_) == 0 ? path.substr(root_.size()) : path;
    const std::string record = std::to_string(rel.size()) + ":" + rel + "\n";
    if (::write(fd_, record.data(), record.size()) == static_cast<ssize_t>(record.size())) {
      offset_ += static_cast<off_t>(record.size());
    } else if (::ftruncate(fd_, 0) == 0) {
      following_ = false;
    }
  }

  // Starts the ledger anew with a new epoch: what it held is in this index.
  void Restart() {
    std::random_device random;
    const unsigned long long epoch = (static_cast<unsigned long long>(random()) << 32) ^ random() ^
                                     static_cast<unsigned long long>(::getpid());
    epoch_ = Hex(epoch);
    const std::string head = std::string(kLedgerMagic) + epoch_ + "\n";
    following_ = ::ftruncate(fd_, 0) == 0 && ::write(fd_, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    offset_ = following_ ? static_cast<off_t>(head.size()) : 0;
  }

  // Reads the whole cache from disk; temporary files of gone processes go.
  void Scan() {
    scanned_ = true;
    entries_.clear();
    byAge_.clear();
    total_ = 0;
    std::error_code ec;
    std::vector<std::pair<fs::path, struct stat>> found;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const fs::path& path = it->path();
      if (IsStaleTemporary(path.filename().string())) {
        ::unlink(path.c_str());
        continue;
      }
      struct stat st {};
      if (path.extension() == kEntryExt && ::stat(path.c_str(), &st) == 0) found.emplace_back(path, st);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::pair(a.second.st_mtim.tv_sec, a.second.st_mtim.tv_nsec) <
             std::pair(b.second.st_mtim.tv_sec, b.second.st_mtim.tv_nsec);
    });
    for (const auto& [path, st] : found) Insert(path, st);
  }

  // Takes the entry's size and time from the disk; nothing when it is not there.
  void Look(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Insert(file, st);
  }

  void Insert(const fs::path& file, const struct stat& st) {
    const Age age{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, sequence_++};
    byAge_.emplace(age, file);
    entries_[file] = {age, static_cast<long long>(st.st_size)};
    total_ += st.st_size;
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
  std::string root_;  // ends in "/"
  bool scanned_ = false;
  int fd_ = -1;
  pid_t owner_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool following_ = false;
  std::string epoch_;
  off_t offset_ = 0;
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

long long CachedPageLimit(const Settings& settings) {
  constexpr double kCeiling = 1024.0 * 1024 * 1024;  // fetch.max-mb's own ceiling
  return static_cast<long long>(std::min(kCeiling, std::ceil(FetchMaxMb(settings) * 1024.0 * 1024.0)));
}

std::optional<std::string> ReadCachedChapter(std::string_view file, std::string_view url, long long maxPageBytes) {
  // The header and the address beside the page: an entry larger than that is
  // damaged (or foreign), and is not read at all.
  const auto page = static_cast<size_t>(std::max(0LL, maxPageBytes));
  const fs::path real = RealPath(file);
  // The file read, so that a damaged one goes only while it is still there
  // (a store from another thread or process may have replaced it).
  struct stat read {};
  if (::stat(real.c_str(), &read) != 0) return std::nullopt;
  // An entry lies in root/site/book/: its cache's root is three folders up.
  const fs::path root = real.parent_path().parent_path().parent_path() / "";
  const auto drop = [&] { CacheIndex::For(root).DropIfUnchanged(root, real, read.st_dev, read.st_ino); };
  ReadProblem problem = ReadProblem::None;
  const std::optional<std::string> entry = ReadFileBytes(real, page + url.size() + 64, &problem);
  if (!entry) {
    if (problem == ReadProblem::TooLarge) drop();
    return std::nullopt;
  }
  std::optional<std::string> bytes = DecodeCacheEntry(*entry, url);
  // A damaged entry goes, so the fetch that follows writes a good one.
  if (!bytes) drop();
  return bytes;
}

bool StoreCachedChapter(std::string_view root, std::string_view file, std::string_view url, std::string_view bytes,
                        long long maxBytes) {
  const std::string entry = EncodeCacheEntry(url, bytes);
  if (maxBytes <= 0 || static_cast<long long>(entry.size()) > maxBytes) return false;
  const std::string gbkFile(file);
  const size_t slash = gbkFile.find_last_of("\\/");
  if (slash != std::string::npos && !EnsureFolder(gbkFile.substr(0, slash + 1))) return false;
  const fs::path real = RealPath(file);
  PartFile part(real);
  if (!part.Append(entry)) return false;
  return CacheIndex::For(RealPath(root)).Store(RealPath(root), real, maxBytes, part);
}

void DropCachedChapter(std::string_view root, std::string_view file) {
  CacheIndex::For(RealPath(root)).Drop(RealPath(root), RealPath(file));
}

}  // namespace qb
