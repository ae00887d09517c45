// The reader's appearance: the pieces and their defaults, the menu commands
// that change them, and the files default.1 to default.3 and FontAndColor.web
// (their layout, the round trip, damaged files and failed writes).
#include "base/appearance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Turns UTF-8 literals of this source into GBK lines, the encoding the appearance and book files
// are written in, so expected lines compare byte for byte with what the code produces.
Lines GbkLines(const std::vector<std::string>& utf8) {
  Lines lines;
  for (const auto& line : utf8) lines.push_back(Gbk(line));
  return lines;
}

// ---- the pieces ----

TEST(Appearance, Defaults) {
  Settings s = DefaultSettings();
  // A host other than the default shows that FilterWord is built from the settings: the host
  // followed by 发布, in GBK.
  s.filterHost = "www.other.test";
  const Appearance a = DefaultAppearance(s);
  EXPECT_EQ(a.BgColorAttr, "");
  EXPECT_EQ(a.FontColorAttr, "");
  EXPECT_EQ(a.FontSizeAttr, "");
  EXPECT_EQ(a.FontFaceAttr, "");
  EXPECT_EQ(a.AlignTag, "<center>");
  EXPECT_EQ(a.PageWidthText, "800");
  EXPECT_EQ(a.WidthTable, "<table><td width=800>");
  // ColumnOpen is AlignTag followed by WidthTable. The commands below rebuild it from these two,
  // so the three have to agree from the start.
  EXPECT_EQ(a.ColumnOpen, "<center><table><td width=800>");
  EXPECT_EQ(a.ColumnClose, "</td></table>");
  EXPECT_EQ(a.FilterWord, Gbk("www.other.test发布"));
  EXPECT_FALSE(a.filterOn);
  // ZoomLevel and zoomItem differ here on purpose: no zoom has been applied yet, but item 2 is the
  // one checked. ApplyZoom(a, -1) would set both to 2.
  EXPECT_EQ(a.ZoomLevel, -1);
  EXPECT_EQ(a.spacing, 1);
  EXPECT_EQ(a.alignment, 1);
  EXPECT_EQ(a.fontSizeItem, 0);
  EXPECT_EQ(a.zoomItem, 2);
  EXPECT_EQ(a.pageEffect, 0);
  EXPECT_EQ(a.ScrollStep, 3);
  EXPECT_EQ(a.ScrollInterval, 800);
  EXPECT_EQ(a.FooterHtml, FooterHtml(s));
}

TEST(Appearance, FooterAsTheWindowBuildsIt) {
  Settings s;
  s.forumAddress = "http://forum.test";
  s.counterBase = "http://count.test";
  s.footerCounterAccount = "page";
  s.forumName = Gbk("书友论坛");
  // The footer is GBK. It is converted to UTF-8 for the comparison so that the literal can stay
  // readable.
  EXPECT_EQ(GbkToUtf8(FooterHtml(s)),
            "<table align=center><tr><td align=center><a href=http://forum.test>"
            "<img src=http://count.test/cf.aspx?username=page&assort=1><a></td></tr>"
            "<tr><td align=center><——————<a href=http://forum.test>书友论坛<a>——————></td></tr></table>");
}

TEST(Appearance, SwapColorBytes) {
  EXPECT_EQ(SwapColorBytes("0000FF"), "FF0000");
  EXPECT_EQ(SwapColorBytes("123456"), "563412");
  // The pairs are taken from the end: characters 5 and 6 do not exist, 3 and 4 give "C", 1 and 2
  // give "AB", hence "CAB".
  EXPECT_EQ(SwapColorBytes("ABC"), "CAB");  // as far as the characters reach
  EXPECT_EQ(SwapColorBytes(""), "");
}

// One call of SetColor. Tag 1 sets the background and tag 0 the text; both expected attributes are
// given, so a case also fails when the other one is touched.
struct ColorCase {
  const char* name;
  int tag;
  uint32_t value;
  const char* background;
  const char* text;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name; without
// it the struct would be shown as raw bytes.
void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class ColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorTest, FromTheDialogsValue) {
  const ColorCase& c = GetParam();
  Appearance a;
  SetColor(a, c.tag, c.value);
  EXPECT_EQ(a.BgColorAttr, c.background);
  EXPECT_EQ(a.FontColorAttr, c.text);
}

