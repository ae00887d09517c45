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
  // A rule site's results also give each book's own name and author, beside
  // `results` (whose names are the catalogue lines "《name》author"); empty
  // for a site that gives only the lines.
  Lines bookNames, authors;
  // A rule site's latest chapter of each book, where its search gives one
  // (else empty or shorter than `results`).
  Lines latest;
};

}  // namespace qb
