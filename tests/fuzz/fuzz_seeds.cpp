// Writes seed corpora for the fuzz targets into DIR/<target>/: the pages of the
// test fixtures, and the files the program itself writes from them (positions,
// appearance, cache entries, catalogue files), in each target's input format
// (fuzz_support.h: the parts separated by the separator line).
//
//   fuzz_seeds DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/positions.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "fuzz_support.h"
#include "harvest/chapter_cache.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"

namespace {

namespace fs = std::filesystem;
using qb::Gbk;

fs::path out;
const fs::path kFixtures = QB_FIXTURES;

std::string Read(const fs::path& file) { return qb::ReadFileBytes(file).value_or(std::string()); }

std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? std::string(qb::fuzz::kSeparator) : std::string()) + parts[i];
  return s;
}

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path file = out / target / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The fixture pages as the cutters get them: 多玩 pages decoded to GBK.
std::vector<std::pair<std::string, std::string>> FixturePages() {
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& entry : fs::recursive_directory_iterator(kFixtures)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".png") continue;
    std::string bytes = Read(entry.path());
    const std::string rel = fs::relative(entry.path(), kFixtures).string();
    if (rel.find("duowan") != std::string::npos || rel.find("utf8") != std::string::npos)
      bytes = qb::DecodeUtf8PageMarked(bytes);
    std::string name = rel;
    for (char& c : name)
      if (c == '/' || c == '@' || c == '&' || c == '=') c = '_';
    pages.emplace_back(name, bytes);
  }
  return pages;
}

