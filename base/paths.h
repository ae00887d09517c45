// Paths and the program's folders.
//
// Paths are built as GBK texts by concatenation with both "\\" and "/", and are
// turned into real file-system paths in one place: RealPath.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// GBK path text → real path: decode GBK first (a GBK trail byte can be 0x5C),
// then map "\\" to "/", then encode UTF-8 for the file system.
std::filesystem::path RealPath(std::string_view gbkPath);

// Real path → GBK path text (the reverse, for folders found on disk).
std::string GbkPathText(const std::filesystem::path& path);

// Makes a text that comes from a web site safe as one component of a path: the
// characters "/", "\\" and NUL, and every byte that is not part of a valid GBK
// character, become "_", and a name made of dots only becomes "_". Works on the
// characters as RealPath decodes them, so a trail byte 0x5C inside a Chinese
// character is kept, and a name of valid characters other than those is
// returned byte for byte.
std::string SafeComponent(std::string_view gbkName);

// The longest name part a file of ours takes, in bytes as the file system
// stores them (UTF-8): room is left within a name's 255 bytes for endings such
// as ".ml.list" and the temporary's ".tmp.PID.N.old" of an atomic write.
inline constexpr size_t kLongestStem = 180;
// `stem` as it is when its UTF-8 form fits in kLongestStem bytes; otherwise cut
// at a character and followed by "_" and a hash of `whole`, so that a file or
// folder for it can be written at all and two long names stay apart.
std::string FittedStem(const std::string& stem, std::string_view whole);

bool PathExists(std::string_view gbkPath);
bool IsFile(std::string_view gbkPath);
// Creates the folder with missing parents; true when it exists afterwards.
bool EnsureFolder(std::string_view gbkPath);
// Deletes a file; true when it is absent afterwards.
bool RemoveFile(std::string_view gbkPath);

// AppDir, SetDir and SeeDir: GBK texts ending in a backslash.
struct Folders {
  std::string appDir;
  std::string setDir;  // appDir + "set\\"
  std::string seeDir;  // appDir + "see\\"
};

// The folder of the running program file.
std::filesystem::path ProgramFolder();

// AppDir is `home` when given (created when missing); otherwise the program's
// folder when it is writable and not the bin folder of an installed program
// (one beside share/quillbay/); otherwise ~/.local/share/quillbay/ (created).
// A folder whose name has no GBK form cannot be used. Nothing else is created.
// On failure returns nullopt and sets *error.
std::optional<Folders> ResolveFolders(const std::optional<std::filesystem::path>& home,
                                      const std::filesystem::path& programFolder, std::string* error);

// The program folder of a --demo run without --home: "demo-home" in the folder
// that ResolveFolders would choose without a home.
std::filesystem::path DemoHome(const std::filesystem::path& programFolder);

}  // namespace qb
