// Category harvesting: a site's categories cut from its category page, for a
// site that has no local category list yet.
#pragma once

#include "base/textfile.h"

namespace qb {

class HarvestContext;
struct Site;

// Fetches the site's category page through ctx and appends its categories to
// `categories` (names and addresses), as the window's lists are filled after
// the site's folder was prepared and the lists emptied:
//   多玩: first "所有分类" with SiteBase + "/include/finish/all_1.html", appended
//         before the fetch, so it stays when the fetch fails; then that page's
//         categories (CutDuowanCategories).
//   小说阅读网: the eleven categories of SiteBase + "/ch/all/all.html" (CutYueduCategories).
//   飞库: the three groups of SiteBase + "/Book/ShowBookOver.aspx" (CutFeikuCategories).
//   A site without a category page (言情小说吧): nothing is appended and false
//   returned (the caller asks whether to harvest the whole book list instead).
// True when the common ending is to run: write fenlei.ml and fenlei.ml.list,
// select the first line, show its books. False when the fetch failed (or an
// error ended the cut; what was appended stays): nothing is to be written.
// Writes no file itself.
bool HarvestCategories(HarvestContext& ctx, const Site& site, ListPair& categories);

enum class CategoriesEnd {
  Saved,        // harvested and written
  NotFetched,   // the page did not arrive (or the cut failed): nothing written
  WriteFailed,  // harvested, but the files could not be written
};
// HarvestCategories, then the category files when it succeeded: what the
// catalogue window and quillbay-cli both do for a site without a local list.
CategoriesEnd HarvestAndSaveCategories(HarvestContext& ctx, const Site& site, ListPair& categories);

}  // namespace qb
