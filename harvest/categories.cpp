#include "harvest/categories.h"

#include <algorithm>
#include <exception>

#include "base/catalogue_files.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

bool HarvestCategories(HarvestContext& ctx, const Site& site, ListPair& categories) {
  if (!site.driver->harvestCategories) return false;
  try {
    const ListPair before = categories;
    if (!site.driver->harvestCategories(ctx, categories)) return false;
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
