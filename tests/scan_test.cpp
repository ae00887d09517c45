// The scanning primitives and the loop rule of the list cutters.
#include "harvest/scan.h"

#include <gtest/gtest.h>

#include <random>

namespace qb {
namespace {

struct FindCase {
  const char* name;
  std::string needle, text;
  int start, expected;
};

class FindFromTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFromTest, Finds) {
  const auto& c = GetParam();
  EXPECT_EQ(FindFrom(c.needle, c.text, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, FindFromTest,
    ::testing::Values(FindCase{"FromZero", "ab", "xxab", 0, 2}, FindCase{"FromMatch", "ab", "xxab", 2, 2},
                      FindCase{"PastMatch", "ab", "xxab", 3, -1}, FindCase{"EmptyNeedle", "", "xxab", 0, -1},
                      FindCase{"NegativeStartIsZero", "xa", "xxab", -5, 1},
                      FindCase{"StartAtLength", "b", "xxab", 4, -1}, FindCase{"StartBeyondLength", "b", "xxab", 99, -1},
                      FindCase{"MustLieInsideText", "abc", "xxab", 0, -1},
                      FindCase{"NeedleLongerThanText", "xxabx", "xxab", 0, -1},
                      FindCase{"CaseSensitive", "AB", "xxab", 0, -1},
                      FindCase{"EmbeddedNul", std::string("\0b", 2), std::string("a\0b", 3), 0, 1},
                      FindCase{"FirstOfMany", "a", "aaaa", 1, 1},
                      FindCase{"AtTheVeryEnd", "</html>", std::string(5000, 'x') + "</html>", 0, 5000},
                      FindCase{"LongerThanSixteenAtTheEnd", "<!-- end textlist -->",
                               std::string(3000, '<') + "<!-- end textlist -->", 10, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// Random texts and needles over a small alphabet (so first and last bytes match
// often), of lengths around the sixteen-byte blocks and the short window, with
// and without the far matches that hand over to memmem: always the first match.
TEST(FindFromAgrees, WithFindOnRandomTexts) {
  std::mt19937 rng(11);
  const std::string alphabet = "<>ab";
  for (int round = 0; round < 30000; ++round) {
    const size_t length = round % 10 == 0 ? 300 + rng() % 4000 : rng() % 70;
    std::string text(length, ' ');
    for (auto& c : text) c = alphabet[rng() % (round % 3 == 0 ? 2 : alphabet.size())];
    std::string needle(1 + rng() % (round % 7 == 0 ? 24 : 6), ' ');
    for (auto& c : needle) c = alphabet[rng() % alphabet.size()];
    const int start = static_cast<int>(rng() % (length + 2)) - 1;
    const size_t found = std::string_view(text).find(needle, start < 0 ? 0 : start);
    const int expected = found == std::string_view::npos ? -1 : static_cast<int>(found);
    ASSERT_EQ(FindFrom(needle, text, start), expected) << "needle " << needle << " start " << start << " in " << text;
  }
}

// Long pages, past the first places and the bytes counted to pick the rarer
// ones: needles of 2 to 64 bytes (beyond the 16 and 32 bytes tested at once)
// at the very end of the page, just before it, once only after the counted
// part, or absent; in markup whose rows share the needle's first and last
// bytes, and in one byte repeated (where memmem takes over). Always the first match.
TEST(FindFromAgrees, WithFindOnLongPages) {
  const std::string row = "<tr><td class=\"odd\"><a href=\"/book/1234/\">\xD0\xA1</a></td></tr>\r\n";
  for (const size_t size : {size_t{100}, size_t{1100}, size_t{3000}, size_t{5000}, size_t{70000}}) {
    for (const bool repeated : {false, true}) {
      std::string page;
      while (page.size() < size) page += repeated ? std::string(1, 'a') : row;
      for (const size_t m : {size_t{2}, size_t{3}, size_t{16}, size_t{17}, size_t{33}, size_t{64}}) {
        std::string needle = repeated ? std::string(m - 1, 'a') + "b" : (row + row).substr(3, m - 1) + "Z";
        for (const size_t back : {size_t{0}, size_t{1}, size_t{7}, size_t{size / 2}}) {
          std::string text = page;
          if (back <= text.size()) text.insert(text.size() - back, needle);
          for (const int start : {0, 100, static_cast<int>(text.size()) - static_cast<int>(m)}) {
            const size_t found = std::string_view(text).find(needle, start < 0 ? 0 : start);
            const int expected = found == std::string_view::npos ? -1 : static_cast<int>(found);
            ASSERT_EQ(FindFrom(needle, text, start), expected) << size << " " << m << " " << back << " " << start;
          }
        }
        ASSERT_EQ(FindFrom(needle, page, 0), -1) << size << " " << m;
      }
    }
  }
}

struct CutCase {
  const char* name;
  std::string text, open, close;
  int cursor;
  std::string result;
  int cursorAfter, contentStart;
};

class CutBetweenTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutBetweenTest, Cuts) {
  const auto& c = GetParam();
  int cursor = c.cursor, contentStart = 12345;
  std::string result = "stale";
  CutBetween(c.text, c.open, c.close, cursor, contentStart, result);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(cursor, c.cursorAfter);
  EXPECT_EQ(contentStart, c.contentStart);
}

INSTANTIATE_TEST_SUITE_P(Scan, CutBetweenTest,
                         ::testing::Values(
                             // The cursor ends on the end marker itself.
                             CutCase{"CursorOnEndMarker", "y<b>x</b>z", "<b>", "</b>", 0, "x", 5, 4},
                             CutCase{"EndMarkerAbsent", "y<b>xz", "<b>", "</b>", 0, "", -1, 4},
                             // A missing start marker searches from (its length - 1): near the page start.
                             CutCase{"StartMarkerAbsent", "hello</b>z</b>", "<b>", "</b>", 0, "llo", 5, 2},
                             CutCase{"StartMarkerAbsentAfterCursor", "<b>a</b>x", "<b>", "</b>", 4, ">a", 4, 2},
                             // Right after a cut that ended at "</a>", a cut from "</a>" finds that same "</a>".
                             CutCase{"SameMarkerFoundAgain", "<a>1</a>2</a>", "</a>", "</a>", 4, "2", 9, 8},
                             CutCase{"NothingBetween", "<b></b>", "<b>", "</b>", 0, "", 3, 3},
                             CutCase{"NegativeCursorIsPageStart", "<b>x</b>", "<b>", "</b>", -1, "x", 4, 3},
                             CutCase{"StartMarkerAtEnd", "ab<b>", "<b>", "</b>", 0, "", -1, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The literal description of StripTags: delete from the pending "<" through ">"
// and go on at the byte that now stands where the "<" stood.
std::string StripTagsReference(std::string t) {
  long pending = -1;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '<') {
      pending = static_cast<long>(i);
    } else if (t[i] == '>' && pending >= 0) {
      t.erase(pending, i - pending + 1);
      i = pending;
      pending = -1;
      continue;
    }
    ++i;
  }
  return t;
}

// The literal description of StripNbsp: trim, then delete the first "&nbsp;" and
// search again from the start until none is left.
std::string StripNbspReference(std::string t) {
  size_t b = t.find_first_not_of(
      std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27\30\31\32\33\34\35\36\37 ", 33));
  if (b == std::string::npos) return {};
  size_t e = b;
  for (size_t i = b; i < t.size(); ++i)
    if (static_cast<unsigned char>(t[i]) > 32) e = i + 1;
  t = t.substr(b, e - b);
  for (size_t p; (p = t.find("&nbsp;")) != std::string::npos;) t.erase(p, 6);
  return t;
}

struct StripCase {
  const char* name;
  std::string in, out;
};

class StripTagsTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTagsTest, Strips) {
  std::string t = GetParam().in;
  StripTags(t);
  EXPECT_EQ(t, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, StripTagsTest,
    ::testing::Values(StripCase{"LaterOpenerWins", "a<b<c>d", "a<bd"}, StripCase{"LoneCloserStays", "x>y", "x>y"},
                      StripCase{"Paragraph", "<p>Hi</p>", "Hi"}, StripCase{"Nested", "<<b>>", "<>"},
                      StripCase{"UnclosedOpenerStays", "text<", "text<"},
                      StripCase{"UnclosedWithText", "a<b c", "a<b c"}, StripCase{"OnlyTags", "<a><b></b></a>", ""},
                      StripCase{"CloserAfterTag", "<a>>", ">"},
                      StripCase{"Chinese", "<b>\xB6\xE0</b>\xCD\xE6", "\xB6\xE0\xCD\xE6"}),
    [](const auto& info) { return std::string(info.param.name); });

class StripNbspTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripNbspTest, Strips) {
  std::string t = GetParam().in;
  StripNbsp(t);
  EXPECT_EQ(t, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Scan, StripNbspTest,
                         ::testing::Values(StripCase{"TrimAndDelete", " a&nbsp;b ", "ab"},
                                           StripCase{"ControlBytesTrimmed", "\t\r\n a \x01", "a"},
                                           StripCase{"FormedByDeletion", "&nb&nbsp;sp;x", "x"},
                                           StripCase{"TrimComesFirst", "&nbsp; x", " x"},
                                           StripCase{"OnlySpaces", "   ", ""},
                                           StripCase{"HighBytesKept",
                                                     "\xA1\xA1"
                                                     "a",
                                                     "\xA1\xA1"
                                                     "a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The one-pass versions agree with the literal descriptions on random texts
// made of the bytes that matter.
TEST(StripPrimitives, AgreeWithLiteralDescription) {
  std::mt19937 rng(7);
  const std::string alphabet = "<>ab &nbsp;\t";
  for (int round = 0; round < 20000; ++round) {
    std::string t(rng() % 24, ' ');
    for (auto& c : t) c = alphabet[rng() % alphabet.size()];
    std::string a = t;
    StripTags(a);
    ASSERT_EQ(a, StripTagsReference(t)) << t;
    std::string b = t;
    StripNbsp(b);
    ASSERT_EQ(b, StripNbspReference(t)) << t;
  }
}

// A megabyte of tags: a walk that went back or copied per deletion would not end in time.
TEST(StripPrimitives, MegabyteOfTags) {
  std::string text, expected;
  while (text.size() < (1u << 20)) {
    text += "<p class=x>word</p><br>";
    expected += "word";
  }
  StripTags(text);
  EXPECT_EQ(text, expected);

  std::string nbsp;
  while (nbsp.size() < (1u << 20)) nbsp += "&nbsp;&nbsp;x";
  StripNbsp(nbsp);
  EXPECT_EQ(nbsp, std::string(nbsp.size(), 'x'));
  EXPECT_EQ(nbsp.size(), (1u << 20) / 13 + 1);
}

const char* const kListPage =
    "<a href=\"early\">before the list</a>"
    "<ul>"
    "<li><a href=\"/b/1\">One</a></li>"
    "<li><a href=\"/b/2\">Two</a></li>"
    "</ul>"
    "<li><a href=\"/b/3\">After the list</a></li>";

std::vector<std::pair<std::string, std::string>> CutList(std::string_view page, int limit) {
  std::vector<std::pair<std::string, std::string>> out;
  Scanner scan(page, FindFrom("<ul>", page, 0));
  while (scan.NextEntry("<li>", limit)) {
    std::string address, name;
    if (!scan.Cut("href=\"", "\"", address) || !scan.Cut(">", "</a>", name)) break;
    out.emplace_back(address, name);
  }
  return out;
}

TEST(Scanner, CutsEntriesUpToTheLimit) {
  const std::string page = kListPage;
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(CutList(page, FindFrom("</ul>", page, 0)), (Entries{{"/b/1", "One"}, {"/b/2", "Two"}}));
  EXPECT_EQ(CutList(page, Scanner::kNoLimit), (Entries{{"/b/1", "One"}, {"/b/2", "Two"}, {"/b/3", "After the list"}}));
  EXPECT_EQ(CutList(page, -1), Entries{});  // the closing marker is missing: nothing lies before it
}

// The last entry lacks its end marker: the loop stops, the half entry is not
// added, and the scan does not start again from the page start (where an
// earlier "href=" would be found).
TEST(Scanner, MissingEndMarkerStopsForGood) {
  const std::string page = "<a href=\"x\">top</a><ul><li><a href=\"/b/1\">One</a><li><a href=\"/b/2\">Two";
  std::vector<std::string> names;
  Scanner scan(page, FindFrom("<ul>", page, 0));
  while (scan.NextEntry("<li>")) {
    std::string address, name;
    if (!scan.Cut("href=\"", "\"", address) || !scan.Cut(">", "</a>", name)) break;
    names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"One"});
  EXPECT_TRUE(scan.stopped());
  EXPECT_FALSE(scan.NextEntry("<li>"));
  std::string field;
  EXPECT_FALSE(scan.Cut("<a", "</a>", field));
}

// A start marker that is missing after the cursor stops the scan instead of
// moving the cursor back toward the page start.
TEST(Scanner, MissingStartMarkerStops) {
  const std::string page = "<i>early</i><ul><li>x</li>";
  Scanner scan(page, FindFrom("<ul>", page, 0));
  ASSERT_TRUE(scan.NextEntry("<li>"));
  std::string field;
  EXPECT_FALSE(scan.Cut("<i>", "</i>", field));
  EXPECT_EQ(field, "");
  EXPECT_TRUE(scan.stopped());
}

// An entry that does not move the cursor would be found again and again.
TEST(Scanner, EntryThatDoesNotAdvanceEndsTheLoop) {
  const std::string page = "<ul><li>a<li>b";
  Scanner scan(page, 0);
  int entries = 0;
  while (scan.NextEntry("<li>") && entries < 5) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace qb
