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

void MakeOneLine(std::string& text) { MakeOneLine(text.data(), text.size()); }

void MakeOneLine(char* text, size_t size) {
  // Most entries hold none of these bytes: they are passed eight at a time.
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, text + i, 8);
    if (HasBreakOrNul(w)) break;
  }
  // None of these bytes is ever the second byte of a GBK character.
  for (; i < size; ++i) {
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

// Writes `bytes` to a new file beside `target` and returns its path. With
// `startWriteBack` the file's write-back to the disk is started at once
// (without waiting for it), as renaming it over an existing file would.
std::optional<fs::path> WriteTemporary(const fs::path& target, std::string_view bytes, bool startWriteBack = false) {
  fs::path tmp = TemporaryName(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  bool ok = WriteAll(fd, bytes);
  if (ok && startWriteBack) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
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
// opened or is a folder (`problem` then says which). Closed when it goes.
struct FileForReading {
  explicit FileForReading(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) {
      problem = errno == ENOENT || errno == ENOTDIR ? ReadProblem::Missing : ReadProblem::Unreadable;
    } else if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      problem = ReadProblem::Unreadable;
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
  ReadProblem problem = ReadProblem::None;
};

void Tell(ReadProblem* out, ReadProblem problem) {
  if (out) *out = problem;
}

// Reads a whole file of at most maxBytes with one read of the size fstat gives
// (and one more that meets the end) into a buffer that `grow(size)` resizes and
// returns; it grows again only for a file that grew meanwhile or has no size (a
// pipe). The number of bytes read; nullopt (and *problem) when the file cannot
// be read, is a folder or holds more than maxBytes, which are never read.
template <class Grow>
std::optional<size_t> ReadWhole(const fs::path& path, size_t maxBytes, ReadProblem* problem, Grow&& grow) {
  const FileForReading file(path);
  if (!file.ok()) {
    Tell(problem, file.problem);
    return std::nullopt;
  }
  const int fd = file.fd;
  const struct stat& st = file.st;
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    Tell(problem, ReadProblem::TooLarge);
    return std::nullopt;
  }
  const size_t ceiling = maxBytes == kNoSizeLimit ? kNoSizeLimit : maxBytes + 1;  // one more tells a file that grew
  size_t capacity = std::min(ceiling, st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : size_t{4096});
  char* data = grow(capacity);
  size_t have = 0;
  for (;;) {
    if (have == capacity) {
      if (capacity == ceiling) break;
      capacity = capacity > ceiling / 2 ? ceiling : capacity * 2;
      data = grow(capacity);
    }
    const ssize_t n = ::read(fd, data + have, capacity - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Tell(problem, ReadProblem::Unreadable);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > maxBytes) {
    Tell(problem, ReadProblem::TooLarge);
    return std::nullopt;
  }
  Tell(problem, ReadProblem::None);
  return have;
}

}  // namespace

std::optional<std::string> ReadFileBytes(const fs::path& path) { return ReadFileBytes(path, kNoSizeLimit, nullptr); }

std::optional<std::string> ReadFileBytes(const fs::path& path, size_t maxBytes, ReadProblem* problem) {
  std::string bytes;
  const auto size = ReadWhole(path, maxBytes, problem, [&bytes](size_t capacity) {
    bytes.resize(capacity);
    return bytes.data();
  });
  if (!size) return std::nullopt;
  bytes.resize(*size);
  return bytes;
}

bool ReadableFile(const fs::path& path, size_t maxBytes, ReadProblem* problem) {
  const FileForReading file(path);
  ReadProblem found = file.problem;
  if (file.ok() && file.st.st_size > 0 && static_cast<unsigned long long>(file.st.st_size) > maxBytes)
    found = ReadProblem::TooLarge;
  Tell(problem, found);
  return found == ReadProblem::None;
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

std::optional<Lines> LoadLines(std::string_view gbkPath) { return LoadLines(gbkPath, kNoSizeLimit, nullptr); }

std::optional<Lines> LoadLines(std::string_view gbkPath, size_t maxBytes, ReadProblem* problem) {
  // Read a part at a time into one buffer that stays in the cache, and split
  // as it comes: the file's bytes are never held whole.
  const FileForReading file(RealPath(gbkPath));
  if (!file.ok()) {
    Tell(problem, file.problem);
    return std::nullopt;
  }
  const int fd = file.fd;
  const struct stat& st = file.st;
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    Tell(problem, ReadProblem::TooLarge);
    return std::nullopt;
  }
  constexpr size_t kPart = 256 << 10;
  const std::unique_ptr<char[]> buffer(new char[kPart]);
  Lines lines;
  LineSplitter splitter(lines);
  size_t total = 0;
  for (bool first = true;;) {
    const ssize_t n = ::read(fd, buffer.get(), kPart);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Tell(problem, ReadProblem::Unreadable);
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > maxBytes) {  // it grew while it was read
      Tell(problem, ReadProblem::TooLarge);
      return std::nullopt;
    }
    const std::string_view part(buffer.get(), static_cast<size_t>(n));
    if (first) ReserveLines(lines, part, std::max(part.size(), static_cast<size_t>(std::max<off_t>(st.st_size, 0))));
    first = false;
    splitter.Feed(part);
  }
  splitter.Finish();
  Tell(problem, ReadProblem::None);
  return lines;
}

bool SaveLines(std::string_view gbkPath, const Lines& lines) {
  return WriteFileAtomic(RealPath(gbkPath), JoinLines(lines));
}

namespace {

CommitStepHook commitStepHook = nullptr;

void Step(int step) {
  if (commitStepHook) commitStepHook(step);
}

fs::path FolderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// An advisory lock (flock) of a folder: a writer of a set holds it exclusively
// from its journal to the last rename, a reader shared while it reads, so that
// nobody sees one writer's names with another's addresses, in this process or
// another. The lock is taken on the folder itself, which leaves no file; where
// the file system cannot lock a folder it is taken on the lock file in it.
// Where neither can be locked (a read-only folder without a lock file on such
// a file system), held() is false and callers fall back on the journal's
// process id.
class FolderLock final {
 public:
  FolderLock(const fs::path& folder, bool exclusive) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && Take(exclusive)) return;
    Close();
    const fs::path lock = folder / kPairLockFile;
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fd_ = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && Take(exclusive)) return;
    Close();
  }
  ~FolderLock() { Close(); }  // closing releases the lock
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // A shared lock made exclusive (the lock may be given up and taken again in between).
  void MakeExclusive() {
    if (fd_ >= 0 && !Take(true)) Close();
  }

 private:
  bool Take(bool exclusive) {
    for (;;) {
      if (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool GoneProcess(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The journal of a set's write: which temporary file becomes which target, and
// the link that keeps each old target until the write is done (empty where
// there was none). All names are plain names in the journal's folder.
struct Journal {
  struct File {
    std::string target, temporary, backup;
  };
  pid_t writer = 0;
  std::vector<File> files;
};

constexpr std::string_view kJournalHead = "quillbay commit 1\n";

void PutName(std::string& out, const std::string& name) {
  out += std::to_string(name.size());
  out += ':';
  out += name;
  out += '\n';
}

std::string JournalText(const Journal& journal) {
  std::string out(kJournalHead);
  out += "writer " + std::to_string(journal.writer) + "\n";
  out += "files " + std::to_string(journal.files.size()) + "\n";
  for (const Journal::File& f : journal.files) {
    PutName(out, f.target);
    PutName(out, f.temporary);
    PutName(out, f.backup);
  }
  out += "end\n";
  return out;
}

// Reads the journal text back; nullopt for anything this program did not write
// (a name that would leave the folder, or a temporary that is not the target's).
std::optional<Journal> ParseJournal(std::string_view text) {
  if (text.substr(0, kJournalHead.size()) != kJournalHead) return std::nullopt;
  text.remove_prefix(kJournalHead.size());
  const auto number = [&text](std::string_view key) -> std::optional<unsigned long> {
    if (text.substr(0, key.size()) != key) return std::nullopt;
    text.remove_prefix(key.size());
    unsigned long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr == text.data() + text.size() || *ptr != '\n') return std::nullopt;
    text.remove_prefix(static_cast<size_t>(ptr - text.data()) + 1);
    return value;
  };
  const auto name = [&text](std::string& out) {
    unsigned long size = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || ptr == text.data() + text.size() || *ptr != ':') return false;
    const size_t start = static_cast<size_t>(ptr - text.data()) + 1;
    if (size > text.size() || start + size >= text.size() || text[start + size] != '\n') return false;
    out.assign(text.substr(start, size));
    text.remove_prefix(start + size + 1);
    return out.find('/') == std::string::npos && out.find('\0') == std::string::npos && out != "." && out != "..";
  };
  Journal journal;
  const auto writer = number("writer ");
  const auto count = number("files ");
  if (!writer || !count || *count == 0 || *count > 64) return std::nullopt;
  journal.writer = static_cast<pid_t>(*writer);
  for (unsigned long i = 0; i < *count; ++i) {
    Journal::File f;
    if (!name(f.target) || !name(f.temporary) || !name(f.backup) || f.target.empty()) return std::nullopt;
    const std::string ours = f.target + ".tmp.";
    if (f.temporary.compare(0, ours.size(), ours) != 0 || f.temporary.size() == ours.size()) return std::nullopt;
    if (!f.backup.empty() && f.backup != f.temporary + ".old") return std::nullopt;
    journal.files.push_back(std::move(f));
  }
  if (text != "end\n") return std::nullopt;
  return journal;
}

// Completes the write a journal in `folder` records, when one is there: every
// temporary file it names that still exists is renamed over its target, in
// order (those that are gone were renamed already), then the old links and the
// journal go. Run with the folder locked exclusively; without a lock
// (`locked` false) only a journal whose writer is gone is touched. False when a
// write is left unfinished (its writer still runs, or a rename fails): then
// `kept`, when given, gets the names the sweep must leave alone.
bool FinishInterruptedWrite(const fs::path& folder, bool locked, std::vector<std::string>* kept = nullptr) {
  const fs::path path = folder / kCommitJournal;
  ReadProblem problem = ReadProblem::None;
  const std::optional<std::string> text = ReadFileBytes(path, 1 << 20, &problem);
  if (!text) return problem == ReadProblem::Missing;
  const std::optional<Journal> journal = ParseJournal(*text);
  // A journal that no writer of ours made says nothing that could be done.
  if (!journal) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const auto keep = [&] {
    if (!kept) return;
    kept->push_back(kCommitJournal);
    for (const Journal::File& f : journal->files) {
      kept->push_back(f.temporary);
      if (!f.backup.empty()) kept->push_back(f.backup);
    }
  };
  if (!locked && !GoneProcess(journal->writer)) {
    keep();
    return false;
  }
  for (const Journal::File& f : journal->files) {
    const fs::path temporary = folder / f.temporary;
    if (Exists(temporary) && ::rename(temporary.c_str(), (folder / f.target).c_str()) != 0) {
      keep();
      return false;
    }
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    keep();
    return false;
  }
  for (const Journal::File& f : journal->files)
    if (!f.backup.empty()) ::unlink((folder / f.backup).c_str());
  return true;
}

// Without a lock of the folder, a journal whose writer still runs is waited
// for a while (a write takes a few renames), then given up on.
bool SettleFolder(const fs::path& folder, FolderLock& lock) {
  if (!Exists(folder / kCommitJournal)) return true;
  lock.MakeExclusive();
  if (lock.held()) return FinishInterruptedWrite(folder, true);
  for (int tries = 0; tries < 200; ++tries) {
    if (FinishInterruptedWrite(folder, false)) return true;
    ::usleep(10000);
  }
  return false;
}

void RemoveAll(const std::vector<fs::path>& files) {
  for (const fs::path& f : files)
    if (!f.empty()) ::unlink(f.c_str());
}

}  // namespace

void SetCommitStepHookForTests(CommitStepHook hook) { commitStepHook = hook; }

LoadedFiles LoadFileSet(const std::vector<std::string>& gbkPaths, size_t maxBytes) {
  LoadedFiles loaded;
  if (gbkPaths.empty()) return loaded;
  const fs::path folder = FolderOf(RealPath(gbkPaths[0]));
  FolderLock lock(folder, false);
  if (!SettleFolder(folder, lock)) {
    loaded.problem = ReadProblem::Unfinished;
    return loaded;
  }
  loaded.files.reserve(gbkPaths.size());
  for (size_t i = 0; i < gbkPaths.size(); ++i) {
    std::optional<Lines> lines = LoadLines(gbkPaths[i], maxBytes, &loaded.problem);
    if (!lines) {
      loaded.failed = i;
      loaded.files.clear();
      return loaded;
    }
    loaded.files.push_back(std::move(*lines));
  }
  return loaded;
}

bool SaveFileSet(const std::vector<std::string>& gbkPaths, const std::vector<Lines>& contents, size_t* failed) {
  if (contents.size() != gbkPaths.size()) {
    if (failed) *failed = 0;
    return false;
  }
  std::vector<std::string> joined;
  joined.reserve(contents.size());
  for (const Lines& lines : contents) joined.push_back(JoinLines(lines));
  return SaveFileSetBytes(gbkPaths, std::vector<std::string_view>(joined.begin(), joined.end()), failed);
}

bool SaveFileSetBytes(const std::vector<std::string>& gbkPaths, const std::vector<std::string_view>& contents,
                      size_t* failed) {
  FileSetWrite write(gbkPaths, contents);
  return write.Commit(failed);
}

FileSetWrite::FileSetWrite(const std::vector<std::string>& gbkPaths, const std::vector<std::string_view>& contents) {
  const size_t n = gbkPaths.size();
  if (n == 0 || contents.size() != n) return;
  for (const std::string& p : gbkPaths) targets_.push_back(RealPath(p));
  for (size_t i = 0; i < n; ++i) {
    // A file that replaces another gets its write-back started here rather
    // than in the rename (the file system starts it there), so that sets
    // prepared beside one another do that part side by side.
    std::optional<fs::path> tmp = WriteTemporary(targets_[i], contents[i], Exists(targets_[i]));
    if (!tmp) {
      RemoveAll(temporaries_);
      temporaries_.clear();
      failed_ = i;
      return;
    }
    temporaries_.push_back(std::move(*tmp));
  }
  prepared_ = true;
}

FileSetWrite::~FileSetWrite() {
  if (!committed_) RemoveAll(temporaries_);
  RemoveAll(backups_);
}

bool FileSetWrite::Commit(size_t* failed) {
  const auto fail = [failed](size_t i) {
    if (failed) *failed = i;
    return false;
  };
  if (!prepared_ || committed_) return fail(failed_);
  const size_t n = targets_.size();
  const std::vector<fs::path>& targets = targets_;
  const std::vector<fs::path>& temporaries = temporaries_;
  std::vector<fs::path>& backups = backups_;
  backups.assign(n, fs::path());
  const fs::path folder = FolderOf(targets[0]);
  Step(0);

  FolderLock lock(folder, true);
  // An earlier write that was cut short is completed first; one that cannot
  // be is not written over.
  if (!(lock.held() ? FinishInterruptedWrite(folder, true) : SettleFolder(folder, lock))) return fail(0);
  // Each old file stays reachable under a second name until the renames are
  // done, so that a rename that fails can put the earlier ones back.
  std::vector<bool> hadNone(n, false);
  Journal journal{::getpid(), {}};
  for (size_t i = 0; i < n; ++i) {
    fs::path backup = temporaries[i];
    backup += ".old";
    if (::link(targets[i].c_str(), backup.c_str()) == 0)
      backups[i] = std::move(backup);
    else
      hadNone[i] = errno == ENOENT;
    journal.files.push_back({targets[i].filename().string(), temporaries[i].filename().string(),
                             backups[i].empty() ? std::string() : backups[i].filename().string()});
  }
  Step(1);
  const fs::path journalPath = folder / kCommitJournal;
  const std::optional<fs::path> journalTmp = WriteTemporary(journalPath, JournalText(journal));
  if (!journalTmp || !qb::Commit(*journalTmp, journalPath)) return fail(0);
  Step(2);
  for (size_t i = 0; i < n; ++i) {
    if (::rename(temporaries[i].c_str(), targets[i].c_str()) == 0) {
      Step(3 + static_cast<int>(i));
      continue;
    }
    // Put back what was renamed already. Where that cannot be done (an old
    // file without its link), the journal stays, and the next to take the
    // folder completes this write instead: the set is never left mixed.
    bool restored = true;
    for (size_t k = 0; k < i; ++k) {
      if (!backups[k].empty())
        restored = ::rename(backups[k].c_str(), targets[k].c_str()) == 0 && restored;
      else if (hadNone[k])
        restored = ::unlink(targets[k].c_str()) == 0 && restored;
      else
        restored = false;
    }
    if (restored) {
      RemoveAll(std::vector<fs::path>(temporaries.begin() + static_cast<std::ptrdiff_t>(i), temporaries.end()));
      ::unlink(journalPath.c_str());
      RemoveAll(backups);
    } else {
      // The journal names them: they are the next writer's to complete.
      committed_ = true;
      backups.clear();
    }
    return fail(i);
  }
  ::unlink(journalPath.c_str());
  committed_ = true;
  Step(3 + static_cast<int>(n));
  return true;
}

std::optional<ListPair> LoadPair(std::string_view namesPath, std::string_view addressesPath) {
  LoadedFiles loaded = LoadFileSet({std::string(namesPath), std::string(addressesPath)});
  if (!loaded) return std::nullopt;
  return ListPair{std::move(loaded.files[0]), std::move(loaded.files[1])};
}

bool SavePair(std::string_view namesPath, std::string_view addressesPath, const ListPair& pair) {
  // Joined straight from the pair: no copy of its lines.
  const std::string names = JoinLines(pair.names), addresses = JoinLines(pair.addresses);
  return SaveFileSetBytes({std::string(namesPath), std::string(addressesPath)}, {names, addresses});
}

bool IsStaleTemporary(const std::string& fileName) {
  const pid_t owner = TemporaryOwner(fileName);
  // A process that is gone (not one we may not signal) left the file behind.
  return owner != 0 && owner != ::getpid() && GoneProcess(owner);
}

namespace {

int SweepFolder(const fs::path& folder, const std::vector<std::string>* only) {
  std::vector<std::string> kept;
  if (Exists(folder / kCommitJournal)) {
    FolderLock lock(folder, true);
    static_cast<void>(FinishInterruptedWrite(folder, lock.held(), &kept));
  }
  const auto chosen = [only](const std::string& name) {
    if (!only) return true;
    for (std::string prefix : *only) {
      prefix += ".tmp.";
      if (name.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return name.compare(0, std::strlen(kCommitJournal), kCommitJournal) == 0;
  };
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    if (!chosen(name) || !IsStaleTemporary(name)) continue;
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

int RemoveStaleTemporaries(const fs::path& folder) { return SweepFolder(folder, nullptr); }

int RemoveStaleTemporaries(const fs::path& folder, const std::vector<std::string>& only) {
  return SweepFolder(folder, &only);
}

}  // namespace qb
