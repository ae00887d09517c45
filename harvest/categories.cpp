#include "harvest/categories.h"

#include <exception>

#include "base/catalogue_files.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

bool HarvestCategories(HarvestContext& ctx, const Site& site, ListPair& categories) {
  if (!site.driver->harvestCategories) return false;
  try {
    return site.driver->harvestCategories(ctx, categories);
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
