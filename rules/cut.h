// The cutters of a rule site: pure functions from (rule, page bytes, page
// address) to entries, one per stage, and the requests each stage makes.
// Nothing here fetches: a caller fetches what a Request says, hands the
// answer to the stage's cutter, and follows the next-page addresses it gives
// (PageTrail keeps such a walk finite). Every text handed out is GB18030
// (GBK's bytes for every character GBK has); addresses are absolute http or
// https addresses. A cut that cannot be made gives an error naming the field
// ("chapter.content: regex: …") and no entries.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/page.h"
#include "rules/rule.h"

namespace qb::rules {

// One page as fetched.
struct PageInput {
  std::string_view bytes;
  std::string_view address;      // the address it was fetched from (after redirects)
  std::string_view contentType;  // the Content-Type header, "" when none
};

// What to fetch for a stage.
struct Request {
  std::string address;
  bool post = false;
  std::string body;         // POST: the form body
  std::string contentType;  // POST: "application/x-www-form-urlencoded"
  std::vector<std::pair<std::string, std::string>> headers;  // the site's headers
  bool operator==(const Request&) const = default;
};

template <class T>
struct CutResult {
  T value{};
  std::string error;  // "field: what went wrong"; empty when the cut was made
  bool ok() const { return error.empty(); }
};

struct Link {
  std::string name, address;
  bool operator==(const Link&) const = default;
};

struct BookEntry {
  std::string name, author, address, latest;
  bool operator==(const BookEntry&) const = default;
};

struct BookListPage {
  std::vector<BookEntry> books;
  std::string nextPage;  // the next page's address by the nextPage link; "" when none
  int lastPage = 0;      // the number of the last page by lastPage; 0 when not known
};

struct BookInfo {
  std::string name, intro, author, cover;
  std::string contents;  // the contents page: the book page itself unless the rule points elsewhere
};

struct ContentsEntry {
  std::string name;
  std::string address;  // empty for a volume heading
  bool volume = false;
  bool operator==(const ContentsEntry&) const = default;
};

struct ContentsPage {
  std::vector<ContentsEntry> entries;
  std::string nextPage;
};

struct ChapterPage {
  std::string title;                 // "" when the rule has no title selector
  std::vector<Paragraph> paragraphs;  // each text paragraph begins with two U+3000
  std::string nextPage;              // the chapter's next page, "" when it ends here
};

// GET of an address with the site's headers.
Request GetRequest(const Rule& rule, std::string address);

// Categories.
std::optional<Request> CategoriesRequest(const Rule& rule);
CutResult<std::vector<Link>> CutCategories(const Rule& rule, const PageInput& page);

// A category's book list. Page 1 is the category's own address; page n > 1
// comes from the rule's page template (nullopt when it has none, or when
// pageFrom does not match the first address).
std::optional<std::string> BookListPageAddress(const Rule& rule, std::string_view firstAddress, int page);
CutResult<BookListPage> CutBookList(const Rule& rule, const PageInput& page);

// Search: `key` is the search word in GB18030 (or GBK); it is encoded in the
// site's charset and percent-encoded into {key}.
std::optional<Request> SearchRequest(const Rule& rule, std::string_view key, int page = 1);
CutResult<BookListPage> CutSearch(const Rule& rule, const PageInput& page);

// The book page.
CutResult<BookInfo> CutBook(const Rule& rule, const PageInput& page);

// The contents: one page of it. FinishContents takes the entries of all its
// pages in order: a newest-first list is turned round (volumes and the
// chapters in each), and a chapter address met again is left out.
// A UTF-8 or GBK page is cut in one pass over its markup where the selectors allow
// (row_scan.h), else through its tree; both give the same entries. `way`
// picks one of the two (the tests compare them): Scan gives the error "the
// scan gave up" where the scan does not take the page.
enum class CutWay { Any, Tree, Scan };
CutResult<ContentsPage> CutContents(const Rule& rule, const PageInput& page, CutWay way = CutWay::Any);
std::vector<ContentsEntry> FinishContents(const Rule& rule, std::vector<ContentsEntry> entries);

// CutContents in two steps, for a walk that asks for the next page in
// between: `head` tells at once whether the page cuts and its next page;
// where `rest` is set, `head` holds no entries and `rest` appends them, as
// CutContents gives them, and cannot fail. `rest` is set only where the
// one-pass scan takes the page and the rule has no title replacements (which
// may fail); otherwise `head` is CutContents whole. `page.bytes` must stay
// as they are until `rest` has run.
struct ContentsCutInTwo {
  CutResult<ContentsPage> head;
  std::function<void(std::vector<ContentsEntry>& entries)> rest;
};
ContentsCutInTwo CutContentsInTwo(const Rule& rule, const PageInput& page);

// One page of a chapter. `chapterAddress` is the chapter's first page: the
// next-page link is given only while it stays in the chapter (its text
// matches nextPageText, or without one, its address differs from the
// chapter's only by a page number such as "_2" or by its query).
// A UTF-8 page is cut in one pass where the selectors allow, as CutContents.
CutResult<ChapterPage> CutChapter(const Rule& rule, const PageInput& page, std::string_view chapterAddress,
                                  CutWay way = CutWay::Any);
// The next page's paragraphs after the ones so far; the title stays.
void AppendChapterPage(ChapterPage& whole, ChapterPage next);
// The chapter as the reader's page takes it (GB18030): paragraphs ended by
// "<br>", pictures as <img src='…'>, "&", "<" and ">" in the text escaped.
std::string ChapterHtml(const std::vector<Paragraph>& paragraphs);

// Why an answer is a block page ("status 503", "phrase …"), nullopt if not.
std::optional<std::string> BlockReason(const Rule& rule, int status, const PageInput& page);

// The pages of one walk (a paged list, a split chapter): admits each address
// once and at most `cap` of them, so that a loop of links or an endless list
// ends.
class PageTrail final {
 public:
  explicit PageTrail(int cap) : cap_(cap) {}
  bool Admit(std::string_view address);

 private:
  int cap_;
  std::set<std::string, std::less<>> seen_;
};

// A name from a page made fit to show and store: control and zero-width
// characters taken out, blanks (and no-break and ideographic spaces) made one
// space, trimmed, cut to kMaxFieldBytes. UTF-8 in and out.
std::string CleanName(std::string_view utf8);

}  // namespace qb::rules
