// What the file-reading fuzz targets share: the input cut into parts (one
// file each), and a scratch folder of the process in which the parts become
// files that the program's own load functions read.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qb::fuzz {

// A check that failed: the condition and its line on standard error, then abort.
[[noreturn]] inline void Failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}
#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : ::qb::fuzz::Failed(#condition, __FILE__, __LINE__))

// The parts of an input are separated by this line; the seeds use it too.
inline constexpr std::string_view kSeparator = "\n--8<--\n";

// The first `n` parts of `data` (missing ones empty; the last one takes the rest).
inline std::vector<std::string_view> Parts(std::string_view data, size_t n) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    const size_t at = data.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(data);
  parts.resize(n);
  return parts;
}

// A folder of its own for this process under /dev/shm (memory), emptied by
// Reset before each input and removed when the process ends. Folders that
// processes killed on the way left behind are removed when the next one starts.
class Scratch final {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  const std::filesystem::path& path() const { return path_; }
  // The folder as a GBK path text ending in "/" (the path is ASCII).
  std::string gbk() const { return path_.string() + "/"; }
  // Empties the folder.
  void Reset() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(entry, ec);
  }

 private:
  Scratch() {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("qbfuzz-", 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + 7, nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0) std::filesystem::remove_all(entry, ec);
    }
    path_ = base / ("qbfuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_, ec);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Get().path_, ignored);
    });
  }
  std::filesystem::path path_;
};

// Writes `bytes` to `file` (a real path), making its folder.
inline void Put(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// True when no line holds a line break: what a loaded list of lines gives.
inline bool OneLineEach(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (line.find_first_of("\r\n") != std::string::npos) return false;
  return true;
}

}  // namespace qb::fuzz