// Red sits in the lowest byte and blue in the third: 0xFF0000 has red 00, green 00, blue FF and so
// becomes #0000FF. The fourth byte is dropped: 0x7F00FF00 leaves only green FF. The names become
// part of the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Colors, ColorTest,
    ::testing::Values(ColorCase{"PureRedBackground", 1, ColorValue(255, 0, 0), " bgcolor=#FF0000", ""},
                      ColorCase{"TextColour", 0, ColorValue(0x12, 0x34, 0x56), "", "><font color=#123456"},
                      ColorCase{"BlackText", 0, 0, "", "><font color=#000000"},
                      // The dialog's value holds blue in its high byte.
                      ColorCase{"BlueFromTheHighByte", 1, 0xFF0000, " bgcolor=#0000FF", ""},
                      ColorCase{"OnlyTheLowThreeBytes", 1, 0x7F00FF00, " bgcolor=#00FF00", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the menu commands ----

struct WidthCase {
  const char* name;
  // What the width box returned; nullopt stands for Cancel, which is not the same as text that is
  // no number.
  std::optional<std::string> typed;
  // Where no question is expected the answer is mostly false, so a width that wrongly depended on
  // it would show up.
  bool answer;    // to the Yes/No box
  int alignment;  // 0 left, 1 centred
  bool asked;     // the box was shown
  bool reload;
  const char* widthText;
  const char* widthTable;
  const char* columnOpen;
  const char* columnClose;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class PageWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PageWidthTest, AsTyped) {
  const WidthCase& c = GetParam();
  Appearance a;
  SetAlignment(a, c.alignment);
  // The marker shows whether SetPageWidth rewrote the closing tags or left them alone. It is set
  // after SetAlignment, so nothing that call does can remove it.
  a.ColumnClose = "</td></table><!--before-->";
  bool asked = false;
  // The callback stands in for the Yes/No box and records that it was called, so a question too
  // many fails the test as surely as a missing one.
  const bool reload = SetPageWidth(a, c.typed, [&] {
    asked = true;
    return c.answer;
  });
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(reload, c.reload);
  EXPECT_EQ(a.PageWidthText, c.widthText);
  EXPECT_EQ(a.WidthTable, c.widthTable);
  EXPECT_EQ(a.ColumnOpen, c.columnOpen);
  EXPECT_EQ(a.ColumnClose, c.columnClose);
}

// The closing tags as a newly applied width writes them; kBefore is the marked text of the test
// body, expected where they must stay untouched.
constexpr const char* kClosed = "</td></table>";
constexpr const char* kBefore = "</td></table><!--before-->";

// Widths below 500 ask first: 500 passes silently, 400 asks. Declining keeps the typed "400" as
// PageWidthText but leaves the 800 table and asks for no reload. A confirmed -5 becomes 500, and
// "0900" is stored as the number 900. Text that is no number empties WidthTable, so ColumnOpen is
// just the alignment tag; the page still reloads, but ColumnClose is not rewritten.
INSTANTIATE_TEST_SUITE_P(
    Widths, PageWidthTest,
    ::testing::Values(WidthCase{"Cancelled", std::nullopt, true, 1, false, false, "800", "<table><td width=800>",
                                "<center><table><td width=800>", kBefore},
                      WidthCase{"Wide", "1024", false, 1, false, true, "1024", "<table><td width=1024>",
                                "<center><table><td width=1024>", kClosed},
                      WidthCase{"FiveHundredAsksNothing", "500", false, 0, false, true, "500", "<table><td width=500>",
                                "<table><td width=500>", kClosed},
                      WidthCase{"NarrowConfirmed", "400", true, 1, true, true, "400", "<table><td width=400>",
                                "<center><table><td width=400>", kClosed},
                      WidthCase{"NarrowDeclinedKeepsTheColumn", "400", false, 1, true, false, "400",
                                "<table><td width=800>", "<center><table><td width=800>", kBefore},
                      WidthCase{"NegativeConfirmedBecomes500", "-5", true, 0, true, true, "500",
                                "<table><td width=500>", "<table><td width=500>", kClosed},
                      WidthCase{"WrittenAsTheNumber", "0900", false, 1, false, true, "900", "<table><td width=900>",
                                "<center><table><td width=900>", kClosed},
                      WidthCase{"NotANumberRemovesTheTable", "wide", false, 1, false, true, "wide", "", "<center>",
                                kBefore}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppearanceCommands, AlignmentAndClearedWidth) {
  Appearance a;
  SetAlignment(a, 0);
  EXPECT_EQ(a.alignment, 0);
  EXPECT_EQ(a.AlignTag, "");
  EXPECT_EQ(a.ColumnOpen, "<table><td width=800>");
  // Clearing removes the width but keeps the table, so the closing tags still have something to
  // close. ColumnOpen is rebuilt with the current alignment, here left, so without <center>.
  ClearPageWidth(a);
  EXPECT_EQ(a.WidthTable, "<table><td>");
  EXPECT_EQ(a.ColumnOpen, "<table><td>");
  SetAlignment(a, 1);
  // The cleared WidthTable outlasts a change of alignment: only the tag in front of it is new.
  EXPECT_EQ(a.ColumnOpen, "<center><table><td>");
  EXPECT_EQ(a.ColumnClose, "</td></table>");
  // Neither item checked: the text is centred.
  SetAlignment(a, 5);
  // A tag that belongs to no item is stored as -1, not as the 5 passed in.
  EXPECT_EQ(a.alignment, -1);
  EXPECT_EQ(a.AlignTag, "<center>");
}

TEST(AppearanceCommands, ClearedWidthKeepsTheClosingTags) {
  Appearance a;
  // An empty ColumnClose differs from its default, so the test would notice if ClearPageWidth
  // wrote the closing tags back.
  a.ColumnClose = "";
  ClearPageWidth(a);
  EXPECT_EQ(a.ColumnOpen, "<center><table><td>");
  EXPECT_EQ(a.ColumnClose, "");
}

TEST(AppearanceCommands, SpacingChecksExactlyOneItem) {
  Appearance a;
  for (const int tag : {0, 1, 2, 3}) {
    SetSpacing(a, tag);
    EXPECT_EQ(a.spacing, tag);
  }
  // A tag past the last item leaves none checked, stored as -1; the file then gets the spacing
  // caption without a number (see CaptionsOfNoCheckedItem).
  SetSpacing(a, 4);
  EXPECT_EQ(a.spacing, -1);
}

TEST(AppearanceCommands, FontSizeAndFace) {
  Appearance a;
  for (int n = 1; n <= 7; ++n) {
    SetFontSize(a, n);
    // The attribute starts with a space so that it can be appended directly to an open tag. Size 0
    // removes it altogether instead of writing " Size=0".
    EXPECT_EQ(a.FontSizeAttr, " Size=" + std::to_string(n));
    EXPECT_EQ(a.fontSizeItem, n);
  }
  SetFontSize(a, 0);
  EXPECT_EQ(a.FontSizeAttr, "");
  EXPECT_EQ(a.fontSizeItem, 0);
  SetFontFace(a, Gbk("楷体"));
  EXPECT_EQ(a.FontFaceAttr, Gbk(" face=楷体"));
}

// A name that would end a bare attribute value stands in quotes; any other
// stays bare, byte for byte.
struct FaceCase {
  const char* label;
  const char* name;  // UTF-8
  const char* attr;
};

class FontFaceTest : public ::testing::TestWithParam<FaceCase> {};

// Checks both ways a face comes in, the menu and a line of the file: they must give the same
// attribute, or a saved face would change on the next load.
TEST_P(FontFaceTest, QuotedWhenTheNameWouldEndABareValue) {
  const FaceCase& c = GetParam();
  Appearance a;
  SetFontFace(a, Gbk(c.name));
  EXPECT_EQ(GbkToUtf8(a.FontFaceAttr), c.attr);
  // A file of an earlier version held the bare form; it is read as the quoted one.
  EXPECT_EQ(GbkToUtf8(FontFaceAttrFromFile(Gbk(std::string(" face=") + c.name))), c.attr);
}

// A space, an apostrophe, a double quote or > brings the quotes; an ampersand alone does not.
// Escaping goes with quoting: A&B stays bare and unescaped, while A"B&C is quoted and its &
// becomes &amp;. Inside the quotes > stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, FontFaceTest,
    ::testing::Values(FaceCase{"Chinese", "黑体", " face=黑体"}, FaceCase{"OneWord", "Arial", " face=Arial"},
                      FaceCase{"Ampersand", "A&B", " face=A&B"},
                      // 乗 is 81 5C in GBK: a trail byte that is a backslash is no reason to quote.
                      FaceCase{"TrailByteBackslash", "乗体", " face=乗体"},
                      FaceCase{"Space", "DejaVu Serif", " face=\"DejaVu Serif\""},
                      FaceCase{"SpaceInAChineseName", "文泉驿 微米黑", " face=\"文泉驿 微米黑\""},
                      FaceCase{"Apostrophe", "O'Brien", " face=\"O'Brien\""},
                      FaceCase{"DoubleQuoteAndAmpersand", "A\"B&C", " face=\"A&quot;B&amp;C\""},
                      FaceCase{"TagEnd", "A>B", " face=\"A>B\""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FontFaceFromFile, QuotedAndOtherLinesStayAsTheyAre) {
  // Values already in quotes of either kind must not be quoted again. An empty name has nothing to
  // quote, and a line without the exact start " face=", even one with a space in its name, passes
  // through unchanged.
  for (const char* line : {" face=\"DejaVu Serif\"", " face='DejaVu Serif'", "", " face=", " Size=3", "face=A B"})
    EXPECT_EQ(FontFaceAttrFromFile(line), line);
}

TEST(AppearanceCommands, FilterOkTurnsItOnCancelTurnsItOffAndKeepsThePhrase) {
  Appearance a;
  a.FilterWord = "old";
  SetFilterWord(a, Gbk("广告"));
  EXPECT_TRUE(a.filterOn);
  EXPECT_EQ(a.FilterWord, Gbk("广告"));
  // Cancel (nullopt) only switches the filter off; the phrase stays, so it is still there when the
  // filter is next set.
  SetFilterWord(a, std::nullopt);
  EXPECT_FALSE(a.filterOn);
  EXPECT_EQ(a.FilterWord, Gbk("广告"));
}

TEST(AppearanceCommands, ZoomLevels) {
  // Pairs of the level asked for and the level used: 0 to 4 stand for themselves, anything outside
  // falls back to 2, including the default -1.
  const std::pair<int, int> levels[] = {{-1, 2}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 2}, {-100, 2}};
  for (const auto& [asked, level] : levels) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(ZoomLevelFor(asked), level);
    Appearance a;
    EXPECT_EQ(ApplyZoom(a, asked), level);
    EXPECT_EQ(a.ZoomLevel, level);
    EXPECT_EQ(a.zoomItem, level);
  }
}

// ---- FontAndColor.web ----

class AppearanceFileTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir.path() / "set" / "FontAndColor.web"; }
  void Write(const Lines& lines) { WriteFile(File(), JoinLines(lines)); }
  // The same folder as File(), in the form the functions take: a GBK string that ends in a
  // backslash, since file names are appended to it.
  std::string setDir() const { return dir.gbk() + "set\\"; }
  Appearance Load(std::string* error = nullptr) const { return LoadAppearance(setDir(), settings, error); }

  // Every line different from its default.
  static Lines Changed() {
    // In file order: background, text colour, size, face, zoom, toolbar, column open and close,
    // spacing, scroll step, scroll interval, sound, page effect, contents, position list. If a
    // line equalled its default, DamagedFileTest could not tell whether it had been applied.
    return GbkLines({" bgcolor=#FFFFEE", "><font color=#112233", " Size=5", " face=宋体", "3", "1",
                     "<table><td width=640>", "</td></table></center>", "3倍间距", "7", "250", "静音", "页面百变效果",
                     "显示目录", "显示标签"});
  }

  TempDir dir;
  Settings settings = DefaultSettings();
};

