// Reference resolution against the examples of RFC 3986 section 5.4, the
// cleaning of page links, percent-encoding, charset detection in its order,
// and the GB18030 output.
#include <gtest/gtest.h>
#include <iconv.h>

#include "rules/charset.h"
#include "rules/url.h"
#include "rules_test_support.h"

namespace qb::rules {
namespace {

// Both pointers refer to string literals, which live as long as the program, so the copies that
// gtest keeps of each case need no ownership.
struct Resolution {
  const char* reference;
  const char* expected;
};
class Rfc3986 : public ::testing::TestWithParam<Resolution> {};
TEST_P(Rfc3986, ResolvesAgainstTheBase) {
  // The base has a directory, a last segment with a parameter and a query, so each reference shows
  // what it replaces: "?y" swaps only the query, "#s" keeps even that, and "g" drops everything
  // after the last slash.
  EXPECT_EQ(ResolveReference("http://a/b/c/d;p?q", GetParam().reference), GetParam().expected) << GetParam().reference;
}
// The ".." cases count from the base directory /b/c/: one step leaves /b/, two leave the root. The
// empty reference gives the base back with its query.
INSTANTIATE_TEST_SUITE_P(
    NormalExamples, Rfc3986,
    ::testing::Values(Resolution{"g:h", "g:h"}, Resolution{"g", "http://a/b/c/g"}, Resolution{"./g", "http://a/b/c/g"},
                      Resolution{"g/", "http://a/b/c/g/"}, Resolution{"/g", "http://a/g"}, Resolution{"//g", "http://g"},
                      Resolution{"?y", "http://a/b/c/d;p?y"}, Resolution{"g?y", "http://a/b/c/g?y"},
                      Resolution{"#s", "http://a/b/c/d;p?q#s"}, Resolution{"g#s", "http://a/b/c/g#s"},
                      Resolution{"g?y#s", "http://a/b/c/g?y#s"}, Resolution{";x", "http://a/b/c/;x"},
                      Resolution{"g;x", "http://a/b/c/g;x"}, Resolution{"g;x?y#s", "http://a/b/c/g;x?y#s"},
                      Resolution{"", "http://a/b/c/d;p?q"}, Resolution{".", "http://a/b/c/"}, Resolution{"./", "http://a/b/c/"},
                      Resolution{"..", "http://a/b/"}, Resolution{"../", "http://a/b/"}, Resolution{"../g", "http://a/b/g"},
                      Resolution{"../..", "http://a/"}, Resolution{"../../", "http://a/"}, Resolution{"../../g", "http://a/g"}));
// Steps above the root are dropped, and dots count only as a whole path segment, so "g." and "..g"
// stay. In "g;x=1/../y" the ".." removes the whole segment "g;x=1", giving /b/c/y, while dots
// behind "?" or "#" are not path and remain. "http:g" has a scheme of its own and is not joined to
// the base.
INSTANTIATE_TEST_SUITE_P(
    AbnormalExamples, Rfc3986,
    ::testing::Values(Resolution{"../../../g", "http://a/g"}, Resolution{"../../../../g", "http://a/g"},
                      Resolution{"/./g", "http://a/g"}, Resolution{"/../g", "http://a/g"}, Resolution{"g.", "http://a/b/c/g."},
                      Resolution{".g", "http://a/b/c/.g"}, Resolution{"g..", "http://a/b/c/g.."}, Resolution{"..g", "http://a/b/c/..g"},
                      Resolution{"./../g", "http://a/b/g"}, Resolution{"./g/.", "http://a/b/c/g/"},
                      Resolution{"g/./h", "http://a/b/c/g/h"}, Resolution{"g/../h", "http://a/b/c/h"},
                      Resolution{"g;x=1/./y", "http://a/b/c/g;x=1/y"}, Resolution{"g;x=1/../y", "http://a/b/c/y"},
                      Resolution{"g?y/./x", "http://a/b/c/g?y/./x"}, Resolution{"g?y/../x", "http://a/b/c/g?y/../x"},
                      Resolution{"g#s/./x", "http://a/b/c/g#s/./x"}, Resolution{"g#s/../x", "http://a/b/c/g#s/../x"},
                      Resolution{"http:g", "http:g"}));

// The resolver a page keeps joins its common links directly: for every base
// and link here it gives what AbsoluteWebAddress gives.
TEST(WebAddressResolver, GivesWhatAbsoluteWebAddressGives) {
  // These include bases that a plain join to the last slash could get wrong: no path at all, dot
  // segments in the base itself, a scheme other than http, and text that is no address.
  const char* bases[] = {"http://a/b/c/d;p?q",  "https://s.test/a/b.html", "http://h",  "http://h/x/../y/z.html",
                         "https://H.test:8080/dir/", "http://h/a/./b/", "ftp://h/x", "not an address"};
  const char* links[] = {"g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "", ".", "./",
                         "..", "../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "g/./h", "g/../h", "g?y/./x",
                         "g?y/../x", "http:g", "c d.html", " c.html ", "\\x\\y.html", "HTTP://Other.test",
                         "javascript:void(0)", "java\nscript:x", "/book/1/12.html", "12.html?a=1&b=2", "a@b/c",
                         "a:b/c", "/a//b", "%41.html", "/x?q?r", "页.html", "x/..", "x/.", "/book/1/"};
  for (const char* base : bases) {
    // One resolver serves all links of a base in turn, so anything a link left behind in it would
    // show in a later result.
    const WebAddressResolver resolve(base);
    for (const char* link : links) EXPECT_EQ(resolve(link), AbsoluteWebAddress(base, link)) << base << " + " << link;
  }
}

// An empty expected string means that the link yields no web address.
struct LinkCase {
  const char* link;
  const char* expected;
};
class PageLinks : public ::testing::TestWithParam<LinkCase> {};
TEST_P(PageLinks, BecomeWebAddressesOrNothing) {
  EXPECT_EQ(AbsoluteWebAddress("https://s.test/a/b.html", GetParam().link), GetParam().expected) << GetParam().link;
}
// Unlike ResolveReference, this drops the fragment, so "#top" gives the page itself, and an empty
// or blank link gives nothing instead of the base. Backslashes count as slashes, which makes
// "\\x\\y.html" a path from the root. The scheme is recognised in spite of letter case or a line
// break inside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageLinks,
    ::testing::Values(LinkCase{"c.html", "https://s.test/a/c.html"}, LinkCase{"  c.html\n", "https://s.test/a/c.html"},
                      LinkCase{"c d.html", "https://s.test/a/c%20d.html"}, LinkCase{"\\x\\y.html", "https://s.test/x/y.html"},
                      LinkCase{"HTTP://Other.test", "http://Other.test/"}, LinkCase{"#top", "https://s.test/a/b.html"},
                      LinkCase{"javascript:void(0)", ""}, LinkCase{"java\nscript:x", ""}, LinkCase{"jaVascRipt:x", ""},
                      LinkCase{"file:///etc/passwd", ""}, LinkCase{"data:,x", ""}, LinkCase{"mailto:x@y", ""},
                      LinkCase{"ftp://h/x", ""}, LinkCase{"http://", ""}, LinkCase{"", ""}, LinkCase{"   ", ""}));

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  // The percent sign is encoded too, so text that is already encoded gets encoded a second time. A
  // space becomes %20, not a plus.
  EXPECT_EQ(PercentEncode("aZ0-._~ /?&=+%"), "aZ0-._~%20%2F%3F%26%3D%2B%25");
  EXPECT_EQ(PercentEncode("\xC4\xE3"), "%C4%E3");
}

