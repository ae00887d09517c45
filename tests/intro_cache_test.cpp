// The introduction cache files: their names, reading and writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "harvest/intro.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct PathCase {
  const char* name;
  int site;
  std::string address;  // GBK
  std::string file;     // GBK: the file name in the site's folder
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class IntroFilePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(IntroFilePathTest, NamesTheFileInTheSiteFolder) {
  const PathCase& c = GetParam();
  const std::string seeDir = Gbk("/home/读者/see\\");
  const Site& site = *SiteByCode(c.site);
  EXPECT_EQ(IntroFolder(seeDir, site), seeDir + site.name);
  EXPECT_EQ(IntroFilePath(seeDir, site, c.address), seeDir + site.name + "\\" + c.file);
}

INSTANTIATE_TEST_SUITE_P(Addresses, IntroFilePathTest,
                         ::testing::Values(PathCase{"DuowanSlashes", 1, "abc/123/", "abc_123_.txt"},
                                           PathCase{"FeikuSlashes", 4, "books/9876", "books_9876.txt"},
                                           PathCase{"YueduPlain", 2, "12345", "12345.txt"},
                                           PathCase{"YanqingPlain", 3, "5678", "5678.txt"},
                                           // Sites whose "/" is kept still cannot climb out of the folder.
                                           PathCase{"YueduSlash", 2, "../x", ".._x.txt"},
                                           PathCase{"YanqingBackslash", 3, "..\\x", ".._x.txt"},
                                           PathCase{"DotsOnly", 2, "..", "_.txt"},
                                           PathCase{"DuowanDotsAndSlashes", 1, "../../", ".._.._.txt"},
                                           // 0x5C as the second byte of a Chinese character is no backslash.
                                           PathCase{"TrailByteBackslash", 2, Gbk("誠謀"), Gbk("誠謀") + ".txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntroFileTest, ReadMakesEveryLineBreakCrLf) {
  TempDir dir;
  std::ofstream(dir.path() / "a.txt", std::ios::binary) << "one\ntwo\rthree\r\nfour\n\r";
  EXPECT_EQ(ReadIntroFile(dir.gbk() + "a.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n\r\n");
}

TEST(IntroFileTest, ReadOfAMissingFileGivesNothing) {
  TempDir dir;
  EXPECT_EQ(ReadIntroFile(dir.gbk() + "none.txt"), std::nullopt);
}

TEST(IntroFileTest, WriteCreatesTheFolderAndEndsEveryLine) {
  TempDir dir;
  const std::string path = dir.gbk() + Gbk("see\\多玩\\abc_123_.txt");
  // Lines are the parts between CR LF pairs: a lone LF or CR stays inside its line.
  ASSERT_TRUE(WriteIntroFile(path, Gbk("甲\r\n\r\n乙\n丙\r丁")));
  EXPECT_EQ(ReadFile(dir.path() / "see" / "多玩" / "abc_123_.txt"), Gbk("甲\r\n\r\n乙\n丙\r丁\r\n"));
  EXPECT_EQ(ReadIntroFile(path), Gbk("甲\r\n\r\n乙\r\n丙\r\n丁\r\n"));
}

}  // namespace
}  // namespace qb
