// A fresh folder per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/paths.h"

namespace qb::test {

class TempDir final {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quillbay-test-XXXXXX").string();
    path_ = ::mkdtemp(templ.data()) ? templ : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as a GBK path text ending in a backslash, like AppDir.
  std::string gbk() const { return GbkPathText(path_) + "\\"; }

 private:
  std::filesystem::path path_;
};

}  // namespace qb::test
