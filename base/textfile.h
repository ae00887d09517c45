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

// Whole-file reading and atomic writing on real paths. WriteFileAtomic writes a
// temporary file beside the target and renames it over the target, so a reader
// sees either the old file or the new one, never half of one.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);
[[nodiscard]] bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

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
// file cannot be read.
std::optional<Lines> LoadLines(std::string_view gbkPath);
[[nodiscard]] bool SaveLines(std::string_view gbkPath, const Lines& lines);

// A name list and its address list: line i of one belongs to line i of the other.
struct ListPair {
  Lines names;
  Lines addresses;
};

// Loads both files or neither (nullopt when either cannot be read). Unequal
// lengths are kept as they are: entries pair by line number as far as both reach.
std::optional<ListPair> LoadPair(std::string_view namesPath, std::string_view addressesPath);

// The lock file that pair writes and reads take in the pair's folder.
inline constexpr const char* kPairLockFile = ".quillbay.lock";

// Writes both files or neither: both are prepared beside their targets first,
// and a failure at any step leaves both old files as they were. Both halves are
// renamed under an exclusive advisory lock of the folder, and LoadPair reads
// under a shared one, so that concurrent writers and readers (also in other
// processes) only ever see one writer's whole pair.
[[nodiscard]] bool SavePair(std::string_view namesPath, std::string_view addressesPath, const ListPair& pair);

// Removes the temporary files that writes of an earlier run left in `folder`
// (not its subfolders) when the process that made them is gone (killed in the
// middle of a write); gives how many went.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

}  // namespace qb
