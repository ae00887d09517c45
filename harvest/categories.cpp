#include "harvest/categories.h"

#include <exception>
#include <string>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/harvest.h"
#include "harvest/yuedu.h"

namespace qb {
namespace {

// False when the page did not arrive.
bool Fetch(HarvestContext& ctx, const std::string& url, std::string& page) {
  try {
    ctx.FetchPage(url, page);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool HarvestCategories(HarvestContext& ctx, const Site& site, ListPair& categories) {
  const Settings& settings = ctx.settings();
  const std::string& base = settings.SiteBase(site.code);
  std::string page;
  try {
    switch (site.code) {
      case 1: {
        const std::string url = DuowanCategoriesUrl(settings);
        categories.names.push_back(Gbk("所有分类"));
        categories.addresses.push_back(url);
        if (!Fetch(ctx, url, page)) return false;
        CutDuowanCategories(page, base, categories);
        return true;
      }
      case 2:
        if (!Fetch(ctx, YueduCategoriesUrl(settings), page)) return false;
        CutYueduCategories(page, base, categories);
        return true;
      case 4:
        if (!Fetch(ctx, FeikuCategoriesUrl(settings), page)) return false;
        CutFeikuCategories(page, categories);
        return true;
      default:
        return false;
    }
  } catch (const std::exception&) {
    // An error while cutting ends the command silently; what was appended stays.
    return false;
  }
}

}  // namespace qb
