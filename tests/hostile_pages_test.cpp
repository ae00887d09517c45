// Harvests against pages a hostile or broken site could send, served from
// memory through a harvest context: names with line breaks or bytes that are
// no character, first list pages that fail or hold no list, empty category
// pages. What the catalogue already holds must never be lost.
#include <gtest/gtest.h>

#include <map>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/categories.h"
#include "harvest/harvest.h"
#include "support/page_shapes.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The bytes every cutter skips before its first marker.
const std::string kHead = "<html><head><title>" + std::string(120, '-') + "</title></head><body>";

// Pages by address (GBK bodies); an address without a page fails as HTTP 500 does.
class PagesContext final : public HarvestContext {
 public:
  PagesContext(std::map<std::string, std::string> pages, std::string appDir)
      : pages_(std::move(pages)), appDir_(std::move(appDir)) {
    settings_.site1Base = "http://duowan.test";
    settings_.site2Base = "http://yuedu.test";
    settings_.site3Base = "http://yanqing.test";
    settings_.site4Base = "http://feiku.test";
  }
  void FetchPage(const std::string& url, std::string& page) override {
    const auto it = pages_.find(url);
    if (it == pages_.end()) throw FetchError(url + ": HTTP error 500");
    if (!it->second.empty()) page = it->second;
  }
  void FetchRaw(const std::string& url, std::string& body) override { FetchPage(url, body); }
  bool SaveUrlToFile(const std::string&, const std::string&) override { return false; }
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int) override {}
  bool Stopped() const override { return false; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }

 private:
  std::map<std::string, std::string> pages_;
  Settings settings_ = DefaultSettings();
  std::string appDir_;
};

class HostilePagesTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& utf8) const {
    return test::ReadFile(dir.path() / fs::path(reinterpret_cast<const char8_t*>(utf8.c_str())));
  }
  size_t LineCount(const std::string& utf8) const {
    const std::string bytes = Read(utf8);
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  }
  test::TempDir dir;
};

// ---- names cut from a page become one line each

TEST_F(HostilePagesTest, LineBreaksInsideNamesKeepThePairInStep) {
  using namespace std::string_literals;
  const std::string page =
      kHead + Gbk(test::WithShapes("<div @feiku.kCategories@><ul>"
                  "<li><a href=\"/Book/LN/12.html\">玄\r\n幻</a> <a href=\"/Book/LN/13\n.html\">武\0侠</a></li>"
                  "<li><a href=\"/Book/LN/14.html\">都市\r</a></li></ul><ul></ul><ul></ul></div>"s));
  PagesContext ctx({{"http://feiku.test/Book/ShowBookOver.aspx", page}}, dir.gbk());
  const Site& feiku = *SiteByCode(4);
  ASSERT_TRUE(EnsureFolder(SiteFolder(dir.gbk(), feiku)));
  ListPair categories;
  ASSERT_EQ(HarvestAndSaveCategories(ctx, feiku, categories), CategoriesEnd::Saved);
  EXPECT_EQ(categories.names, (Lines{Gbk("网络原创-玄  幻"), Gbk("网络原创-武 侠"), Gbk("网络原创-都市 ")}));
  EXPECT_EQ(categories.addresses, (Lines{"12", "13 ", "14"}));
  EXPECT_EQ(LineCount("飞库/fenlei.ml"), 3u);
  EXPECT_EQ(LineCount("飞库/fenlei.ml.list"), 3u);
}

// A lead byte whose pair is no character, then "\\": decoded, the backslash
// would stand alone and lead into a sub-folder. The name's file stays in its folder.
TEST_F(HostilePagesTest, BackslashAfterALeadByteStaysInTheSiteFolder) {
  const Site& feiku = *SiteByCode(4);
  const std::string category = "a\xA1\\b";
  ASSERT_TRUE(EnsureFolder(SiteFolder(dir.gbk(), feiku)));
  ASSERT_TRUE(SaveBookFiles(dir.gbk(), feiku, category, {{"x"}, {"1"}}));
  EXPECT_EQ(test::FilesBelow(dir.path()), (Lines{"飞库/a__b.ml", "飞库/a__b.ml.list"}));
}

