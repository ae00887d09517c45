#include "base/textfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {

namespace {

// True when the eight bytes hold a CR, an LF or a NUL: bytes equal to each
// are found by the usual "has a zero byte" test on the word xor the byte.
inline bool HasBreakOrNul(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  return (zero(w) | zero(w ^ (kOnes * '\r')) | zero(w ^ (kOnes * '\n'))) != 0;
}

}  // namespace

void MakeOneLine(std::string& text) {
  // Most entries hold none of these bytes: they are passed eight at a time.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (HasBreakOrNul(w)) break;
  }
  // None of these bytes is ever the second byte of a GBK character.
  for (; i < text.size(); ++i) {
    char& c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
}
namespace fs = std::filesystem;

namespace {

// A new name beside `target` for the file that will replace it.
fs::path TemporaryName(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  return tmp;
}

// All of `bytes` into fd; false when a write fails.
bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `bytes` to a new file beside `target` and returns its path.
std::optional<fs::path> WriteTemporary(const fs::path& target, std::string_view bytes) {
  fs::path tmp = TemporaryName(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  bool ok = WriteAll(fd, bytes);
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::nullopt;
  }
  return tmp;
}

bool Commit(const fs::path& tmp, const fs::path& target) {
  if (::rename(tmp.c_str(), target.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// An advisory lock (flock) on the lock file of a pair's folder: a writer of a
// pair holds it exclusively while both halves are renamed, a reader shared
// while it reads both, so that nobody sees one writer's names with another's
// addresses, in this process or another. Where no lock file can be opened (a
// read-only folder that has none) nobody can write either, and none is taken.
class PairLock final {
 public:
  PairLock(const fs::path& file, bool exclusive) {
    const fs::path lock = file.parent_path() / kPairLockFile;
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fd_ = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~PairLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

 private:
  int fd_ = -1;
};

// "NAME.tmp.PID.N" or "NAME.tmp.PID.N.old": the process id of a temporary file
// of ours, 0 for any other name.
pid_t TemporaryOwner(const std::string& name) {
  const size_t tmp = name.rfind(".tmp.");
  if (tmp == std::string::npos) return 0;
  std::string_view rest = std::string_view(name).substr(tmp + 5);
  if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".old") rest.remove_suffix(4);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return 0;
  const std::string_view pid = rest.substr(0, dot), counter = rest.substr(dot + 1);
  const auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(pid) || !digits(counter)) return 0;
  long value = 0;
  const auto [ptr, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  return ec == std::errc() && value > 0 ? static_cast<pid_t>(value) : 0;
}

}  // namespace

namespace {

// Splits text that comes in pieces (a file read a part at a time) into lines,
// as SplitLines does. Every CR and LF ends a line; an LF right after a CR
// belongs to it, also when the CR ends one piece and the LF starts the next.
// The line ends are found sixteen bytes at a time.
class LineSplitter final {
 public:
  explicit LineSplitter(Lines& lines) : lines_(lines) {}

  void Feed(std::string_view piece) {
    const char* const p = piece.data();
    const size_t n = piece.size();
    if (n == 0) return;
    size_t start = 0;  // the current line's first byte in this piece
    if (skipLf_) {
      skipLf_ = false;
      if (p[0] == '\n') start = 1;
    }
    const auto atBreak = [&](size_t i) {
      if (i < start) return;  // the LF of a CR LF
      if (carry_.empty()) {
        lines_.emplace_back(p + start, i - start);
      } else {
        carry_.append(p + start, i - start);
        lines_.push_back(std::move(carry_));
        carry_.clear();
      }
      start = i + 1;
      if (p[i] == '\r') {
        if (start == n)
          skipLf_ = true;
        else if (p[start] == '\n')
          ++start;
      }
    };
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
      for (; mask != 0; mask &= mask - 1) atBreak(i + static_cast<size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; i < n; ++i)
      if (p[i] == '\r' || p[i] == '\n') atBreak(i);
    if (start < n) carry_.append(p + start, n - start);
  }

  // The last line, when no line end follows it.
  void Finish() {
    if (!carry_.empty()) lines_.push_back(std::move(carry_));
    carry_.clear();
  }

 private:
  Lines& lines_;
  std::string carry_;    // the start of a line that the pieces so far did not end
  bool skipLf_ = false;  // the last piece ended with a CR
};

// Room for the lines of `total` bytes, guessed from the line ends in a first
// part of them (and an eighth more): a vector that grows moves every line.
void ReserveLines(Lines& lines, std::string_view first, size_t total) {
  const std::string_view sample = first.substr(0, 16384);
  if (sample.empty()) return;
  size_t ends = static_cast<size_t>(std::count(sample.begin(), sample.end(), '\n'));
  if (ends == 0) ends = static_cast<size_t>(std::count(sample.begin(), sample.end(), '\r'));
  const double perByte = static_cast<double>(ends) / static_cast<double>(sample.size());
  lines.reserve(static_cast<size_t>(perByte * static_cast<double>(total) * 1.125) + 16);
}

}  // namespace

Lines SplitLines(std::string_view bytes) {
  Lines lines;
  ReserveLines(lines, bytes, bytes.size());
  LineSplitter splitter(lines);
  splitter.Feed(bytes);
  splitter.Finish();
  return lines;
}

Lines SplitAtCrLf(std::string_view text) {
  Lines parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  return parts;
}

std::string JoinLines(const Lines& lines) {
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::string WithCrLfBreaks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<int> ParseDecimal(std::string_view text) {
  int value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return std::nullopt;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace {

// A file opened for reading, with its fstat; not ok() when it cannot be
// opened or is a folder. Closed when it goes.
struct FileForReading {
  explicit FileForReading(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
  }
  ~FileForReading() {
    if (fd >= 0) ::close(fd);
  }
  FileForReading(const FileForReading&) = delete;
  FileForReading& operator=(const FileForReading&) = delete;
  bool ok() const { return fd >= 0; }

  int fd;
  struct stat st {};
};

// Reads a whole file with one read of the size fstat gives (and one more that
// meets the end) into a buffer that `grow(size)` resizes and returns; it grows
// again only for a file that grew meanwhile or has no size (a pipe). The
// number of bytes read; nullopt when the file cannot be read or is a folder.
template <class Grow>
std::optional<size_t> ReadWhole(const fs::path& path, Grow&& grow) {
  const FileForReading file(path);
  if (!file.ok()) return std::nullopt;
  const int fd = file.fd;
  const struct stat& st = file.st;
  size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  char* data = grow(capacity);
  size_t have = 0;
  for (;;) {
    if (have == capacity) data = grow(capacity *= 2);
    const ssize_t n = ::read(fd, data + have, capacity - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

}  // namespace

std::optional<std::string> ReadFileBytes(const fs::path& path) {
  std::string bytes;
  const auto size = ReadWhole(path, [&bytes](size_t capacity) {
    bytes.resize(capacity);
    return bytes.data();
  });
  if (!size) return std::nullopt;
  bytes.resize(*size);
  return bytes;
}

bool WriteFileAtomic(const fs::path& path, std::string_view bytes) {
  auto tmp = WriteTemporary(path, bytes);
  return tmp && Commit(*tmp, path);
}

PartFile::PartFile(fs::path target) : target_(std::move(target)), tmp_(TemporaryName(target_)) {
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

PartFile::~PartFile() { Drop(); }

void PartFile::Drop() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
}

bool PartFile::Append(std::string_view bytes) {
  if (fd_ < 0) return false;
  if (WriteAll(fd_, bytes)) return true;
  Drop();
  return false;
}

bool PartFile::Commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    ::unlink(tmp_.c_str());
    return false;
  }
  return ::qb::Commit(tmp_, target_);
}

std::optional<Lines> LoadLines(std::string_view gbkPath) {
  // Read a part at a time into one buffer that stays in the cache, and split
  // as it comes: the file's bytes are never held whole.
  const FileForReading file(RealPath(gbkPath));
  if (!file.ok()) return std::nullopt;
  const int fd = file.fd;
  const struct stat& st = file.st;
  constexpr size_t kPart = 256 << 10;
  const std::unique_ptr<char[]> buffer(new char[kPart]);
  Lines lines;
  LineSplitter splitter(lines);
  for (bool first = true;;) {
    const ssize_t n = ::read(fd, buffer.get(), kPart);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    const std::string_view part(buffer.get(), static_cast<size_t>(n));
    if (first) ReserveLines(lines, part, std::max(part.size(), static_cast<size_t>(std::max<off_t>(st.st_size, 0))));
    first = false;
    splitter.Feed(part);
  }
  splitter.Finish();
  return lines;
}

bool SaveLines(std::string_view gbkPath, const Lines& lines) {
  return WriteFileAtomic(RealPath(gbkPath), JoinLines(lines));
}

std::optional<ListPair> LoadPair(std::string_view namesPath, std::string_view addressesPath) {
  const PairLock lock(RealPath(namesPath), false);
  auto names = LoadLines(namesPath);
  if (!names) return std::nullopt;
  auto addresses = LoadLines(addressesPath);
  if (!addresses) return std::nullopt;
  return ListPair{std::move(*names), std::move(*addresses)};
}

bool SavePair(std::string_view namesPath, std::string_view addressesPath, const ListPair& pair) {
  const fs::path namesReal = RealPath(namesPath);
  const fs::path addressesReal = RealPath(addressesPath);
  auto namesTmp = WriteTemporary(namesReal, JoinLines(pair.names));
  if (!namesTmp) return false;
  auto addressesTmp = WriteTemporary(addressesReal, JoinLines(pair.addresses));
  if (!addressesTmp) {
    ::unlink(namesTmp->c_str());
    return false;
  }
  const PairLock lock(namesReal, true);
  // Keep the old name file reachable until both renames are done, so that a
  // failure of the second one can put it back: the pair never comes apart.
  fs::path backup = *namesTmp;
  backup += ".old";
  const bool hadOld = ::link(namesReal.c_str(), backup.c_str()) == 0;
  if (!Commit(*namesTmp, namesReal)) {
    ::unlink(addressesTmp->c_str());
    if (hadOld) ::unlink(backup.c_str());
    return false;
  }
  if (!Commit(*addressesTmp, addressesReal)) {
    if (hadOld)
      ::rename(backup.c_str(), namesReal.c_str());
    else
      ::unlink(namesReal.c_str());
    return false;
  }
  if (hadOld) ::unlink(backup.c_str());
  return true;
}

int RemoveStaleTemporaries(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const pid_t owner = TemporaryOwner(it->path().filename().string());
    if (owner == 0 || owner == ::getpid()) continue;
    // A process that is gone (not one we may not signal) left the file behind.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qb