qb::ListPair DuowanContents() {
  qb::ListPair chapters;
  const std::string page = qb::DecodeUtf8Page(Read(kFixtures / "chapters/duowan/book/77/index.html"));
  for (const auto& e : qb::CutDuowanChapters(page).entries) {
    chapters.names.push_back(e.title);
    chapters.addresses.push_back(e.address);
  }
  return chapters;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  out = argv[1];
  const auto pages = FixturePages();
  const qb::Settings settings = qb::DefaultSettings();

  // Chapter texts and a title; the raw UTF-8 and GBK pages for the text target.
  for (const auto& [name, page] : pages) {
    Seed("fuzz_blocks", name, Joined({Gbk("第一章 山门"), page}));
    Seed("fuzz_text", name, page);
  }
  for (const char* file : {"utf8_page.html", "malformed_utf8.html", "truncated_utf8.html", "emoji_utf8.html"})
    Seed("fuzz_text", std::string("raw_") + file, Read(kFixtures / "net" / file));

  // settings.ini: the template, every key set, and values past their limits.
  Seed("fuzz_settings", "template", qb::DefaultSettingsText());
  std::string all;
  for (const auto& k : qb::SettingKeys()) all += std::string(k.key) + " = " + k.defaultValue + "/\r\n";
  Seed("fuzz_settings", "every_key", all);
  Seed("fuzz_settings", "limits",
       "fetch.retries=999999999\nfetch.backoff-ms=0000000000060001\nfetch.gap-ms=x\nfetch.max-mb=0.5\n"
       "fetch.deadline-s=1e9\nsite1.base=http://a/ /\nchapter.block-phrases= 亅甲 || 乙 |\ncache.chapters=ON\n");

  // Positions: a list written by the close step, the last-read book and a saved position of the contents fixture.
  const qb::ListPair contents = DuowanContents();
  qb::Lines list;
  qb::Reading reading{Gbk("星辰变"), Gbk("多玩"), "book/77/", "3"};
  qb::Mark mark;
  qb::UpdateAutoPosition(list, reading, mark, 0);
  qb::Reading other{Gbk("《都市》"), Gbk("飞库"), "wuxia/9", "0"};
  qb::Mark otherMark;
  qb::UpdateAutoPosition(list, other, otherMark, 0);
  list.push_back("1" + qb::MakeEntry(qb::LastReadName(), Gbk("多玩"), "book/77/", "2"));
  const std::string set = std::to_string(2) + "\r\n" + Gbk("多玩") + "\r\n";
  Seed("fuzz_positions", "all_files",
       std::string(1, '\x7F') + Joined({qb::JoinLines(list), qb::JoinLines(contents.names),
                                        qb::JoinLines(contents.addresses), set, qb::JoinLines(contents.names),
                                        qb::JoinLines(contents.addresses), set,
                                        Gbk("星辰变\t多玩\tbook/77/\t3")}));
  Seed("fuzz_positions", "split_pair",
       std::string(1, '\x0F') + Joined({qb::JoinLines(list), qb::JoinLines(contents.names), "a\r\nb\r\n", "x\r\n",
                                        "", "", "", qb::LastReadName()}));

  // Positions: one book on two sites, in Simplified and Traditional script, entries with the trailing fields.
  const qb::Lines twoSites = {
      qb::MakeEntry(qb::Reading{Gbk("剑来"), Gbk("墨香书院"), "m/1", "4", Gbk("第五章"), "100", Gbk("林某")}),
      qb::MakeEntry(Gbk("别的书"), Gbk("多玩"), "book/77/", "2"),
      qb::MakeEntry(qb::Reading{Gbk("劍來"), Gbk("听雨文库"), "t/1", "9", Gbk("第十章"), "200", ""}),
      "2" + qb::MakeEntry(qb::LastReadName(), Gbk("听雨文库"), "t/1", "9")};
  Seed("fuzz_positions", "two_sites",
       std::string(1, '') + Joined({qb::JoinLines(twoSites), "", "", "", "", "", "", Gbk("剑来	多玩	d/1	0")}));

  // FontAndColor.web: the defaults, a styled page, six lines, a line without a number.
  qb::Appearance a = qb::DefaultAppearance(settings);
  Seed("fuzz_appearance", "defaults", qb::JoinLines(qb::AppearanceLines(a)));
  qb::SetColor(a, 1, qb::ColorValue(0xFF, 0xFF, 0xEE));
  qb::SetFontSize(a, 4);
  qb::SetFontFace(a, Gbk("宋体"));
  qb::SetAlignment(a, 0);
  qb::SetSpacing(a, 2);
  const qb::Lines styled = qb::AppearanceLines(a);
  Seed("fuzz_appearance", "styled", qb::JoinLines(styled));
  Seed("fuzz_appearance", "six_lines", qb::JoinLines(qb::Lines(styled.begin(), styled.begin() + 6)));
  qb::Lines bad = styled;
  bad[9] = Gbk("三");
  Seed("fuzz_appearance", "not_a_number", qb::JoinLines(bad));

  // Cache entries of fixture pages, whole and damaged.
  const std::string url = "http://book.example/book/77/1001.html";
  for (const char* file : {"pages_cut/duowan/book/77/1001.html", "pages_cut/feiku/wuxia/9/3.shtm"}) {
    const std::string page = Read(kFixtures / file);
    const std::string entry = qb::EncodeCacheEntry(url, page);
    std::string name = file;
    for (char& c : name)
      if (c == '/') c = '_';
    Seed("fuzz_cache_entry", name, Joined({url, page, entry}));
    Seed("fuzz_cache_entry", name + "_truncated", Joined({url, page, entry.substr(0, entry.size() / 2)}));
  }

  // Catalogue files: categories and book lists cut from the fixtures, per site.
  qb::ListPair duowanCategories;
  qb::CutDuowanCategories(qb::DecodeUtf8Page(Read(kFixtures / "chapters/duowan/include/finish/all_1.html")),
                          settings.site1Base, duowanCategories);
  const qb::DuowanBookListPage duowanBooks = qb::CutDuowanBookListPage(
      qb::DecodeUtf8Page(Read(kFixtures / "booklist/duowan/include/finish/all_1.html")), settings.site1Base);
  Seed("fuzz_catalogue", "duowan",
       std::string(1, '\x0F') + Joined({qb::JoinLines(duowanCategories.names), qb::JoinLines(duowanCategories.addresses),
                                        qb::JoinLines(duowanBooks.books.names),
                                        qb::JoinLines(duowanBooks.books.addresses),
                                        duowanCategories.names.empty() ? "all" : duowanCategories.names.back(),
                                        Gbk("星 辰")}));
  qb::ListPair feikuCategories;
  qb::CutFeikuCategories(Read(kFixtures / "chapters/feiku/Book/ShowBookOver.aspx"), feikuCategories);
  const qb::FeikuBookListPage feikuBooks =
      qb::CutFeikuBookListPage(Read(kFixtures / "booklist/feiku/Book/ShowBookList.aspx@nclassid=5&page=1"));
  Seed("fuzz_catalogue", "feiku",
       std::string(1, '\x1F') + Joined({qb::JoinLines(feikuCategories.names), qb::JoinLines(feikuCategories.addresses),
                                        qb::JoinLines(feikuBooks.books.names),
                                        qb::JoinLines(feikuBooks.books.addresses), "5", Gbk("作者")}));
  Seed("fuzz_catalogue", "yanqing",
       std::string(1, '\x3D') + Joined({"5000\r\n10000\r\n", "", Gbk("《春天》作者：甲\r\n《秋》\r\n"),
                                        "1\r\n2\r\n", "5000", Gbk("春")}));

  // Failed-exports records.
  Seed("fuzz_export_failures", "record", Joined({Gbk("星辰变"), "1\r\n5\r\n12\r\n", "5\n7\n"}));
  Seed("fuzz_export_failures", "stopped", Joined({Gbk("星辰变"), "1\r\n5\r\n12\r\n", "stopped 40\n1\n5\n"}));
  Seed("fuzz_export_failures", "none", Joined({"a:b", "x\r\n-3\r\n", ""}));

  // The bookshelf: a row of every length, a key twice, a field with a NUL.
  Seed("fuzz_shelf", "rows",
       Gbk("多玩\tbook/1001/\t青灯归途\t秦星野\t5\t第六章\t72\t第七十二章\t1798919619\t1798919700\t70\t\r\n") +
           Gbk("墨香书院\thttp://127.0.0.1:47613/moxiang/book/5001/\t长街行记\r\n") +
           "a\tb\tc\r\na\tb\td\r\nx\ty" + std::string(1, '\0') + "z\tn\t-4\r\n\t\t\r\n");

  // Retry-After values against a clock of 2015-10-21 07:27:50 and a policy.
  std::string head(16, '\0');
  const unsigned long long now = 1445412470ULL, policy = 2 | (500ULL << 8) | (9ULL << 36) | (0x80000ULL << 44);
  std::memcpy(head.data(), &now, 8);
  std::memcpy(head.data() + 8, &policy, 8);
  for (const char* value : {" 7\r\n", "120", "0000000005", "99999999999", "Wed, 21 Oct 2015 07:28:00 GMT",
                            "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "soon", ""})
    Seed("fuzz_retry_after", std::to_string(std::hash<std::string>{}(value)), head + value);
  return 0;
}
