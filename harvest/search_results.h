// What a site's search page gives: the books found for a keyword. A low header
// of plain values, shared by the site that searches (duowan.h), the search
// step (search.h) and the windows and the command line that show the results.
#pragma once

#include "base/textfile.h"

namespace qb {

struct SearchResults {
  bool keywordMarker = false;  // the page holds "关键字是："; without it nothing is cut
  bool noneFound = false;      // the marker but no entry after it: the caller shows "没找到"
  ListPair results;            // names (tags removed) and book addresses
};

}  // namespace qb
