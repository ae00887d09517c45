#include "base/catalogue_files.h"

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"

namespace qb {

std::string SiteFolder(std::string_view appDir, const Site& site) { return std::string(appDir) + site.name; }

std::string CategoryNamesFile(std::string_view appDir, const Site& site) {
  return SiteFolder(appDir, site) + "/fenlei.ml";
}

std::string CategoryAddressesFile(std::string_view appDir, const Site& site) {
  return SiteFolder(appDir, site) + "/fenlei.ml.list";
}

namespace {

// The longest category part of a file name, in bytes as the file system stores
// them (UTF-8): room is left within a name's 255 bytes for ".ml.list" and the
// temporary's ".tmp.PID.N.old" of an atomic write.
constexpr size_t kLongestStem = 180;

std::string Hex64(std::string_view bytes) {
  unsigned long long h = 1469598103934665603ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 0xF];
  return out;
}

// The part of a category's file names before ".ml": the name made safe, kept
// apart from the category files (a category "fenlei" would otherwise write its
// books over fenlei.ml: "fenlei" and "fenlei_", "fenlei__", … each gain one
// "_"), and, when longer than kLongestStem, cut at a character and followed by
// a hash of the whole name, so that a file for it can be written at all.
std::string CategoryStem(std::string_view category) {
  std::string stem = SafeComponent(category);
  if (stem.rfind("fenlei", 0) == 0 && stem.find_first_not_of('_', 6) == std::string::npos) stem += '_';
  size_t utf8 = 0, keep = 0;
  ForEachGbkCharacter(stem, [&](size_t at, size_t length, char32_t cp) {
    utf8 += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
    if (utf8 <= kLongestStem - 17) keep = at + length;
  });
  if (utf8 <= kLongestStem) return stem;
  return stem.substr(0, keep) + "_" + Hex64(category);
}

}  // namespace

std::string BookNamesFile(std::string_view appDir, const Site& site, std::string_view category) {
  return SiteFolder(appDir, site) + "/" + CategoryStem(category) + ".ml";
}

std::string BookAddressesFile(std::string_view appDir, const Site& site, std::string_view category) {
  return BookNamesFile(appDir, site, category) + ".list";
}

std::optional<ListPair> LoadCategoryFiles(std::string_view appDir, const Site& site) {
  if (site.categoryAddressFile) return LoadPair(CategoryNamesFile(appDir, site), CategoryAddressesFile(appDir, site));
  auto names = LoadLines(CategoryNamesFile(appDir, site));
  if (!names) return std::nullopt;
  return ListPair{std::move(*names), {}};
}

bool SaveCategoryFiles(std::string_view appDir, const Site& site, const ListPair& categories) {
  if (site.categoryAddressFile)
    return SavePair(CategoryNamesFile(appDir, site), CategoryAddressesFile(appDir, site), categories);
  return SaveLines(CategoryNamesFile(appDir, site), categories.names);
}

BookFiles LoadBookFiles(std::string_view appDir, const Site& site, std::string_view category, ListPair& books) {
  books = {};
  // Read as a set: a write of the pair that a kill cut short is completed first.
  LoadedFiles loaded = LoadFileSet({BookNamesFile(appDir, site, category), BookAddressesFile(appDir, site, category)});
  if (!loaded) return loaded.problem == ReadProblem::Missing && loaded.failed == 0 ? BookFiles::Missing : BookFiles::Error;
  books = {std::move(loaded.files[0]), std::move(loaded.files[1])};
  return BookFiles::Loaded;
}

bool SaveBookFiles(std::string_view appDir, const Site& site, std::string_view category, const ListPair& books) {
  return SavePair(BookNamesFile(appDir, site, category), BookAddressesFile(appDir, site, category), books);
}

int RemoveStaleTemporaries(const Folders& folders) {
  // download\ holds the one-file exports; an export folder is swept when it is exported to again.
  std::vector<std::string> places = {folders.appDir, folders.setDir, folders.seeDir, folders.appDir + "tmp",
                                     folders.appDir + "download"};
  for (const Site& site : Sites()) {
    places.push_back(SiteFolder(folders.appDir, site));
    places.push_back(folders.seeDir + site.name);
  }
  int removed = 0;
  for (const std::string& place : places) removed += RemoveStaleTemporaries(RealPath(place));
  return removed;
}

}  // namespace qb