TEST(PageCharset, HeaderThenMetaThenDetectionThenFallback) {
  const std::string gbkMeta = "<meta http-equiv=Content-Type content='text/html; charset=gb2312'>";
  const std::string utf8Meta = "<meta charset=\"utf-8\">";
  // The header wins over the meta, the meta over detection.
  EXPECT_EQ(PageCharset(Charset::Auto, Charset::Utf8, "text/html; charset=GBK", utf8Meta), Charset::Gbk);
  // The page says gb2312 but the answer is its superset GBK; the fallback is UTF-8, so the result
  // can only stem from the meta.
  EXPECT_EQ(PageCharset(Charset::Auto, Charset::Utf8, "text/html", gbkMeta), Charset::Gbk);
  // A header naming iso-8859-1 is passed over and the meta decides. The fallback differs from the
  // expected value here as well.
  EXPECT_EQ(PageCharset(Charset::Auto, Charset::Gbk, "text/html; charset=iso-8859-1", utf8Meta), Charset::Utf8);
  // Detection: a long GBK text without any declaration.
  std::string gbk;
  // The sentence has 25 characters of two bytes each, so twenty rounds give the detector 1000
  // bytes to judge by.
  for (int i = 0; i < 20; ++i) gbk += ::qb::Gbk("少年背起行囊，走下石阶。山下是一条大河，河水东流。");
  EXPECT_EQ(PageCharset(Charset::Auto, Charset::Utf8, "", gbk), Charset::Gb18030);  // uchardet names the superset
  // Nothing to go by: the fallback.
  EXPECT_EQ(PageCharset(Charset::Auto, Charset::Big5, "", "\xA4"), Charset::Big5);
  // A fixed charset is not second-guessed; JSON is UTF-8 unless its header says otherwise.
  EXPECT_EQ(PageCharset(Charset::Big5, Charset::Utf8, "text/html; charset=utf-8", utf8Meta), Charset::Big5);
  // For JSON even a fixed charset gives way: first to UTF-8, then, in the next check, to the
  // charset its header names.
  EXPECT_EQ(PageCharset(Charset::Gbk, Charset::Gbk, "application/json", "{}"), Charset::Utf8);
  EXPECT_EQ(PageCharset(Charset::Utf8, Charset::Utf8, "application/json; charset=gbk", "{}"), Charset::Gbk);
}

