// Data files: plain GBK text read and written whole as a list of lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// An entry cut from a page becomes one line of a file: CR, LF and NUL inside it
// become a space, so the two files of a pair always have as many lines.
void MakeOneLine(std::string& text);
// The same on `size` bytes in place.
void MakeOneLine(char* text, size_t size);

using Lines = std::vector<std::string>;

// Splits at CR LF, LF or CR; the bytes of each line are untouched. A final line
// end does not start another line, so "a\r\n" is one line and "" none.
Lines SplitLines(std::string_view bytes);

// The parts between CR LF pairs; a lone CR or LF stays inside its part. A final
// CR LF does not start another part, so "a\r\n" is one part and "" none.
Lines SplitAtCrLf(std::string_view text);

// Every line, the last one too, followed by CR LF.
std::string JoinLines(const Lines& lines);

// Every CR LF, lone CR and lone LF made CR LF: how a downloaded file is read as text.
std::string WithCrLfBreaks(std::string_view bytes);

// The whole text as a decimal number (an optional sign, then digits, fitting
// an int); nullopt for anything else.
std::optional<int> ParseDecimal(std::string_view text);

// Why a file could not be read.
enum class ReadProblem {
  None,
  Missing,     // there is no such file
  Unreadable,  // it cannot be opened or read, or is a folder
  TooLarge,    // it holds more bytes than the reader takes
  Unfinished,  // a write of its set was cut short and cannot be completed here
};

inline constexpr size_t kNoSizeLimit = static_cast<size_t>(-1);

// Whole-file reading and atomic writing on real paths. WriteFileAtomic writes a
// temporary file beside the target and renames it over the target, so a reader
// sees either the old file or the new one, never half of one. With maxBytes a
// larger file is not read at all (*problem says TooLarge), so a damaged or
// hostile file cannot take the memory.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, size_t maxBytes, ReadProblem* problem);
[[nodiscard]] bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);
// Whether ReadFileBytes with maxBytes would take the file, found without reading it.
bool ReadableFile(const std::filesystem::path& path, size_t maxBytes, ReadProblem* problem);

// A file written a part at a time beside `target` (under the temporary name
// WriteFileAtomic uses, which the start's sweep knows) and renamed over it by
// Commit. Until then `target` keeps what it had; dropped uncommitted, or after
// a part that could not be written, the file leaves nothing behind.
class PartFile final {
 public:
  explicit PartFile(std::filesystem::path target);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // False once the file could not be made or a part not written.
  bool ok() const { return fd_ >= 0; }
  [[nodiscard]] bool Append(std::string_view bytes);
  // Closes the file and renames it over `target`; false (and nothing left) when that fails.
  [[nodiscard]] bool Commit();

