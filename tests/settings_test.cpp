// The settings file.
#include "base/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/gbk.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "temp_dir.h"

namespace qb {
namespace {

// Loading must both return the defaults and leave a file behind. The newline at the end of each
// searched text keeps a default from matching as the mere start of a longer value.
TEST(Settings, MissingFileIsWrittenWithEveryKeyCommented) {
  test::TempDir dir;
  const Settings s = LoadSettings(dir.gbk());
  EXPECT_EQ(s.site1Base, DefaultSettings().site1Base);
  const auto text = ReadFileBytes(dir.path() / "settings.ini");
  // The text is dereferenced below, so the test has to stop here when there is no file.
  ASSERT_TRUE(text);
  for (const auto& k : SettingKeys())
    EXPECT_NE(text->find(std::string("#") + k.key + "=" + k.defaultValue + "\n"), std::string::npos) << k.key;
  // The written file, read back, gives the defaults again.
  const Settings again = ParseSettings(*text);
  // `field` is a pointer to a member of Settings, so the loop reaches each setting without naming
  // it, and a key added to the table is checked with no change here.
  for (const auto& k : SettingKeys()) EXPECT_EQ(again.*k.field, DefaultSettings().*k.field) << k.key;
}

// The last two lines of the file fit no known key or form; they must be passed over without harm
// to the values read before them.
TEST(Settings, ValuesCommentsUnknownKeysAndTrailingSlashes) {
  test::TempDir dir;
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before LoadSettings reads it.
  std::ofstream(dir.path() / "settings.ini") << "# a comment\n"
                                                "site1.base = http://127.0.0.1:8080/ \n"
                                                "site4.base=http://feiku.test//\r\n"
                                                "#site2.base=http://ignored\n"
                                                "forum.name=书友论坛\n"
                                                "filter.host=www.a.test/\n"
                                                "no.such.key=1\n"
                                                "no equals sign\n";
  const Settings s = LoadSettings(dir.gbk());
  EXPECT_EQ(s.site1Base, "http://127.0.0.1:8080");
  EXPECT_EQ(SiteBase(s, *SiteByCode(1)), "http://127.0.0.1:8080");
  // Both slashes go, although a carriage return follows them in the file.
  EXPECT_EQ(s.site4Base, "http://feiku.test");
  EXPECT_EQ(s.site2Base, DefaultSettings().site2Base);
  EXPECT_EQ(s.forumName, Gbk("书友论坛"));  // UTF-8 in the file, GBK in memory
  EXPECT_EQ(s.filterHost, "www.a.test/");   // not an address: kept as written
}

// Found by fuzz_settings: "http://a/ /" kept a blank after its slash was
// dropped ("http://a/ "), so every address built on it held a space, and the
// value read a second time was another one.
TEST(Settings, AnAddressLosesEverySlashAndBlankAtItsEnd) {
  const Settings s = ParseSettings("site1.base=http://a/ /\nsite2.base=http://b\t/\t/ \nsite3.base= / \n");
  EXPECT_EQ(s.site1Base, "http://a");
  EXPECT_EQ(s.site2Base, "http://b");
  EXPECT_EQ(s.site3Base, "");
  EXPECT_EQ(ParseSettings("site1.base=" + s.site1Base + "\n").site1Base, s.site1Base);
}

TEST(Settings, TheTemplateListsTheFetchLimits) {
  const std::string text = DefaultSettingsText();
  EXPECT_NE(text.find("\n#fetch.max-mb=64\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n#fetch.deadline-s=120\n"), std::string::npos) << text;
  // The limits of the retries and their waits are said where the keys are.
  EXPECT_NE(text.find("fetch.retries counts at most 10"), std::string::npos) << text;
  EXPECT_NE(text.find("longer than 60000 ms"), std::string::npos) << text;
}

// fetch.max-mb and fetch.deadline-s: a positive decimal number, else the default.
struct FetchLimitCase {
  const char* name;
  const char* text;  // the settings file
  double maxMb;
  double deadlineSeconds;
};

void PrintTo(const FetchLimitCase& c, std::ostream* os) { *os << c.name; }

class FetchLimitSettingTest : public ::testing::TestWithParam<FetchLimitCase> {};

// Both limits come from one text, so a row can also show that one falls back without the other.
TEST_P(FetchLimitSettingTest, GivesThePositiveNumberOrTheDefault) {
  const FetchLimitCase& c = GetParam();
  const Settings s = ParseSettings(c.text);
  EXPECT_DOUBLE_EQ(FetchMaxMb(s), c.maxMb);
  EXPECT_DOUBLE_EQ(FetchDeadlineSeconds(s), c.deadlineSeconds);
}

// A value counts only when it is all digits with at most one point, and above zero. So .25 gives
// 0.25 and 007.50 gives 7.5, while +8, 1e3, 0x10 and inf give the default, though a general number
// parser may accept them. A lone point has no digits and 0.000 is not positive, so both give 120.
// Blanks around the key and the value do not matter.
const FetchLimitCase kFetchLimits[] = {
    {"Defaults", "", 64, 120},
    {"Commented", "#fetch.max-mb=1\n#fetch.deadline-s=1\n", 64, 120},
    {"Set", "fetch.max-mb=8\nfetch.deadline-s=30\n", 8, 30},
    {"Blanks", "  fetch.max-mb = 16 \r\n\tfetch.deadline-s\t=\t45\r\n", 16, 45},
    {"Fractions", "fetch.max-mb=0.5\nfetch.deadline-s=.25\n", 0.5, 0.25},
    {"LeadingZeros", "fetch.max-mb=0064\nfetch.deadline-s=007.50\n", 64, 7.5},
    {"Zero", "fetch.max-mb=0\nfetch.deadline-s=0.000\n", 64, 120},
    {"Negative", "fetch.max-mb=-1\nfetch.deadline-s=-30\n", 64, 120},
    {"Signed", "fetch.max-mb=+8\nfetch.deadline-s=+30\n", 64, 120},
    {"Empty", "fetch.max-mb=\nfetch.deadline-s=\n", 64, 120},
    {"Words", "fetch.max-mb=lots\nfetch.deadline-s=two minutes\n", 64, 120},
    {"Units", "fetch.max-mb=8MB\nfetch.deadline-s=30s\n", 64, 120},
    {"Exponent", "fetch.max-mb=1e3\nfetch.deadline-s=1E2\n", 64, 120},
    {"Infinity", "fetch.max-mb=inf\nfetch.deadline-s=nan\n", 64, 120},
    {"Hexadecimal", "fetch.max-mb=0x10\nfetch.deadline-s=0x1e\n", 64, 120},
    {"TwoPoints", "fetch.max-mb=1.2.3\nfetch.deadline-s=.\n", 64, 120},
    {"Comma", "fetch.max-mb=1,5\nfetch.deadline-s=2,5\n", 64, 120},
    {"FullWidthDigits", "fetch.max-mb=８\nfetch.deadline-s=３０\n", 64, 120},
    {"OneInvalidOneSet", "fetch.max-mb=big\nfetch.deadline-s=5\n", 64, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, FetchLimitSettingTest, ::testing::ValuesIn(kFetchLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// A value is kept as written; only the numbers fall back to the default.
TEST(Settings, AnInvalidLimitIsKeptAsWrittenAndGivesTheDefault) {
  const Settings s = ParseSettings("fetch.max-mb=lots\n");
  EXPECT_EQ(s.fetchMaxMb, "lots");
  // A key that the text does not mention holds its default, as a string like the others.
  EXPECT_EQ(s.fetchDeadlineS, "120");
  EXPECT_DOUBLE_EQ(FetchMaxMb(s), 64);
}

// A compiled site that declares its base-address setting with itself: the
// settings file lists the key after the four sites' keys, reads it like theirs
// and keeps the site's built-in value when it is missing.
TEST(Settings, ASiteDeclaresItsOwnBaseKey) {
  const std::string before = DefaultSettingsText();
  Site nine{.code = 109, .name = Gbk("九站"), .menuItem = "N99", .caption = Gbk("九站"),
            .driver = SiteByCode(1)->driver, .baseKey = "site9.base", .baseDefault = "http://nine.example"};
  // Refused: a rule site's code, a key already taken (a fixed key, then another site's).
  Site taken = nine;
  taken.code = 9;
  EXPECT_FALSE(AddSite(taken));
  taken = nine;
  taken.baseKey = "site1.base";
  EXPECT_FALSE(AddSite(taken));
  ASSERT_TRUE(AddSite(nine));
  taken = nine;
  taken.code = 110;
  taken.name = Gbk("十站");
  EXPECT_FALSE(AddSite(taken));
  const Site& site = *SiteByCode(109);

  // The text is that of before with the key's line among the sites' keys,
  // after those of the sites before it.
  const std::string after = DefaultSettingsText(), line = "#site9.base=http://nine.example\n";
  const size_t at = after.find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(after.substr(0, at) + after.substr(at + line.size()), before);
  EXPECT_LT(after.find("#site4.base="), at);
  EXPECT_TRUE(after.substr(at + line.size()).starts_with("#notice.base=")) << after;

  EXPECT_EQ(SiteBase(DefaultSettings(), site), "http://nine.example");
  EXPECT_EQ(SiteBase(ParseSettings(DefaultSettingsText()), site), "http://nine.example");
  EXPECT_EQ(SiteBase(ParseSettings("site9.base = http://127.0.0.1:9/ /\n#site9.base=http://x\n"), site),
            "http://127.0.0.1:9");

  Settings s = DefaultSettings();
  EXPECT_TRUE(SetSiteBase(s, site, "http://a"));
  EXPECT_EQ(SiteBase(s, site), "http://a");
  EXPECT_TRUE(SetSiteBase(s, *SiteByCode(2), "http://b"));
  EXPECT_EQ(s.site2Base, "http://b");
  Site rule{.code = 11, .name = Gbk("规则"), .driver = site.driver, .ownBase = "http://rule.example"};
  EXPECT_FALSE(SetSiteBase(s, rule, "http://c"));
  EXPECT_EQ(SiteBase(s, rule), "http://rule.example");
}

}  // namespace
}  // namespace qb
