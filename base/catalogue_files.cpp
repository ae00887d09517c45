#include "base/catalogue_files.h"

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"

namespace qb {

// appDir must end in a separator, because the site name is appended directly.
std::string SiteFolder(std::string_view appDir, const Site& site) { return std::string(appDir) + site.name; }

std::string CategoryNamesFile(std::string_view appDir, const Site& site) {
  return SiteFolder(appDir, site) + "/fenlei.ml";
}

std::string CategoryAddressesFile(std::string_view appDir, const Site& site) {
  return SiteFolder(appDir, site) + "/fenlei.ml.list";
}

namespace {

// The part of a category's file names before ".ml": the name made safe, kept
// apart from the category files (a category "fenlei" would otherwise write its
// books over fenlei.ml: "fenlei" and "fenlei_", "fenlei__", … each gain one
// "_"), and, when longer than kLongestStem, cut at a character and followed by
// a hash of the whole name, so that a file for it can be written at all.
std::string CategoryStem(std::string_view category) {
  std::string stem = SafeComponent(category);
  if (stem.rfind("fenlei", 0) == 0 && stem.find_first_not_of('_', 6) == std::string::npos) stem += '_';
  return FittedStem(stem, category);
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
  // Without an address file any addresses in `categories` are not stored, and loading gives an
  // empty list for them.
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

bool SaveBookFileBytes(std::string_view appDir, const Site& site, std::string_view category, std::string_view names,
                       std::string_view addresses) {
  return SaveFileSetBytes({BookNamesFile(appDir, site, category), BookAddressesFile(appDir, site, category)},
                          {names, addresses});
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
  // Not a recursion: this calls the overload that sweeps one folder, given its real path.
  for (const std::string& place : places) removed += RemoveStaleTemporaries(RealPath(place));
  return removed;
}

}  // namespace qb