// ---- a category page that gives no names

TEST_F(HostilePagesTest, EmptyCategoryPageStoresNothing) {
  for (const std::string& page : {std::string(), kHead + "</body></html>"}) {
    SCOPED_TRACE(page.size());
    PagesContext ctx({{"http://yuedu.test/ch/all/all.html", page}}, dir.gbk());
    ListPair categories;
    EXPECT_EQ(HarvestAndSaveCategories(ctx, *SiteByCode(2), categories), CategoriesEnd::NotFetched);
    EXPECT_TRUE(categories.names.empty());
    EXPECT_TRUE(test::FilesBelow(dir.path()).empty());
  }
}

// ---- the first list page of a site whose update replaces the stored list

struct FirstPageCase {
  const char* name;
  int site;
  const char* category;                  // the list the update replaces
  const char* address;                   // its address (飞库: the class number)
  std::optional<std::string> firstPage;  // nullopt: the fetch fails
};
void PrintTo(const FirstPageCase& c, std::ostream* os) { *os << c.name; }

class FirstPageTest : public HostilePagesTest, public ::testing::WithParamInterface<FirstPageCase> {};

TEST_P(FirstPageTest, KeepsEveryStoredFile) {
  const FirstPageCase& c = GetParam();
  const Site& site = *SiteByCode(c.site);
  const std::string url =
      c.site == 3 ? "http://yanqing.test/list.php?page=1"
                  : std::string("http://feiku.test/Book/ShowBookList.aspx?nclassid=") + c.address + "&page=1";
  std::map<std::string, std::string> pages;
  if (c.firstPage) pages[url] = Gbk(*c.firstPage);
  PagesContext ctx(pages, dir.gbk());

  ASSERT_TRUE(EnsureFolder(SiteFolder(dir.gbk(), site)));
  const ListPair stored{{Gbk("《旧书一》"), Gbk("《旧书二》")}, {"1", "2"}};
  ListPair categories{{Gbk(c.category)}, {}};
  if (site.categoryAddressFile) categories.addresses = {c.address};
  ASSERT_TRUE(SaveCategoryFiles(dir.gbk(), site, categories));
  ASSERT_TRUE(SaveBookFiles(dir.gbk(), site, Gbk(c.category), stored));
  const std::vector<std::string> before = test::FilesBelow(dir.path());
  const std::string fenlei = Read(GbkToUtf8(site.name) + "/fenlei.ml");
  const std::string books = Read(GbkToUtf8(site.name) + "/" + c.category + ".ml");

  ListPair shown = stored;
  const BookListResult result = UpdateBookList(ctx, site, Gbk(c.category), c.address, shown, categories);
  EXPECT_EQ(result.end, BookListEnd::NothingFound);
  EXPECT_EQ(shown.names, stored.names);  // the lists stay as they were
  EXPECT_EQ(categories.names, Lines{Gbk(c.category)});
  EXPECT_EQ(test::FilesBelow(dir.path()), before);
  EXPECT_EQ(Read(GbkToUtf8(site.name) + "/fenlei.ml"), fenlei);
  EXPECT_EQ(Read(GbkToUtf8(site.name) + "/" + c.category + ".ml"), books);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, FirstPageTest,
    ::testing::Values(FirstPageCase{"YanqingServerError", 3, "5000", "main", std::nullopt},
                      FirstPageCase{"YanqingWithoutRowMarker", 3, "5000", "main",
                                    kHead + test::WithShapes("<tr bgcolor=#fff><td>@yanqing.kPager@</td></tr></body>")},
                      FirstPageCase{"YanqingEmptyBody", 3, "5000", "main", std::string()},
                      FirstPageCase{"FeikuServerError", 4, "网络原创-玄幻", "12", std::nullopt},
                      FirstPageCase{"FeikuWithoutList", 4, "网络原创-玄幻", "12", kHead + "<p>维护中</p></body>"},
                      FirstPageCase{"FeikuEmptyList", 4, "网络原创-玄幻", "12",
                                    kHead + test::WithShapes("@feiku.kListText@</div><font>共 0 @feiku.kPagerCount@ 1/1</font> <b>1</b>")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