 private:
  void Drop();
  std::filesystem::path target_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// Text-list files on GBK paths (see RealPath). LoadLines gives nullopt when the
// file cannot be read (or, with maxBytes, holds more; *problem says which).
std::optional<Lines> LoadLines(std::string_view gbkPath);
std::optional<Lines> LoadLines(std::string_view gbkPath, size_t maxBytes, ReadProblem* problem);
[[nodiscard]] bool SaveLines(std::string_view gbkPath, const Lines& lines);

// --- files written together ---------------------------------------------------
//
// A set of files in one folder that belong together (a name list and its
// address list; the reader's three last-read files; a saved position and its
// two side files) is written as one: every file is written beside its target
// first, then, under an exclusive advisory lock (flock) of the folder, a small
// journal (kCommitJournal) names the new files, they are renamed over their
// targets in order, and the journal goes. A process killed between two renames
// leaves the journal: whoever takes the folder next (the start's sweep, a
// loader, the next writer) completes the renames from it before anything else,
// so the files never stay mixed, and the sweep keeps the files the journal
// names. Readers hold the lock shared, so they see one writer's whole set.
// Where the file system cannot lock a folder, the lock is taken on the file
// kPairLockFile in it. The files keep exactly their own content.

inline constexpr const char* kCommitJournal = ".quillbay.commit";
inline constexpr const char* kPairLockFile = ".quillbay.lock";

// The files of a set read together; `files` holds one entry per path when
// everything was read, else `problem` says why path `failed` was not.
struct LoadedFiles {
  std::vector<Lines> files;
  ReadProblem problem = ReadProblem::None;
  size_t failed = 0;
  explicit operator bool() const { return problem == ReadProblem::None; }
};

// Reads the files of a set (in the folder of the first), each at most maxBytes,
// after completing an interrupted write of that folder.
LoadedFiles LoadFileSet(const std::vector<std::string>& gbkPaths, size_t maxBytes = kNoSizeLimit);

// Writes every file of a set or none: a failure at any step leaves the old
// files as they were (or none, where there was none) and sets *failed to the
// index of the path that could not be written.
[[nodiscard]] bool SaveFileSet(const std::vector<std::string>& gbkPaths, const std::vector<Lines>& contents,
                               size_t* failed = nullptr);
// The same with each file's whole content given as bytes.
[[nodiscard]] bool SaveFileSetBytes(const std::vector<std::string>& gbkPaths,
                                    const std::vector<std::string_view>& contents, size_t* failed = nullptr);

// The write of a set in two steps, so that a writer can prepare several sets
// side by side and commit them in order: the constructor writes every file
// beside its target (a file that replaces another gets its write-back
// started), Commit does the rest as SaveFileSetBytes does. Dropped without a
// commit that went through, the new files go; after one, the old files'
// second names go when it is dropped (a sweep would find them too).
class FileSetWrite final {
 public:
  FileSetWrite(const std::vector<std::string>& gbkPaths, const std::vector<std::string_view>& contents);
  ~FileSetWrite();
  FileSetWrite(const FileSetWrite&) = delete;
  FileSetWrite& operator=(const FileSetWrite&) = delete;

  // False when a file could not be written beside its target (failed() says which).
  bool prepared() const { return prepared_; }
  size_t failed() const { return failed_; }
  // Once only; false (and *failed set) as SaveFileSetBytes.
  [[nodiscard]] bool Commit(size_t* failed = nullptr);

 private:
  std::vector<std::filesystem::path> targets_, temporaries_, backups_;
  bool prepared_ = false;
  bool committed_ = false;
  size_t failed_ = 0;
};

// For tests: called with the number of each step SaveFileSet has completed (0
// the new files written, 1 the old ones linked, 2 the journal in place, 3 + i
// file i renamed, 3 + n the journal removed), so that a test can end a child
// process there as a kill would. Null: none.
using CommitStepHook = void (*)(int step);
void SetCommitStepHookForTests(CommitStepHook hook);

// A name list and its address list: line i of one belongs to line i of the other.
struct ListPair {
  Lines names;
  Lines addresses;
};

// Loads both files or neither (nullopt when either cannot be read): a set of
// two. Unequal lengths are kept as they are: entries pair by line number as far
// as both reach.
std::optional<ListPair> LoadPair(std::string_view namesPath, std::string_view addressesPath);

// Writes both files or neither, as a set of two.
[[nodiscard]] bool SavePair(std::string_view namesPath, std::string_view addressesPath, const ListPair& pair);

// Completes an interrupted write of `folder` (see above), then removes the
// temporary files that writes of an earlier run left in it (not its
// subfolders) when the process that made them is gone (killed in the middle of
// a write); gives how many went. With `only`, only the temporaries of those
// file names (and of the journal) go: for folders the program does not own.
int RemoveStaleTemporaries(const std::filesystem::path& folder);
int RemoveStaleTemporaries(const std::filesystem::path& folder, const std::vector<std::string>& only);

// True for the name of a temporary file of ours ("NAME.tmp.PID.N", also with
// ".old") whose process is gone.
bool IsStaleTemporary(const std::string& fileName);

}  // namespace qb
