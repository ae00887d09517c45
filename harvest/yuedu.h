// The 小说阅读网 site: pages are cut as received (GBK).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/textfile.h"

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/partlist/" + address + "/".
std::string YueduIntroUrl(const Settings& settings, std::string_view address);
// After "书籍简介", the text between "</strong>" and "<br />"; empty when that
// cut runs past "<!--结束书的参数-->".
std::string CutYueduIntro(std::string_view page);

// One page of a category's book list: page 1 is the category's address itself,
// page n >= 2 SiteBase + "/ch/all/" + the category number (between the
// address's first "all/" and the ".html" after it) + "/" + n + ".html".
std::string YueduBookListPageUrl(const Settings& settings, std::string_view categoryAddress, int n);

struct YueduBookListPage {
  ListPair books;  // "《" + name + "》" and the book's number, in page order
  Lines intros;    // the introduction cut of each book (empty when none)
  // The number of pages as the pager gives it; nullopt when the last page's
  // number after "..." cannot be read.
  std::optional<int> pageCount;
};
// The books between the first "<ul>" (from offset 100) and the first "</ul>".
YueduBookListPage CutYueduBookListPage(std::string_view page);

// Category harvesting and the chapter list (mode 2).
struct ChapterListCut;

// The category page: SiteBase + "/ch/all/all.html".
std::string YueduCategoriesUrl(const Settings& settings);
// Appends the site's eleven categories, cut one after the other from "分类阅读"
// (searched from offset 100) on: each address is yueduBase + the cut between
// "<a href=\"" and "\""; the first ten names are cut between ">" and "<", the
// eleventh between "<strong>" and "</strong>". Always eleven entries, however
// the page reads (missing markers give empty or misplaced cuts).
void CutYueduCategories(std::string_view page, std::string_view yueduBase, ListPair& categories);

// A book's contents page: SiteBase + "/partlist/" + address + "/".
std::string YueduChapterListUrl(const Settings& settings, std::string_view address);
// The contents page from kContentsList (shapes/yuedu_shape.h; searched from
// offset 100) on: the link target of every "<li><a href=\"" and the title
// between ">" and "<" after it, also past kContentsEnd, which only bounds the
// bar (maximum: its offset + 1 − the offset of kContentsList). The list ends where no such link follows, and after an
// entry whose title is empty (that entry is kept). Without the book's own first
// entry, which the harvest adds.
ChapterListCut CutYueduChapters(std::string_view page);

// The reader's page of a contents entry.
struct ChapterText;

// The page of a contents entry as fetched (or TimedOutText when the fetch
// failed). A page that holds "超时" anywhere is given whole and unprocessed
// (a failure, not filtered). Otherwise, from offset 100: for a chapter the
// text between kChapterText (shapes/yuedu_shape.h) and "</div>", which the
// filter acts on; for the first entry (`bookEntry`, the book's contents page)
// the notice between kNoticeStart and kNoticeEnd, not filtered.
ChapterText CutYueduChapterPage(std::string_view page, bool bookEntry);

}  // namespace qb
