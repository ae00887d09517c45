#include "harvest/categories.h"

#include <algorithm>
#include <exception>

#include "base/catalogue_files.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace {

// The stage: its leading entries, its page through the shared step, its cut.
bool RunCategoriesStage(HarvestContext& ctx, const Site& site, ListPair& categories) {
  const CategoriesStage& stage = site.driver->categories;
  const Settings& settings = ctx.settings();
  const std::optional<PageRequest> request = stage.request(settings);
  if (!request) return false;
  if (stage.lead) stage.lead(settings, categories);
  StagePage page;
  if (!TryFetchStagePage(ctx, site, *request, page)) return false;
  return stage.cut(page, settings, categories);
}

}  // namespace

bool HarvestCategories(HarvestContext& ctx, const Site& site, ListPair& categories) {
  if (!site.driver->categories.cut) return false;
  try {
    const ListPair before = categories;
    if (!RunCategoriesStage(ctx, site, categories)) return false;
    // A page that gives no names (an empty page, say) is no category list:
    // nothing is kept, so that the next choice of the site tries again.
    if (std::all_of(categories.names.begin(), categories.names.end(), [](const std::string& n) { return n.empty(); })) {
      categories = before;
      return false;
    }
    for (std::string& name : categories.names) MakeOneLine(name);
    for (std::string& address : categories.addresses) MakeOneLine(address);
    return true;
  } catch (const std::exception&) {
    // An error while cutting ends the command silently; what was appended stays.
    return false;
  }
}

CategoriesEnd HarvestAndSaveCategories(HarvestContext& ctx, const Site& site, ListPair& categories) {
  if (!HarvestCategories(ctx, site, categories)) return CategoriesEnd::NotFetched;
  return SaveCategoryFiles(ctx.appDir(), site, categories) ? CategoriesEnd::Saved : CategoriesEnd::WriteFailed;
}

}  // namespace qb
