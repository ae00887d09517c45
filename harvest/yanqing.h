// The 言情小说吧 site: pages are cut as received (GBK); they are downloaded into
// a file and read back as text with every line break made CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/love/" + address + "/index.html".
std::string YanqingIntroUrl(const Settings& settings, std::string_view address);
// From offset 100, the text between "[书籍简介]" and "</table>", tags removed.
std::string CutYanqingIntro(std::string_view page);

// Page n of the site's whole book list: SiteBase + "/list.php?page=" + n.
std::string YanqingBookListPageUrl(const Settings& settings, int n);
// The books of a list page: every "<tr bgcolor" row after the header "点击数"
// that ends before the pager "[首页]" (a page without the pager has none). The
// book line is the title, "【" second link "】", "『" cell 1 "』", cell 2,
// "♂" cell 3 and "♀" cell 4, joined by three TABs (four after cell 2); the
// address is the book's number.
ListPair CutYanqingBookListPage(std::string_view page);
// Whether that cut has a book, found by cutting the first row only.
bool YanqingBookListPageHasBooks(std::string_view page);

// The same cut as the lines of the two book files, made at once: each book
// line and each address made one line (MakeOneLine) and followed by CR LF;
// nameEnds[i] and addressEnds[i] are the offsets past book i's CR LF.
struct YanqingBookLines {
  std::string names, addresses;
  std::vector<uint32_t> nameEnds, addressEnds;
  size_t size() const { return nameEnds.size(); }
};
YanqingBookLines CutYanqingBookLines(std::string_view page);

// The chapter list (mode 3).
struct ChapterListCut;

// A book's contents page: SiteBase + "/love/" + address + "/index.html".
std::string YanqingChapterListUrl(const Settings& settings, std::string_view address);
// A chapter title cleaned: every " ", "\"", ">", "class", "=" and "l14" removed,
// in this order, character-wise (no byte of a Chinese character is touched).
std::string CleanYanqingChapterTitle(std::string_view title);
// The contents page as read from its file (line breaks CR LF): after
// "[书籍简介]" (searched from offset 100), from the first "·" on, each link's
// address yanqingBase + "/love" + the cut between "/love" and ".html" + ".html"
// and its cleaned title between ">" and "</a>". A link that lies past the next
// "<!--" is skipped: one inside that comment moves the bounds on to the next
// comment, one after it leaves them. Where no "<!--" follows, every link is
// taken. The bar: maximum the offset of "</body>" after the heading, first
// advanced to the heading, then to each taken link's following "·", then to the
// maximum. Without the book's own first entry, which the harvest adds.
ChapterListCut CutYanqingChapters(std::string_view page, std::string_view yanqingBase);

// The reader's page of a contents entry.
struct ChapterText;

// The page of a contents entry as read from its file (line breaks CR LF),
// from offset 100: for a chapter the text between kChapterText
// (shapes/yanqing_shape.h) and the anchor of the site's forum, "<a href=\"http://" + `forumHost`, which
// the filter acts on; for the first entry (`bookEntry`, the book's contents
// page) the introduction between "[书籍简介]" and "</table>" with its tags
// removed, not filtered.
ChapterText CutYanqingChapterPage(std::string_view page, bool bookEntry, std::string_view forumHost);

}  // namespace qb