TEST(Gb18030, GbkBytesForGbkCharactersAndFourBytesForTheRest) {
  EXPECT_EQ(Utf8ToGb18030("中文abc"), ::qb::Gbk("中文abc"));
  EXPECT_EQ(Utf8ToGb18030("\u3000"), "\xA1\xA1");
  // The four bytes are digits of a linear index: 5*12600 + 2*1260 + 7*10 + 8 = 65598, or 0x1003E,
  // and adding 0x10000 gives the code point.
  EXPECT_EQ(Utf8ToGb18030("𠀾"), "\x95\x32\x88\x38");  // U+2003E
  EXPECT_EQ(Utf8ToGb18030("😀"), "\x94\x39\xFC\x36");  // U+1F600
  EXPECT_EQ(Utf8ToGb18030("\u20AC"), ::qb::Gbk("\u20AC"));  // the euro sign as GBK has it
  // Tables of the GB family disagree on characters such as U+30FB and U+2014, so the way back must
  // use the same mapping as the way out.
  for (const char* text : {"山海𠀾行😀记", "a\u00E9b", "\u30FB\u2014"}) EXPECT_EQ(Gb18030ToUtf8(Utf8ToGb18030(text)), text);
}

TEST(Decoding, BytesThatAreNoCharacterBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows, and "b" would
  // become part of it.
  EXPECT_EQ(DecodeToUtf8("a\xFF" "b", Charset::Utf8), "a\uFFFDb");
  EXPECT_EQ(DecodeToUtf8("a\xC0\xAF" "b", Charset::Utf8), "a\uFFFD\uFFFDb");  // overlong "/"
  EXPECT_EQ(DecodeToUtf8("\xEF\xBB\xBFx", Charset::Utf8), "x");
  // FF cannot start a character, so it is replaced alone and the "a" after it is not swallowed as
  // a second byte.
  EXPECT_EQ(DecodeToUtf8("\xD6\xD0\xFF" "a", Charset::Gbk), "中\uFFFDa");
  EXPECT_EQ(DecodeToUtf8("\xA4\xA4\xFF" "a", Charset::Big5), "中\uFFFDa");
  EXPECT_EQ(DecodeToUtf8("\x95\x32\x88\x38\xD6\xD0", Charset::Gb18030), "𠀾中");
}

}  // namespace
}  // namespace qb::rules

namespace qb::rules {
namespace {

// The contents and chapter scans read a GBK page as DecodeToUtf8 decodes it,
// the tree as libxml2 decodes it through iconv's CP936: for every byte and
// pair of bytes that iconv reads as a character, both give the same text
// (a page with any other falls back to DecodeToUtf8 in the tree too).
TEST(GbkDecoding, AgreesWithIconvForEveryCharacter) {
  iconv_t cd = iconv_open("UTF-8", "CP936");
  // iconv_open reports failure as -1, not null; the assertion leaves the test before the
  // descriptor is used.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  const auto viaIconv = [&](const std::string& in, std::string& out) {
    // A call without buffers resets the conversion state, so a failed sequence cannot affect the
    // next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    // Invalid and incomplete input both return -1, and `out` is then left as it was.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return false;
    out.assign(buffer, static_cast<size_t>(dst - buffer));
    return true;
  };
  int compared = 0;
  std::string expected;
  for (int b1 = 0x80; b1 <= 0xFF; ++b1) {
    const std::string one(1, static_cast<char>(b1));
    // A lead byte alone is an incomplete sequence, which iconv refuses, so only bytes that are
    // characters by themselves are compared here.
    if (viaIconv(one, expected)) {
      EXPECT_EQ(DecodeToUtf8(one, Charset::Gbk), expected) << std::hex << b1;
      ++compared;
    }
    for (int b2 = 0x40; b2 <= 0xFE; ++b2) {
      // Braces make a string of these two bytes; parentheses would read the first as a repeat
      // count.
      const std::string two{static_cast<char>(b1), static_cast<char>(b2)};
      if (!viaIconv(two, expected)) continue;
      EXPECT_EQ(DecodeToUtf8(two, Charset::Gbk), expected) << std::hex << b1 << " " << b2;
      ++compared;
    }
  }
  // The loops use EXPECT, which carries on after a mismatch, so the descriptor is closed in that
  // case too.
  iconv_close(cd);
  // Had iconv refused every input, the loops would pass without comparing anything. They try 128 *
  // 191 = 24448 pairs, of which GBK fills more than 20000.
  EXPECT_GT(compared, 20000);  // the table was there to compare with
}

}  // namespace
}  // namespace qb::rules
