// The 多玩 serial search: the keyword's encoding, the search address and the
// cutting of the result page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/duowan.h"
#include "support/page_shapes.h"

namespace qb {
namespace {

struct EncodeCase {
  const char* name;
  const char* keyword;  // UTF-8; the function gets it in GBK
  const char* expected;
};

// GoogleTest finds this overload through the type's namespace and prints the name of a failing
// case instead of the bytes of the struct. It must stay in the same namespace as EncodeCase.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class PercentEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// The keyword comes in as GBK but is escaped as UTF-8, so 重 gives the three escapes %E9%87%8D and
// not the two of its GBK form. Letters and digits are escaped as well, and the hexadecimal digits
// are upper case.
TEST_P(PercentEncodeTest, EncodesEveryUtf8Byte) {
  EXPECT_EQ(PercentEncodeUtf8(Gbk(GetParam().keyword)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keywords, PercentEncodeTest,
                         ::testing::Values(EncodeCase{"Letters", "abc", "%61%62%63"},
                                           EncodeCase{"DigitsAndSigns", "0 +&%", "%30%20%2B%26%25"},
                                           EncodeCase{"Chinese", "重生", "%E9%87%8D%E7%94%9F"},
                                           EncodeCase{"FullWidthAndAscii", "第1卷：", "%E7%AC%AC%31%E5%8D%B7%EF%BC%9A"},
                                           EncodeCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DuowanSearchUrlTest, SearchServiceAndEncodedKeyword) {
  Settings settings;
  settings.site1Base = "http://book.example";
  settings.site1Search = "http://search.example";
  // The host comes from site1Search. The two settings are given different hosts so that using
  // site1Base by mistake would show.
  EXPECT_EQ(DuowanSearchUrl(settings, Gbk("重生")), "http://search.example/search.jsp?searchstr=%E9%87%8D%E7%94%9F");
}

// Without a slash at the end: Entry adds the slash itself, and the expected addresses start behind
// it.
constexpr std::string_view kBase = "http://book.example";

// A page head longer than the 100 bytes the search skips.
const std::string kHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
    "<title>search</title></head><body class=\"page\">\r\n";

// Builds an entry in the form the cutter accepts. The broken cases leave out one part each, such
// as index.html at the end of the address or the target attribute in front of the name.
std::string Entry(std::string_view address, std::string_view name) {
  return "<li><a href=\"" + std::string(kBase) + "/" + std::string(address) + "\" target=\"_blank\">" +
         std::string(name) + "</a></li>\r\n";
}

// The two flags tell three outcomes apart: no marker at all, a marker with no entry behind it
// (noneFound), and a marker with entries, even if none of them could be cut.
struct SearchCase {
  const char* name;
  std::string page;  // UTF-8
  bool keywordMarker;
  bool noneFound;
  std::vector<std::string> names;      // UTF-8
  std::vector<std::string> addresses;  // UTF-8
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class DuowanSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DuowanSearchTest, Cuts) {
  const SearchCase& c = GetParam();
  // The page is written as UTF-8 for reading and handed over in GBK. The results are GBK too,
  // which is why the expected strings are converted below before they are compared.
  const SearchResults found = CutDuowanSearch(Gbk(test::WithShapes(c.page)), kBase);
  EXPECT_EQ(found.keywordMarker, c.keywordMarker);
  EXPECT_EQ(found.noneFound, c.noneFound);
  std::vector<std::string> names, addresses;
  for (const auto& n : c.names) names.push_back(Gbk(n));
  for (const auto& a : c.addresses) addresses.push_back(Gbk(a));
  // Whole lists are compared, so order and count matter. Names and addresses belong together by
  // index, and an entry that is given up must be missing from both lists.
  EXPECT_EQ(found.results.names, names);
  EXPECT_EQ(found.results.addresses, addresses);
}

// The scan looks for the text between the @ signs, signs included. The keyword behind it is only
// there to make the page look real.
const std::string kMarker = "<p>@duowan.kSearchKeyword@重生</p><ul>\r\n";

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanSearchTest,
    ::testing::Values(
        SearchCase{"TwoEntries",
                   kHead + kMarker + Entry("abc/123/index.html", "重生<b>之路</b>") +
                       Entry("def/456/index.html", "重生之门") + "</ul>",
                   true,
                   false,
                   {"重生之路", "重生之门"},
                   {"abc/123/", "def/456/"}},
        SearchCase{"AddressWithoutEndEndsTheScan",
                   kHead + kMarker + Entry("abc/123/index.html", "甲") + Entry("def/456/", "乙") + "</ul>",
                   true,
                   false,
                   {"甲"},
                   {"abc/123/"}},
        SearchCase{"AddressOnAnotherHostEndsTheScan",
                   kHead + kMarker + Entry("abc/123/index.html", "甲") +
                       "<li><a href=\"http://other.example/x/index.html\" target=\"_blank\">乙</a></li></ul>",
                   true,
                   false,
                   {"甲"},
                   {"abc/123/"}},
        // The address was cut, but without a name the entry is dropped whole.
        SearchCase{"NameMissingEndsTheScan",
                   kHead + kMarker + Entry("abc/123/index.html", "甲") +
                       "<li><a href=\"http://book.example/def/456/index.html\">乙</a></li></ul>",
                   true,
                   false,
                   {"甲"},
                   {"abc/123/"}},
        // There was an entry, only a broken one: that is not "nothing found".
        SearchCase{"OnlyEntryBroken", kHead + kMarker + Entry("def/456/", "乙"), true, false, {}, {}},
        SearchCase{"MarkerWithoutEntries", kHead + kMarker + "<p>没有找到相关的文章</p>", true, true, {}, {}},
        SearchCase{"NoMarker", kHead + "<ul>\r\n" + Entry("abc/123/index.html", "甲") + "</ul>", false, false, {}, {}},
        SearchCase{"MarkerInTheFirstHundredBytesIsSkipped",
                   "@duowan.kSearchKeyword@" + kHead + Entry("abc/123/index.html", "甲"),
                   false,
                   false,
                   {},
                   {}},
        SearchCase{"EntriesBeforeTheMarkerAreSkipped",
                   kHead + Entry("old/1/index.html", "旧") + kMarker + Entry("abc/123/index.html", "新"),
                   true,
                   false,
                   {"新"},
                   {"abc/123/"}},
        // A link between the marker and the first "<li>" is not an entry.
        SearchCase{"CutsFromTheEntry",
                   kHead + kMarker + "<a href=\"http://book.example/top/index.html\" target=\"_blank\">榜</a>\r\n" +
                       Entry("abc/123/index.html", "甲"),
                   true,
                   false,
                   {"甲"},
                   {"abc/123/"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
