// The 多玩 site: every page arrives in UTF-8 and is decoded to GBK before it is
// cut (FetchSitePage). Cutters take the decoded page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"
#include "harvest/search_results.h"

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/" + address + "index.html".
std::string DuowanIntroUrl(const Settings& settings, std::string_view address);
// The text between the first two "<br>" after "文章简介", when such a "<br>"
// stands before "<!-- end wzjj -->"; else "没有简介".
std::string CutDuowanIntro(std::string_view page);

// The keyword's UTF-8 bytes, each as "%XX" (upper-case hex), letters and digits too.
std::string PercentEncodeUtf8(std::string_view gbkKeyword);
// The search service address + "/search.jsp?searchstr=" + the encoded keyword.
std::string DuowanSearchUrl(const Settings& settings, std::string_view gbkKeyword);

SearchResults CutDuowanSearch(std::string_view page, std::string_view duowanBase);

// One page of a category's book list. Page n of the category whose first page
// is `categoryAddress` is that address up to its first "1.", then n and ".html".
std::string DuowanBookListPageUrl(std::string_view categoryAddress, int n);

struct DuowanBookListPage {
  ListPair books;  // book lines and book addresses, in page order
  // The page number of the pager's "下一页" link; nullopt when it cannot be read.
  std::optional<int> nextPage;
};
// The "<li>" entries after the first "booklist": the link target without as
// many leading bytes as `duowanBase` + "/" has and without its last 10
// ("index.html"), and the link text after "_blank>".
DuowanBookListPage CutDuowanBookListPage(std::string_view page, std::string_view duowanBase);

// Category harvesting and the chapter list (mode 1).
struct ChapterListCut;
struct LeanChapterListCut;

// The category page, also the address of the first category "所有分类":
// SiteBase + "/include/finish/all_1.html".
std::string DuowanCategoriesUrl(const Settings& settings);
// Appends the categories of the decoded category page: from "分类目录" (searched
// from offset 100) every "<li>" before the first "</ul>" after it gives the
// address duowanBase + "/include/finish/" + the cut between "href=\"" and "\""
// and the name between ">" and "<span>". An entry that cannot be cut whole ends
// the list and is not added.
void CutDuowanCategories(std::string_view page, std::string_view duowanBase, ListPair& categories);

// A book's contents page: SiteBase + "/" + address + "index.html".
std::string DuowanChapterListUrl(const Settings& settings, std::string_view address);
// The decoded contents page: every "<li>" from the list marker on and before
// the end marker (kContentsList, kContentsEnd of shapes/duowan_shape.h, as the
// markers named below are) gives the link target between "<a href=\"" and
// "\"" and the title between ">" and "</a>" (StripNbsp). The bar's maximum is
// the end marker's offset; its position follows each entry's "<li>".
ChapterListCut CutDuowanChapters(std::string_view page);
// The same cut from the page as it arrived, in UTF-8, in one walk: the
// markers are ASCII, so only the titles and addresses are converted, and the
// bar's numbers are the decoded page's offsets. Gives what CutDuowanChapters
// gives for DecodeUtf8Page(page), each entry made one line; a page that does
// not decode is cut as an empty page and marked undecodable.
LeanChapterListCut CutDuowanChaptersUtf8(std::string_view page);
// The same cut made in two parts, the walk stopped at the entry whose "<li>"
// stands at `at` and the rest cut from there (DuowanContentsCutter::Join);
// for any `at`, what CutDuowanChaptersUtf8 gives.
LeanChapterListCut CutDuowanChaptersInTwo(std::string_view page, size_t at);
// The same in pieces: the walk stopped at the first of `seams` (ascending),
// each piece from a seam cut up to the next, the last to the end, and all
// joined; for any seams, what CutDuowanChaptersUtf8 gives.
LeanChapterListCut CutDuowanChaptersInPieces(std::string_view page, const std::vector<size_t>& seams);

// That cut made while the page arrives: each Feed hands in the page so far
// (the bytes of the Feed before and more after them; the buffer may have
// moved), and Finish the whole page, which gives what CutDuowanChaptersUtf8
// gives for it however the page was split. An entry is cut as soon as its
// fields are in; one that begins before the end marker has come is taken on
// trust and dropped again when the page turns out to have none.
class DuowanContentsCutter final {
 public:
  // `expectedBytes`: the page's announced size (0: unknown), for reserving the list.
  explicit DuowanContentsCutter(size_t expectedBytes = 0);
  ~DuowanContentsCutter();
  DuowanContentsCutter(const DuowanContentsCutter&) = delete;
  DuowanContentsCutter& operator=(const DuowanContentsCutter&) = delete;

  void Feed(std::string_view pageSoFar);
  LeanChapterListCut Finish(std::string_view page);

  // Cutting in two. Asks the walk (from any thread, also while a Feed runs)
  // to stop at the entry whose "<li>" stands at `at`: it does when that is
  // the next entry it takes up, and goes on as asked nothing when it has
  // passed that place or comes to a later entry first. Finish then gives the
  // entries before that one, and Join adds the cut of the rest.
  void StopAtEntry(size_t at);
  // After Finish: whether the walk stopped at the entry asked for, and where.
  bool StoppedAtEntry() const;
  size_t stoppedAt() const;
  // Where a walk stopped, in the decoded page's numbers: the offset of the
  // entry it stopped at and of the entry before it.
  struct Seam {
    int gbk = 0;
    int previous = 0;
  };
  Seam seam() const;
  // The seam of a walk that began at seam `a` and stopped at its own `b`.
  static Seam Chain(Seam a, Seam b) { return {a.gbk + b.gbk, a.gbk + b.previous}; }
  // The cut of a walk that stopped at `seam` (its Finish) followed by the
  // cut of the page from that entry's "<li>" on (CutFromEntry, or a walk
  // begun there with FromEntry): what one walk over the whole page gives.
  static LeanChapterListCut Join(LeanChapterListCut first, Seam seam, LeanChapterListCut rest);
  LeanChapterListCut Join(LeanChapterListCut first, LeanChapterListCut rest) const;
  // The rest of a whole page from an entry's "<li>" on, cut as the walk
  // would cut it there, its numbers counted from that "<li>".
  static LeanChapterListCut CutFromEntry(std::string_view rest);
  // A walk that begins at an entry's "<li>" (its page the page from there
  // on), as CutFromEntry does; `end`, when not -1, the place of the first
  // end marker in that page, which is then not looked for.
  struct FromEntry {};
  DuowanContentsCutter(size_t expectedBytes, FromEntry, int end = -1);

 private:
  struct State;
  void Run(std::string_view page, bool whole);
  bool TakeEntriesOfShape(std::string_view page);
  std::unique_ptr<State> state_;
};

// The reader's page of a contents entry.
struct ChapterText;

// The decoded chapter page: after the first "</h1>" that follows the text
// marker kChapterText (searched from offset 100), up to the next
// "</div>" (pictures included). Without the marker (also for a page that did
// not arrive) the failure text ConnectFailedText. The filter acts on either.
ChapterText CutDuowanChapterPage(std::string_view page);
// The export's cut of the same page: after the first "</h1>" at or after the
// text marker (searched from offset 100; from the page's start when the
// marker is missing) up to the next "</div>". A missing marker is no failure:
// the text is what the cut gives, empty included.
ChapterText CutDuowanExportPage(std::string_view page);

}  // namespace qb
