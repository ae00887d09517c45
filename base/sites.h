// The four novel sites the program knows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

// The worker mode that asks for a book-list update instead of a chapter list.
constexpr int kBookListMode = 9;

struct Site {
  int code = 0;                      // SiteCode: 1..4, also the chapter-list worker mode
  std::string name;                  // display name (GBK): the identity of the site and its folder name
  std::string menuItem;              // the "网站" menu item that picks the site
  std::string caption;               // that item's caption (GBK); its Tag is `code`
  bool utf8Pages = false;            // pages arrive in UTF-8 and are decoded before cutting
  bool categoryAddressFile = false;  // the site keeps fenlei.ml.list beside fenlei.ml
};

// In SiteCode order: 多玩, 小说阅读网, 言情小说吧, 飞库.
const std::vector<Site>& Sites();

// Byte-exact lookup by display name; nullptr for an unknown name.
const Site* SiteByName(std::string_view gbkName);
// nullptr outside 1..4.
const Site* SiteByCode(int code);
// A display name or a code, as typed on the command line (UTF-8).
const Site* SiteByArgument(std::string_view utf8);

// The order of the sites in the "网站" menu.
std::vector<const Site*> SiteMenuOrder();

}  // namespace qb
