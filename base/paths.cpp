#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/gbk.h"

namespace qb {
namespace fs = std::filesystem;

fs::path RealPath(std::string_view gbkPath) {
  // Decoding comes first: in UTF-8 a 0x5C byte can only be the backslash itself.
  std::string utf8 = GbkToUtf8(gbkPath);
  for (auto& c : utf8) {
    if (c == '\\') c = '/';
  }
  return fs::path(std::move(utf8));
}

std::string GbkPathText(const fs::path& path) { return Utf8ToGbk(path.native()); }

std::string SafeComponent(std::string_view gbkName) {
  // Cleaned as RealPath will decode it: a byte that is not part of a valid
  // character would decode on its own, and the byte after it (a "\\" after a
  // lead byte without a character, say) would then stand alone.
  std::string out(gbkName);
  bool dotsOnly = !out.empty();
  ForEachGbkCharacter(gbkName, [&](size_t at, size_t length, char32_t cp) {
    if (cp == U'/' || cp == U'\\' || cp == U'\0' || cp == U'\uFFFD') {
      for (size_t k = 0; k < length; ++k) out[at + k] = '_';
    }
    if (cp != U'.') dotsOnly = false;
  });
  return dotsOnly ? std::string("_") : out;
}

bool PathExists(std::string_view gbkPath) {
  std::error_code ec;
  return fs::exists(RealPath(gbkPath), ec);
}

bool IsFile(std::string_view gbkPath) {
  std::error_code ec;
  return fs::is_regular_file(RealPath(gbkPath), ec);
}

bool EnsureFolder(std::string_view gbkPath) {
  std::error_code ec;
  const fs::path p = RealPath(gbkPath);
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

bool RemoveFile(std::string_view gbkPath) {
  std::error_code ec;
  const fs::path p = RealPath(gbkPath);
  fs::remove(p, ec);
  return !fs::exists(fs::symlink_status(p, ec));
}

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

namespace {

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// The GBK text of a folder, ending in a backslash, when the folder's name
// survives the round trip through GBK.
std::optional<std::string> FolderText(fs::path folder) {
  folder = folder.lexically_normal();
  if (folder.has_parent_path() && folder.filename().empty()) folder = folder.parent_path();
  std::string text = GbkPathText(folder);
  if (RealPath(text) != folder) return std::nullopt;
  if (text == "/") return text;
  return text + "\\";
}

Folders Make(const std::string& appDir) { return Folders{appDir, appDir + "set\\", appDir + "see\\"}; }

fs::path UserDataFolder() { return HomeFolder() / ".local" / "share" / "quillbay"; }

// The program's folder serves as AppDir when it is writable, unless it is the
// bin folder of an installed program (a bin folder beside share/quillbay/),
// which holds other programs too, even where root could write to it.
bool ProgramFolderUsable(const fs::path& programFolder) {
  if (::access(programFolder.c_str(), W_OK) != 0) return false;
  std::error_code ec;
  const fs::path folder = programFolder.lexically_normal();
  const fs::path bin = folder.filename().empty() ? folder.parent_path() : folder;
  return !(bin.filename() == "bin" && fs::is_directory(bin.parent_path() / "share" / "quillbay", ec));
}

}  // namespace

fs::path DemoHome(const fs::path& programFolder) {
  return (ProgramFolderUsable(programFolder) ? programFolder : UserDataFolder()) / "demo-home";
}

std::optional<Folders> ResolveFolders(const std::optional<fs::path>& home, const fs::path& programFolder,
                                      std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Folders> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::error_code ec;
  if (home) {
    fs::path dir = fs::absolute(*home, ec);
    if (ec) return fail("cannot use the folder " + home->string());
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return fail("cannot create the folder " + dir.string());
    auto text = FolderText(dir);
    if (!text) return fail("the folder name " + dir.string() + " has characters that GBK cannot write");
    return Make(*text);
  }
  if (ProgramFolderUsable(programFolder)) {
    if (auto text = FolderText(programFolder)) return Make(*text);
  }
  fs::path dir = UserDataFolder();
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return fail("cannot create the folder " + dir.string());
  auto text = FolderText(dir);
  if (!text) return fail("the folder name " + dir.string() + " has characters that GBK cannot write");
  return Make(*text);
}

namespace {
std::string Hex64(std::string_view bytes) {
  unsigned long long h = 1469598103934665603ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 0xF];
  return out;
}
}  // namespace

std::string FittedStem(const std::string& stem, std::string_view whole) {
  size_t utf8 = 0, keep = 0;
  ForEachGbkCharacter(stem, [&](size_t at, size_t length, char32_t cp) {
    utf8 += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (utf8 <= kLongestStem - 17) keep = at + length;
  });
  if (utf8 <= kLongestStem) return stem;
  return stem.substr(0, keep) + "_" + Hex64(whole);
}

}  // namespace qb