TEST_F(AppearanceFileTest, TheDefaultsAsFifteenLines) {
  fs::create_directories(dir.path() / "set");
  ASSERT_EQ(SaveAppearance(setDir(), DefaultAppearance(settings)), "");
  // The first four lines are empty because those attributes are empty by default. Switches and
  // choices are stored as menu captions, not numbers, so changing a caption changes the file
  // format.
  EXPECT_EQ(GbkToUtf8(ReadFile(File())),
            "\r\n\r\n\r\n\r\n-1\r\n0\r\n<center><table><td width=800>\r\n</td></table>\r\n1倍间距\r\n3\r\n800\r\n"
            "不静音\r\n无翻页效果\r\n隐藏目录\r\n隐藏标签\r\n");
}

TEST_F(AppearanceFileTest, CaptionsOfNoCheckedItem) {
  Appearance a;
  a.spacing = -1;
  a.pageEffect = -1;
  const Lines lines = AppearanceLines(a);
  // A value with no checked item still takes up its line; the loader applies a file in full only
  // when it has exactly fifteen.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[8], Gbk("倍间距"));
  EXPECT_EQ(lines[12], "");
}

TEST_F(AppearanceFileTest, RoundTrip) {
  Write(Changed());
  std::string error;
  const Appearance a = Load(&error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(a.BgColorAttr, " bgcolor=#FFFFEE");
  EXPECT_EQ(a.FontColorAttr, "><font color=#112233");
  EXPECT_EQ(a.FontSizeAttr, " Size=5");
  EXPECT_EQ(a.FontFaceAttr, Gbk(" face=宋体"));
  EXPECT_EQ(a.ZoomLevel, 3);
  EXPECT_EQ(a.toolbarPosition, 1);
  EXPECT_EQ(a.ColumnOpen, "<table><td width=640>");
  EXPECT_EQ(a.ColumnClose, "</td></table></center>");
  EXPECT_EQ(a.spacing, 3);
  EXPECT_EQ(a.ScrollStep, 7);
  EXPECT_EQ(a.ScrollInterval, 250);
  EXPECT_TRUE(a.muted);
  EXPECT_EQ(a.pageEffect, 2);
  // The two captions read in opposite senses: 显示目录 (show the contents) means the contents are
  // hidden now, while 显示标签 means the position list is shown.
  EXPECT_TRUE(a.contentsHidden);
  EXPECT_TRUE(a.positionListShown);
  // What the file does not keep starts as at every start.
  const Appearance d = DefaultAppearance(settings);
  EXPECT_EQ(a.AlignTag, d.AlignTag);
  EXPECT_EQ(a.WidthTable, d.WidthTable);
  EXPECT_EQ(a.PageWidthText, d.PageWidthText);
  EXPECT_EQ(a.FilterWord, d.FilterWord);
  EXPECT_EQ(a.filterOn, d.filterOn);
  // The file restores ZoomLevel 3 and " Size=5", but not which menu items are checked: zoomItem
  // and fontSizeItem keep their defaults.
  EXPECT_EQ(a.zoomItem, d.zoomItem);
  EXPECT_EQ(a.fontSizeItem, d.fontSizeItem);
  EXPECT_EQ(a.FooterHtml, d.FooterHtml);

  // Written back, the file is the same, byte for byte.
  const std::string before = ReadFile(File());
  ASSERT_EQ(SaveAppearance(setDir(), a), "");
  EXPECT_EQ(ReadFile(File()), before);
}

TEST_F(AppearanceFileTest, ReadsBareLineFeeds) {
  std::string text = JoinLines(Changed());
  // Each pass removes one carriage return, so the loop ends when no CR LF pair is left.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
  WriteFile(File(), text);
  const Appearance a = Load();
  EXPECT_EQ(a.ScrollInterval, 250);
  EXPECT_TRUE(a.positionListShown);
}

TEST_F(AppearanceFileTest, MissingFileKeepsTheDefaults) {
  std::string error;
  const Appearance a = Load(&error);
  // A missing file is the normal first start, not an error; the message stays empty, unlike for a
  // file that exists but cannot be read.
  EXPECT_EQ(error, "");
  EXPECT_EQ(AppearanceLines(a), AppearanceLines(DefaultAppearance(settings)));
}

TEST_F(AppearanceFileTest, UnreadableFileKeepsTheDefaultsAndSaysSo) {
  // A folder in the file's place makes reading fail without changing any permissions.
  fs::create_directories(File());
  std::string error;
  const Appearance a = Load(&error);
  EXPECT_NE(error.find("FontAndColor.web"), std::string::npos);
  EXPECT_EQ(AppearanceLines(a), AppearanceLines(DefaultAppearance(settings)));
}

TEST_F(AppearanceFileTest, AnyToolbarNumberIsKept) {
  Lines lines = Changed();
  lines[5] = "7";
  Write(lines);
  EXPECT_EQ(Load().toolbarPosition, 7);
}

// A damaged file: `lines` lines of Changed() (with line `bad` holding no
// number); the lines up to `applied` take effect, the rest keep their defaults.
struct DamageCase {
  const char* name;
  size_t lines;
  // Counted from 1, as in the error message; the test subtracts 1 to index the lines.
  size_t bad;      // 0: none
  size_t applied;  // the last line that took effect
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes through WithParamInterface because AppearanceFileTest already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class DamagedFileTest : public AppearanceFileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, AppliesWhatComesBeforeTheDamage) {
  const DamageCase& c = GetParam();
  Lines lines = Changed();
  // Cuts the fifteen lines short, or pads them with "x" for the case with sixteen.
  lines.resize(c.lines, "x");
  // 五 is the word for five, not a digit, so the line cannot be read as a number.
  if (c.bad) lines[c.bad - 1] = Gbk("五");
  Write(lines);
  std::string error;
  const Appearance a = Load(&error);
  if (c.bad) {
    // Only an unreadable number is reported, by its line ("第10行"). A wrong number of lines quietly
    // applies less and leaves the error empty.
    EXPECT_NE(error.find(Gbk("第") + std::to_string(c.bad) + Gbk("行")), std::string::npos) << GbkToUtf8(error);
  } else {
    EXPECT_EQ(error, "");
  }
  const Appearance d = DefaultAppearance(settings);
  const Lines read = AppearanceLines(a);
  const Lines defaults = AppearanceLines(d);
  const Lines changed = Changed();
  for (size_t line = 1; line <= 15; ++line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(read[line - 1], line <= c.applied ? changed[line - 1] : defaults[line - 1]);
  }
}

// Fifteen lines are read in full, with 6, 14 or 16 only the first six count, and with 5 none do.
// In a file of the right length, reading stops at the first bad number, and what was applied
// before it stays.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(DamageCase{"Whole", 15, 0, 15}, DamageCase{"FiveLinesApplyNothing", 5, 0, 0},
                      DamageCase{"SixLinesApplyTheHead", 6, 0, 6}, DamageCase{"FourteenLinesApplyTheHead", 14, 0, 6},
                      DamageCase{"SixteenLinesApplyTheHead", 16, 0, 6}, DamageCase{"ZoomNoNumber", 15, 5, 4},
                      DamageCase{"ToolbarNoNumber", 15, 6, 5}, DamageCase{"ScrollStepNoNumber", 15, 10, 9},
                      DamageCase{"ScrollIntervalNoNumber", 15, 11, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- default.1 to default.3, and the files written at close ----

class ReaderFilesTest : public AppearanceFileTest {
 protected:
  // The base class is constructed first, so dir already exists here. The tests save straight away
  // and need the folder in place.
  ReaderFilesTest() { fs::create_directories(dir.path() / "set"); }
  // The tag goes into the names and the addresses, so default.1 and default.2 differ between two
  // books. The selected index and site name are the same for every tag, and so is default.3.
  static ReaderBook Book(const std::string& tag) {
    ReaderBook book;
    book.chapters = {GbkLines({"《书》" + tag, "第一章 " + tag}), {"http://b.test/" + tag, "1.html"}};
    book.selectedIndex = 1;
    book.siteName = Gbk("多玩");
    return book;
  }
  fs::path Default(int n) const { return dir.path() / "set" / ("default." + std::to_string(n)); }
  std::vector<std::string> Snapshot() const {
    return {ReadFile(Default(1)), ReadFile(Default(2)), ReadFile(Default(3)), ReadFile(File())};
  }
};

TEST_F(ReaderFilesTest, TheBookRoundTrip) {
  ASSERT_EQ(SaveReaderBook(setDir(), Book("甲")), "");
  // default.3 holds the selected index and then the site name; the chapter names are in default.1,
  // one per line.
  EXPECT_EQ(ReadFile(Default(3)), "1\r\n" + Gbk("多玩") + "\r\n");
  EXPECT_EQ(ReadFile(Default(1)), JoinLines(GbkLines({"《书》甲", "第一章 甲"})));
  const std::optional<ReaderBook> read = LoadReaderBook(setDir());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->chapters.names, Book("甲").chapters.names);
  EXPECT_EQ(read->chapters.addresses, Book("甲").chapters.addresses);
  EXPECT_EQ(read->selectedIndex, 1);
  EXPECT_EQ(read->siteName, Gbk("多玩"));
}

TEST_F(ReaderFilesTest, AllFourAreWrittenAtClose) {
  Appearance a = DefaultAppearance(settings);
  a.contentsHidden = true;
  ASSERT_EQ(SaveReaderState(setDir(), Book("甲"), a), "");
  EXPECT_TRUE(LoadReaderBook(setDir()));
  // Closed with the contents hidden, the next start has them hidden.
  EXPECT_TRUE(Load().contentsHidden);
  // Hidden contents are stored as the caption 显示目录, the item that would show them again.
  EXPECT_EQ(AppearanceLines(Load())[13], Gbk("显示目录"));
}

// A file that cannot be replaced (a folder stands in its place) is named; the
// three book files keep belonging together and the later files are not touched.
struct FailedWriteCase {
  const char* name;
  int failing;  // 1-3: default.N, 4: FontAndColor.web
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWriteTest : public ReaderFilesTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWriteTest, KeepsThePreviousFiles) {
  const FailedWriteCase& c = GetParam();
  Appearance before = DefaultAppearance(settings);
  ASSERT_EQ(SaveReaderState(setDir(), Book("甲"), before), "");
  const fs::path failing = c.failing <= 3 ? Default(c.failing) : File();
  // The file has to go first: create_directories cannot make a folder where a regular file stands.
  fs::remove(failing);
  fs::create_directories(failing);
  // Taken after the swap, so the folder in the failing file's place is part of the state that must
  // not change.
  const std::vector<std::string> previous = Snapshot();

  Appearance after = before;
  after.muted = true;
  const std::string failed = SaveReaderState(setDir(), Book("乙"), after);
  // A save returns the path of the file that failed, and an empty string on success.
  EXPECT_EQ(failed, c.failing <= 3 ? ReaderBookFile(setDir(), c.failing) : AppearanceFile(setDir()));
  if (c.failing <= 3) {
    // When default.3 fails, default.1 and default.2 must hold book 甲 as before; names of one book
    // beside the index of another would not belong together.
    EXPECT_EQ(Snapshot(), previous);
  } else {
    // The book's files were written, and belong together.
    const std::optional<ReaderBook> read = LoadReaderBook(setDir());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->chapters.names, Book("乙").chapters.names);
    // By the time FontAndColor.web fails, the new book is complete and is kept. Only the
    // appearance is not saved, and the folder in its way is left standing.
    EXPECT_TRUE(fs::is_directory(File()));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"Default1", 1}, FailedWriteCase{"Default2", 2},
                                           FailedWriteCase{"Default3", 3}, FailedWriteCase{"FontAndColor", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without earlier files, the ones written before the failure are taken away again.
TEST_F(ReaderFilesTest, AFailedFirstWriteLeavesNoHalfBook) {
  // Blocking the last of the three lets default.1 and default.2 be written first, which is what
  // makes the clean-up necessary.
  fs::create_directories(Default(3));
  EXPECT_EQ(SaveReaderBook(setDir(), Book("甲")), ReaderBookFile(setDir(), 3));
  EXPECT_FALSE(fs::exists(Default(1)));
  EXPECT_FALSE(fs::exists(Default(2)));
  // With the files gone, loading reports no book instead of a partial one.
  EXPECT_FALSE(LoadReaderBook(setDir()));
}

}  // namespace
}  // namespace qb
