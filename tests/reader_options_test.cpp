// The options kept beside FontAndColor.web in ReaderOptions.txt: lines that
// set an option, lines that cannot, lines of options this program does not
// know (kept as they came), and a file that is missing or cannot be read,
// none of which touches FontAndColor.web's 15 lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Options over members that exist whatever the program keeps, so that the
// rules are tested with a check mark and a number.
constexpr KeptOption kTestOptions[] = {
    {"test.flag", &Appearance::muted},
    {"test.number", nullptr, &Appearance::ScrollStep},
};

struct OptionLinesCase {
  const char* name;
  Lines lines;
  bool flag;    // muted afterwards (default false)
  int number;   // ScrollStep afterwards (default 3)
  Lines other;  // otherOptionLines afterwards
};
void PrintTo(const OptionLinesCase& c, std::ostream* os) { *os << c.name; }

class ReaderOptionLinesTest : public ::testing::TestWithParam<OptionLinesCase> {};

TEST_P(ReaderOptionLinesTest, AppliesWhatItKnowsAndKeepsTheRest) {
  Appearance a;
  ApplyReaderOptionLines(a, GetParam().lines, kTestOptions);
  EXPECT_EQ(a.muted, GetParam().flag);
  EXPECT_EQ(a.ScrollStep, GetParam().number);
  EXPECT_EQ(a.otherOptionLines, GetParam().other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderOptionLinesTest,
    ::testing::Values(
        OptionLinesCase{"Empty", {}, false, 3, {}},
        OptionLinesCase{"BothSet", {"test.flag=1", "test.number=7"}, true, 7, {}},
        OptionLinesCase{
            "AValueThatIsNoneKeepsTheDefault", {"test.flag=yes", "test.number=seven", "test.number="}, false, 3, {}},
        OptionLinesCase{"TheLastLineOfAnOptionCounts", {"test.number=7", "test.number=-2"}, false, -2, {}},
        OptionLinesCase{"UnknownOptionsAreKeptAsTheyCame",
                        {"newer.option=5", "test.flag=1", "newer.caption=" + Gbk("朗读")},
                        true,
                        3,
                        {"newer.option=5", "newer.caption=" + Gbk("朗读")}},
        OptionLinesCase{"ALineWithoutAnEqualsSignGoes", {"garbage", "", "test.number=9"}, false, 9, {}},
        OptionLinesCase{
            "KeysAreWholeAndExact", {"test.flagx=1", "TEST.FLAG=1"}, false, 3, {"test.flagx=1", "TEST.FLAG=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only what differs from the default is written, then the unknown lines, so
// that lines read back give the same options.
TEST(ReaderOptionLinesRoundTrip, WritesWhatDiffersAndReadsItBack) {
  Appearance a;
  EXPECT_TRUE(ReaderOptionLines(a, kTestOptions).empty());
  a.ScrollStep = 12;
  a.otherOptionLines = {"newer.option=5"};
  const Lines lines = ReaderOptionLines(a, kTestOptions);
  EXPECT_EQ(lines, (Lines{"test.number=12", "newer.option=5"}));
  Appearance back;
  ApplyReaderOptionLines(back, lines, kTestOptions);
  EXPECT_EQ(back.ScrollStep, 12);
  EXPECT_FALSE(back.muted);
  EXPECT_EQ(back.otherOptionLines, a.otherOptionLines);
}

// ---- the files, with the program's own options ----

class ReaderOptionsFileTest : public ::testing::Test {
 protected:
  fs::path SetFolder() const { return dir.path() / "set"; }
  fs::path Options() const { return SetFolder() / "ReaderOptions.txt"; }
  fs::path Appearance15() const { return SetFolder() / "FontAndColor.web"; }
  std::string setDir() const { return dir.gbk() + "set\\"; }

  // A FontAndColor.web that differs from the defaults, written as the program writes it.
  Appearance Styled() const {
    Appearance a = DefaultAppearance(settings);
    a.BgColorAttr = " bgcolor=#FFFFEE";
    a.ScrollStep = 7;
    a.muted = true;
    return a;
  }

  test::TempDir dir;
  Settings settings = DefaultSettings();
};

TEST_F(ReaderOptionsFileTest, AMissingFileIsHarmlessAndNoneIsWrittenWithNothingToKeep) {
  fs::create_directories(SetFolder());
  ASSERT_EQ(SaveAppearance(setDir(), Styled()), "");
  ASSERT_FALSE(fs::exists(Options()));
  std::string error;
  const Appearance a = LoadAppearance(setDir(), settings, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(a.BgColorAttr, " bgcolor=#FFFFEE");
  EXPECT_EQ(a.ScrollStep, 7);
  EXPECT_TRUE(a.muted);
  EXPECT_TRUE(a.otherOptionLines.empty());
  EXPECT_EQ(LoadLines(GbkPathText(Appearance15()))->size(), 15u);
}

// A newer program's options: read without a message, the reader's own
// options as FontAndColor.web gives them, and the lines kept through a save.
TEST_F(ReaderOptionsFileTest, UnknownLinesAreHarmlessAndSurviveASave) {
  fs::create_directories(SetFolder());
  ASSERT_EQ(SaveAppearance(setDir(), Styled()), "");
  test::WriteFile(Options(), "speech.rate=3\r\nnot an option\r\nvoice=" + Gbk("女声") + "\r\n");
  std::string error;
  Appearance a = LoadAppearance(setDir(), settings, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(a.BgColorAttr, " bgcolor=#FFFFEE");
  EXPECT_EQ(a.ScrollStep, 7);
  EXPECT_EQ(a.otherOptionLines, (Lines{"speech.rate=3", "voice=" + Gbk("女声")}));

  a.FontSizeAttr = " Size=5";
  ASSERT_EQ(SaveAppearance(setDir(), a), "");
  EXPECT_EQ(LoadLines(GbkPathText(Options())), (std::optional<Lines>{Lines{"speech.rate=3", "voice=" + Gbk("女声")}}));
  const std::optional<Lines> fifteen = LoadLines(GbkPathText(Appearance15()));
  ASSERT_TRUE(fifteen);
  EXPECT_EQ(*fifteen, AppearanceLines(a));
  EXPECT_EQ(fifteen->size(), 15u);
}

// A file that holds nothing to keep any more goes at the next save.
TEST_F(ReaderOptionsFileTest, AFileWithNothingLeftToKeepIsRemoved) {
  fs::create_directories(SetFolder());
  test::WriteFile(Options(), "garbage\r\n");
  Appearance a = LoadAppearance(setDir(), settings);
  EXPECT_TRUE(a.otherOptionLines.empty());
  ASSERT_EQ(SaveAppearance(setDir(), a), "");
  EXPECT_FALSE(fs::exists(Options()));
}

// One that cannot be read (a folder in its place) says so, keeps what
// FontAndColor.web gave, and a save that cannot replace it names it.
TEST_F(ReaderOptionsFileTest, AnUnreadableFileSaysSoAndLosesNothing) {
  fs::create_directories(SetFolder());
  ASSERT_EQ(SaveAppearance(setDir(), Styled()), "");
  fs::create_directories(Options() / "inside");
  std::string error;
  Appearance a = LoadAppearance(setDir(), settings, &error);
  EXPECT_NE(error.find("ReaderOptions.txt"), std::string::npos) << GbkToUtf8(error);
  EXPECT_EQ(a.ScrollStep, 7);
  a.otherOptionLines = {"newer.option=1"};
  EXPECT_EQ(SaveAppearance(setDir(), a), setDir() + "ReaderOptions.txt");
  EXPECT_TRUE(fs::is_directory(Options() / "inside"));
  EXPECT_EQ(LoadLines(GbkPathText(Appearance15()))->size(), 15u);
}

}  // namespace
}  // namespace qb
