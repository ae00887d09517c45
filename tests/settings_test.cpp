// The settings file.
#include <gtest/gtest.h>

#include <fstream>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "temp_dir.h"

namespace qb {
namespace {

TEST(Settings, MissingFileIsWrittenWithEveryKeyCommented) {
  test::TempDir dir;
  const Settings s = LoadSettings(dir.gbk());
  EXPECT_EQ(s.site1Base, DefaultSettings().site1Base);
  const auto text = ReadFileBytes(dir.path() / "settings.ini");
  ASSERT_TRUE(text);
  for (const auto& k : SettingKeys())
    EXPECT_NE(text->find(std::string("#") + k.key + "=" + k.defaultValue + "\n"), std::string::npos) << k.key;
  // The written file, read back, gives the defaults again.
  const Settings again = ParseSettings(*text);
  for (const auto& k : SettingKeys()) EXPECT_EQ(again.*k.field, DefaultSettings().*k.field) << k.key;
}

TEST(Settings, ValuesCommentsUnknownKeysAndTrailingSlashes) {
  test::TempDir dir;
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
  EXPECT_EQ(s.site4Base, "http://feiku.test");
  EXPECT_EQ(s.site2Base, DefaultSettings().site2Base);
  EXPECT_EQ(s.forumName, Gbk("书友论坛"));  // UTF-8 in the file, GBK in memory
  EXPECT_EQ(s.filterHost, "www.a.test/");    // not an address: kept as written
}

}  // namespace
}  // namespace qb
