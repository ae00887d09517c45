// A chapter split over several pages, followed by the shared chapter step for
// any site that declares the page after each (ChapterStage::nextPage): which
// pages are requested, in what order, and what the cut gets of them; the
// pages cached together; the pages of a UTF-8 site decoded each on its own.
// A small site of its own serves lines from memory: "text …" for a
// paragraph, "next ADDRESS" for the page after, "block" for a block page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapter_fetch.h"
#include "harvest/site_driver.h"
#include "support/memory_context.h"
#include "temp_dir.h"

namespace qb {
namespace {

using test::MemoryContext;
using test::TempDir;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string NextPage(const StagePage& page, const ChapterRequest&) {
  for (const std::string_view line : Lines(page.bytes))
    if (line.starts_with("next ")) return std::string(line.substr(5));
  return {};
}

// Each page as "[address]" and its paragraphs, each ended by ";".
ChapterText CutPages(std::string_view bytes, const ChapterRequest& entry, const Settings&) {
  std::string text;
  for (const ChapterPagePart& part : ChapterPages(bytes, entry.url)) {
    text += "[" + std::string(part.address) + "]";
    for (const std::string_view line : Lines(part.bytes))
      if (line.starts_with("text ")) text += std::string(line.substr(5)) + ";";
  }
  return {ChapterText::Kind::Text, text, true};
}

ChapterText Failed(const ChapterRequest&) { return {ChapterText::Kind::Failure, "failed", true}; }

std::optional<std::string> Blocked(const StagePage& page) {
  for (const std::string_view line : Lines(page.bytes))
    if (line == "block") return "a block page";
  return std::nullopt;
}

std::string At(const std::string& page) { return "http://paged.example/" + page; }

struct PagedSite {
  explicit PagedSite(int maxPages, PageEncoding encoding = PageEncoding::Gbk) {
    driver.chapterText = {.encoding = encoding, .cut = CutPages, .failed = Failed, .nextPage = NextPage,
                          .maxPages = maxPages};
    driver.blockReason = Blocked;
    site.code = 91;
    site.name = Gbk("分页章站");
    site.ownBase = "http://paged.example";
    site.driver = &driver;
  }
  SiteDriver driver;
  Site site;
};

Settings Plain(bool cache) {
  Settings s = DefaultSettings();
  s.fetchRetries = "0";
  s.chapterMinChars = "0";
  s.chapterBlockPhrases = "";
  s.cacheChapters = cache ? "on" : "off";
  return s;
}

ChapterFetch FetchFirst(MemoryContext& ctx, const PagedSite& paged) {
  return FetchChapter(ctx, paged.site, ChapterRequest{At("1.html"), 1, "t"}, paged.driver.chapterText,
                      {"book/1/", false, std::nullopt});
}

struct PagesCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pages;  // page (under At) and its lines
  int maxPages;
  std::vector<std::string> requested;  // pages, in order
  ChapterText::Kind kind;
  std::string text;  // what the cut made of them ("[page]" for At(page))
};
void PrintTo(const PagesCase& c, std::ostream* os) { *os << c.name; }

class ChapterPagesTest : public ::testing::TestWithParam<PagesCase> {};

TEST_P(ChapterPagesTest, TheStepFollowsTheNextPageWhileItStaysInTheChapter) {
  const PagesCase& c = GetParam();
  TempDir dir;
  PagedSite paged(c.maxPages);
  MemoryContext ctx{paged.site, Plain(false), dir.gbk()};
  for (const auto& [page, lines] : c.pages) ctx.pages[At(page)] = lines;
  const ChapterFetch got = FetchFirst(ctx, paged);
  std::vector<std::string> requested;
  for (const std::string& page : c.requested) requested.push_back(At(page));
  EXPECT_EQ(ctx.fetched, requested);
  EXPECT_EQ(got.text.kind, c.kind);
  std::string text = c.text;
  for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1))
    text.insert(at + 1, At(""));
  EXPECT_EQ(got.text.text, text);
}

