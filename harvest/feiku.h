// The 飞库 site: pages are cut as received (GBK).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/textfile.h"

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/book/" + the part of the address
// after its last "/" (all of it when it has none) + "/Index.html".
std::string FeikuIntroUrl(const Settings& settings, std::string_view address);
// From offset 100, the text between "<div id=\"CrbsSum\">" and "</div>", tags
// and every "&nbsp;" removed.
std::string CutFeikuIntro(std::string_view page);

// Page n of a category's book list: SiteBase + "/Book/ShowBookList.aspx?nclassid="
// + the category's class number + "&page=" + n.
std::string FeikuBookListPageUrl(const Settings& settings, std::string_view classNumber, int n);

struct FeikuBookListPage {
  bool listFound = false;       // the block "<div id=\"CrListText\">" … "</div>" is on the page
  ListPair books;               // book lines and addresses, in page order
  std::optional<int> lastPage;  // the pager's last page; nullopt when it cannot be read
};
// One "<ul>" per book inside the list block; the line is "状态:【status】更新时间：
// 【time】书名：『name』作者：【author】最新：【latest】".
FeikuBookListPage CutFeikuBookListPage(std::string_view page);

// Category harvesting and the chapter list (mode 4).
struct ChapterListCut;

// The category page: SiteBase + "/Book/ShowBookOver.aspx".
std::string FeikuCategoriesUrl(const Settings& settings);
// Appends the categories of the three groups after "id=\"sub2\"" (searched from
// offset 100), named with the prefixes "网络原创-", "经典文学-", "生活科教-": in
// each group, up to its "</ul>", every "<li>" holds two links, each giving the
// address between "/Book/LN/" and ".html" (without a leading "/") and the name
// between ">" and "</a>". A link whose address ends past the group's "</ul>" is
// not added and ends its "<li>"; one that cannot be cut whole ends the group.
void CutFeikuCategories(std::string_view page, ListPair& categories);

// A book's contents page: SiteBase + "/" + address + "/List.shtm".
std::string FeikuChapterListUrl(const Settings& settings, std::string_view address);
// The contents page: from the list marker kContentsList (shapes/feiku_shape.h,
// as the markers named below are; searched from offset 100) to just past the
// last end marker kContentsEnd after it, every
// "<li><a" gives the address feikuBase + "/" + bookAddress + "/" + the cut
// between "href=\"" and ".shtm" + ".shtm" and the title between "\">" and
// "</a>". An entry without its title ends the list and is not added, so the
// lists stay in step. A page without the end marker gives nothing and leaves
// the bar alone (moveBar false).
ChapterListCut CutFeikuChapters(std::string_view page, std::string_view feikuBase, std::string_view bookAddress);

// The reader's page of a contents entry.
struct ChapterText;

// The host of a base address: between "://" and the next "/" (port included).
std::string_view FeikuHost(std::string_view feikuBase);

// A chapter page, which the filter always acts on. A page that holds
// kPictureBlock comes in blocks: from the first one after offset
// 100, each block gives the piece between kPictureBody and
// "</div>", with `feikuBase` put right after the piece's first "src=\"" unless
// the piece names the site's host (a site-relative picture made absolute);
// the pieces are joined. A first block at or before offset 100, or a block
// whose piece does not end past the previous one (its "</div>" is missing),
// gives the failure text DecodeFailedText. Any other page gives the text
// between kChapterText and "</div>" from offset 100.
ChapterText CutFeikuChapterPage(std::string_view page, std::string_view feikuBase);

}  // namespace qb
