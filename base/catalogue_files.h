// The catalogue stored beside the program: per site a folder AppDir + site name
// with the category pair fenlei.ml / fenlei.ml.list and, per category C, the
// book pair C.ml / C.ml.list. A category name comes from a web site, so it goes
// through SafeComponent before it becomes a file name, and is kept apart from
// fenlei and short enough for a file name (BookNamesFile).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/textfile.h"

namespace qb {

struct Folders;
struct Site;

std::string SiteFolder(std::string_view appDir, const Site& site);
std::string CategoryNamesFile(std::string_view appDir, const Site& site);
std::string CategoryAddressesFile(std::string_view appDir, const Site& site);
std::string BookNamesFile(std::string_view appDir, const Site& site, std::string_view category);
std::string BookAddressesFile(std::string_view appDir, const Site& site, std::string_view category);

// The category pair; nullopt when fenlei.ml (or, where the site keeps one,
// fenlei.ml.list) cannot be read. A site without an address file gets no addresses.
std::optional<ListPair> LoadCategoryFiles(std::string_view appDir, const Site& site);
// Writes fenlei.ml and, where the site keeps one, fenlei.ml.list.
[[nodiscard]] bool SaveCategoryFiles(std::string_view appDir, const Site& site, const ListPair& categories);

enum class BookFiles { Loaded, Missing, Error };
// Loads a category's book pair: Missing (and an empty pair) when C.ml does not
// exist yet; Error when C.ml exists but it or C.ml.list cannot be read.
BookFiles LoadBookFiles(std::string_view appDir, const Site& site, std::string_view category, ListPair& books);
[[nodiscard]] bool SaveBookFiles(std::string_view appDir, const Site& site, std::string_view category,
                                 const ListPair& books);
// The same from the two files' whole contents (each line followed by CR LF).
[[nodiscard]] bool SaveBookFileBytes(std::string_view appDir, const Site& site, std::string_view category,
                                     std::string_view names, std::string_view addresses);

// What an earlier run killed in the middle of a write left in the program's
// folders (AppDir, SetDir, SeeDir and its site folders, the site folders,
// AppDir + "tmp" and "download"): a write of files that belong together is
// completed from its journal, and the temporary files go; gives how many went.
int RemoveStaleTemporaries(const Folders& folders);

}  // namespace qb