INSTANTIATE_TEST_SUITE_P(
    Chapters, ChapterPagesTest,
    ::testing::Values(
        PagesCase{"OnePage", {{"1.html", "text A"}}, 50, {"1.html"}, ChapterText::Kind::Text, "[1.html]A;"},
        PagesCase{"TwoPages",
                  {{"1.html", "text A\nnext http://paged.example/1_2.html"}, {"1_2.html", "text B"}},
                  50,
                  {"1.html", "1_2.html"},
                  ChapterText::Kind::Text,
                  "[1.html]A;[1_2.html]B;"},
        PagesCase{"ALinkBackEndsThem",
                  {{"1.html", "text A\nnext http://paged.example/1_2.html"},
                   {"1_2.html", "text B\nnext http://paged.example/1.html"}},
                  50,
                  {"1.html", "1_2.html"},
                  ChapterText::Kind::Text,
                  "[1.html]A;[1_2.html]B;"},
        PagesCase{"AtMostMaxPagesInAll",
                  {{"1.html", "text A\nnext http://paged.example/1_2.html"},
                   {"1_2.html", "text B\nnext http://paged.example/1_3.html"},
                   {"1_3.html", "text C\nnext http://paged.example/1_4.html"},
                   {"1_4.html", "text D"}},
                  3,
                  {"1.html", "1_2.html", "1_3.html"},
                  ChapterText::Kind::Text,
                  "[1.html]A;[1_2.html]B;[1_3.html]C;"},
        PagesCase{"ALaterPageThatFailsEndsThemWithThePagesBefore",
                  {{"1.html", "text A\nnext http://paged.example/1_2.html"}},
                  50,
                  {"1.html", "1_2.html"},
                  ChapterText::Kind::Text,
                  "[1.html]A;"},
        PagesCase{"ABlockPageEndsThemAndIsLeftOut",
                  {{"1.html", "text A\nnext http://paged.example/1_2.html"},
                   {"1_2.html", "block\ntext X\nnext http://paged.example/1_3.html"},
                   {"1_3.html", "text C"}},
                  50,
                  {"1.html", "1_2.html"},
                  ChapterText::Kind::Text,
                  "[1.html]A;"},
        PagesCase{"AFirstPageThatFailsIsAFailedFetch", {}, 50, {"1.html"}, ChapterText::Kind::Failure, "failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pages are kept in the chapter cache together and served from it whole.
TEST(ChapterPagesCacheTest, ThePagesAreCachedTogether) {
  TempDir dir;
  PagedSite paged(50);
  MemoryContext ctx{paged.site, Plain(true), dir.gbk()};
  ctx.pages[At("1.html")] = "text A\nnext " + At("1_2.html");
  ctx.pages[At("1_2.html")] = "text B";
  const ChapterFetch first = FetchFirst(ctx, paged);
  ASSERT_EQ(ctx.fetched.size(), 2u);
  ctx.fetched.clear();
  const ChapterFetch cached = FetchFirst(ctx, paged);
  EXPECT_TRUE(cached.fromCache);
  EXPECT_TRUE(ctx.fetched.empty());
  EXPECT_EQ(cached.text.text, first.text.text);
  EXPECT_EQ(cached.text.text, "[" + At("1.html") + "]A;[" + At("1_2.html") + "]B;");
}

// A site whose pages come in UTF-8 gets each page decoded on its own, so
// that the cut still finds every page and its text.
TEST(ChapterPagesUtf8Test, EachPageIsDecodedOnItsOwn) {
  TempDir dir;
  PagedSite paged(50, PageEncoding::Utf8);
  MemoryContext ctx{paged.site, Plain(false), dir.gbk()};
  ctx.pages[At("1.html")] = "text 第一页的字\nnext " + At("1_2.html");
  ctx.pages[At("1_2.html")] = "text 第二页";
  const ChapterFetch got = FetchFirst(ctx, paged);
  EXPECT_EQ(got.text.text, "[" + At("1.html") + "]" + Gbk("第一页的字") + ";[" + At("1_2.html") + "]" +
                               Gbk("第二页") + ";");
}

}  // namespace
}  // namespace qb
