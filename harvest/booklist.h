// The book-list update of the fetch worker (mode 9): walks a category's list
// pages and updates its book list in place, then writes the category's book files.
#pragma once

#include <string>

#include "base/textfile.h"

namespace qb {

class HarvestContext;
struct Site;

// `books` is the category's list as loaded; `categories` the site's category
// pair, which only the 言情小说吧 update rewrites (its blocks "5000", "10000", …;
// the block in progress, whose files are written last, is its last line).
//
// 多玩 and 小说阅读网 add only the books above the list's first line (all of
// them when the list is empty); 飞库 replaces the list; 言情小说吧 walks the
// site's whole list in blocks of 5000 books, writing each block's files and
// fenlei.ml as it fills. A failed fetch ends the paging and what was found is
// written. An unreadable 多玩 pager throws std::runtime_error and nothing is
// written. After ctx.Stopped() it returns at once and writes nothing more.
void UpdateBookList(HarvestContext& ctx, const Site& site, const std::string& categoryName,
                    const std::string& categoryAddress, ListPair& books, ListPair& categories);

}  // namespace qb
