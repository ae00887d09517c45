// Book introductions: fetching and cutting them per site, and their cache files
// SeeDir + site name + "\\" + key + ".txt".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

class HarvestContext;
struct Site;

// SeeDir + site name.
std::string IntroFolder(std::string_view seeDir, const Site& site);
// The cache file of a book. The key is the address as the catalogue stores it;
// where the site's driver says so (多玩, 飞库) every "/" becomes "_"; then it
// goes through SafeComponent.
std::string IntroFilePath(std::string_view seeDir, const Site& site, std::string_view address);

// The cache file's text for the hint: every line break made CR LF; nullopt when
// there is no such file.
std::optional<std::string> ReadIntroFile(std::string_view path);

// The site's introduction stage through the shared step: the introduction as
// cut (empty: none); the stage's failure text, or nullopt, for a page that
// did not arrive.
std::optional<std::string> FetchIntro(HarvestContext& ctx, const Site& site, std::string_view address);

// Fetches and cuts a book's introduction as the introduction thread does, and
// gives the finished text (the hint): an empty cut becomes "没有简介"; unless
// the site says otherwise (言情小说吧), every line is followed by an empty line.
// nullopt when the fetch failed on a site where that leaves file and hint alone
// (多玩, 小说阅读网). 言情小说吧 pages are downloaded into AppDir + "tmp\\" first.
std::optional<std::string> FetchIntroText(HarvestContext& ctx, const Site& site, std::string_view address);

// Writes the finished text to the cache file, lines ended by CR LF (creating
// the site's folder when missing).
[[nodiscard]] bool WriteIntroFile(std::string_view path, std::string_view text);

}  // namespace qb
