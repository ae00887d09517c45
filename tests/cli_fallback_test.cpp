// A chapter that fails on its source comes from the same chapter of another
// source of the book: the sample rule sites share 那年雪岭如故 (听雨文库
// book/60187/, whose contents lack chapters 5 and 9 and list 12 twice, and
// 墨香书院 book/5312/, whole). A scripted server in front of the sample sites
// makes chapters of the 听雨文库 copy fail; the reader's page (quillbay-cli
// page), every export format and export --fill borrow from 墨香书院, and with
// fetch.fallback=off, or for a built-in site's book, the requests are those of
// an export without the fallback.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "demo/demo_sites.h"
#include "support/epubcheck.h"
#include "support/run_cli.h"
#include "support/sample_home.h"
#include "support/scripted_server.h"
#include "temp_dir.h"


namespace qb {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ZipEntry(const fs::path& file, const char* name) {
  std::string text;
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!z) return text;
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) == 0) {
    text.resize(st.size);
    zip_file_t* f = zip_fopen(z, name, 0);
    zip_fread(f, text.data(), text.size());
    zip_fclose(f);
  }
  zip_close(z);
  return text;
}

// The title as the sample sites' rules give it (a full-width space made plain).
std::string Plain(std::string title) {
  for (size_t at; (at = title.find("\xE3\x80\x80")) != std::string::npos;) title.replace(at, 3, " ");
  return title;
}

const demo::Book& GapBook() {
  static const demo::Book book = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
  return book;
}
const demo::Book& WholeBook() {
  static const demo::Book book = demo::BookAt(demo::kMoxiangSite, demo::SharedBooks()[0].moxiangIndex);
  return book;
}

// The 听雨文库 page of chapter `ch` of the book with the gaps.
std::string TingyuChapter(int ch) {
  return "/tingyu/book/" + std::to_string(GapBook().number) + "/" + std::to_string(ch) + ".html";
}

// The requests of a run that fetch 墨香书院's chapter pages (not its contents, book page or search).
std::multiset<std::string> MoxiangChapterTargets(const std::vector<std::string>& targets) {
  std::multiset<std::string> out;
  const std::string book = "/moxiang/book/" + std::to_string(WholeBook().number) + "/";
  for (const std::string& t : targets)
    if (t.rfind(book, 0) == 0 && t.find("contents") == std::string::npos && t.size() > book.size() &&
        t.find(".html") != std::string::npos)
      out.insert(t);
  return out;
}

class CliFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { Home(""); }
  // The sample settings (no retries, no chapter cache, so every run asks
  // again), `extra` lines, and the rule files with their base on the proxy.
  void Home(const std::string& extra) {
    test::WriteSampleSettings(home.path(), sites, proxy, "fetch.retries=0\ncache.chapters=off\n" + extra);
    ASSERT_EQ(sites.WriteRuleFiles(home.path() / "sites"), "");
    for (const char* file : {"moxiang.json", "tingyu.json"}) {
      const fs::path path = home.path() / "sites" / file;
      std::string text = ReadAll(path);
      for (size_t at; (at = text.find(sites.Url(""))) != std::string::npos;)
        text.replace(at, sites.Url("").size(), proxy.Url(""));
      std::ofstream(path) << text;
    }
  }
  // Every request forwarded but those of the chapters `failing`, which get `status`
  // (200: a page without the chapter, which the bad-chapter check finds bad).
  void Fail(std::set<std::string> failing, int status) {
    proxy.SetScript([failing, status](const std::string& target, int) {
      test::ScriptedReply reply;
      reply.forward = failing.count(target) == 0;
      reply.status = status;
      reply.body = status == 200 ? "<html><body><div id=\"content\">稍后再来</div></body></html>" : "down";
      return reply;
    });
  }
  test::CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }
  std::string GapAddress() const { return proxy.Url("/tingyu/book/" + std::to_string(GapBook().number) + "/"); }

  DemoSites sites;
  test::ScriptedServer proxy{sites.Url("")};
  test::TempDir home, scratch;
};

// The reader's page of a failed chapter: chapter 3 (entry 2) of the 听雨文库 copy.
class PageFallbackTest : public CliFallbackTest, public ::testing::WithParamInterface<int> {};

TEST_P(PageFallbackTest, ShowsTheOtherSourcesChapterWithItsNote) {
  Fail({TingyuChapter(3)}, GetParam());
  const test::CliRun page = Run({"page", "听雨文库", GapAddress(), GapBook().name, "2"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_NE(page.err.find("borrowed from 墨香书院"), std::string::npos) << page.err;
  // The note stands above the text, in the same page.
  const size_t note = page.out.find("本章取自 墨香书院");
  ASSERT_NE(note, std::string::npos) << page.out;
  const std::vector<std::string> paragraphs = demo::ChapterParagraphs(WholeBook(), 3);
  const size_t text = page.out.find(paragraphs.front().substr(0, 30));
  ASSERT_NE(text, std::string::npos);
  EXPECT_LT(note, text);
  // Only the failed chapter came from the other source (its two pages).
  const std::multiset<std::string> borrowed = MoxiangChapterTargets(proxy.Targets());
  const std::string book = "/moxiang/book/" + std::to_string(WholeBook().number) + "/";
  EXPECT_EQ(borrowed, (std::multiset<std::string>{book + "3.html", book + "3_2.html"}));
}

INSTANTIATE_TEST_SUITE_P(FailureKinds, PageFallbackTest, ::testing::Values(404, 500, 200),
                         [](const auto& info) { return "status" + std::to_string(info.param); });

// Each format borrows the failed chapters and lists them at its end.
class ExportFallbackTest : public CliFallbackTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExportFallbackTest, BorrowsTheFailedChaptersAndListsThem) {
  const std::string format = GetParam();
  Fail({TingyuChapter(3), TingyuChapter(7)}, 500);
  const test::CliRun run = Run({"export", "听雨文库", GapAddress(), GapBook().name, "--format", format});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("2 chapters borrowed from other sources:"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("(failed)"), std::string::npos) << run.err;
  const std::string third = Plain(demo::ChapterTitle(GapBook(), 3));
  const std::string seventh = Plain(demo::ChapterTitle(GapBook(), 7));
  // Entries from 0: chapter 3 is entry 2; chapter 7 is entry 5 (chapter 5 is missing).
  EXPECT_NE(run.err.find("(from 墨香书院)"), std::string::npos);
  const std::string line3 = third + "（取自 墨香书院）";
  const std::string line7 = seventh + "（取自 墨香书院）";

  const std::string book = "/moxiang/book/" + std::to_string(WholeBook().number) + "/";
  EXPECT_EQ(MoxiangChapterTargets(proxy.Targets()),
            (std::multiset<std::string>{book + "3.html", book + "3_2.html", book + "7.html", book + "7_2.html"}));
  // The other source's contents were read once for both chapters, and the
  // sources were searched once: as often as one search of every source asks.
  EXPECT_EQ(proxy.TargetsUnder(book + "contents/1.html").size(), 1u);
  const size_t moxiangSearches = proxy.TargetsUnder("/moxiang/search").size();
  const size_t tingyuSearches = proxy.TargetsUnder("/tingyu/api/search").size();
  EXPECT_GT(moxiangSearches + tingyuSearches, 0u);
  proxy.ClearLog();
  ASSERT_EQ(Run({"find", GapBook().name}).exitCode, 0);
  EXPECT_EQ(moxiangSearches, proxy.TargetsUnder("/moxiang/search").size());
  EXPECT_EQ(tingyuSearches, proxy.TargetsUnder("/tingyu/api/search").size());

  const fs::path out = test::OutputLines(run.out).at(0);
  if (format == "html") {
    const std::string page = GbkToUtf8(ReadAll(out / "2.htm"));
    EXPECT_NE(page.find("本章取自 墨香书院"), std::string::npos);
    const std::string index = GbkToUtf8(ReadAll(out / "index.htm"));
    const size_t heading = index.find("以下章节取自其他书源：");
    ASSERT_NE(heading, std::string::npos) << index;
    EXPECT_NE(index.find("<a href=\"2.htm\">" + line3 + "</a>", heading), std::string::npos) << index;
    EXPECT_NE(index.find("<a href=\"5.htm\">" + line7 + "</a>", heading), std::string::npos) << index;
  } else if (format == "txt") {
    const std::string text = ReadAll(out);
    EXPECT_TRUE(text.ends_with("\n　　以下章节取自其他书源：\n　　" + line3 + "\n　　" + line7 + "\n"))
        << text.substr(text.size() - 300);
    EXPECT_NE(text.find("\n\n" + third + "\n\n　　本章取自 墨香书院\n"), std::string::npos);
  } else {
    const std::string list = ZipEntry(out, "OEBPS/borrowed.xhtml");
    EXPECT_NE(list.find("<a href=\"c2.xhtml\">" + line3 + "</a>"), std::string::npos) << list;
    EXPECT_NE(list.find("<a href=\"c5.xhtml\">" + line7 + "</a>"), std::string::npos) << list;
    EXPECT_NE(ZipEntry(out, "OEBPS/c2.xhtml").find("<p>本章取自 墨香书院</p>"), std::string::npos);
    // The list is the book's last document.
    const std::string opf = ZipEntry(out, "OEBPS/content.opf");
    EXPECT_NE(opf.find("<itemref idref=\"borrowed\"/>\n</spine>"), std::string::npos) << opf;
    const std::string report =
        test::EpubcheckReport(out);
    EXPECT_NE(report.find("Messages: 0 fatals / 0 errors / 0 warnings"), std::string::npos) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportFallbackTest, ::testing::Values("html", "epub", "txt"),
                         [](const auto& info) { return info.param; });

// An update of the HTML export writes only the new chapters and a new
// index.htm, which still lists the chapter borrowed before.
TEST_F(CliFallbackTest, AnUpdateKeepsTheBorrowedList) {
  Fail({TingyuChapter(3)}, 404);
  const std::vector<std::string> args = {"export", "听雨文库", GapAddress(), GapBook().name};
  const test::CliRun first = Run(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const fs::path folder = test::OutputLines(first.out).at(0);
  const std::string line = "<a href=\"2.htm\">" + Plain(demo::ChapterTitle(GapBook(), 3)) + "（取自 墨香书院）</a>";
  ASSERT_NE(GbkToUtf8(ReadAll(folder / "index.htm")).find(line), std::string::npos);

  setenv("QUILLBAY_DEMO_EXTRA_CHAPTERS", ("6:" + std::to_string(GapBook().number) + "=2").c_str(), 1);
  std::vector<std::string> update = args;
  update.push_back("--update");
  const test::CliRun updated = Run(update);
  unsetenv("QUILLBAY_DEMO_EXTRA_CHAPTERS");
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_NE(updated.err.find("2 added"), std::string::npos) << updated.err;
  const std::string index = GbkToUtf8(ReadAll(folder / "index.htm"));
  EXPECT_NE(index.find(line), std::string::npos) << index;
  EXPECT_NE(index.find(Plain(demo::ChapterTitle(GapBook(), GapBook().chapters + 2))), std::string::npos);
}

// Without the fallback a failed chapter is a failed chapter, and the export
// asks for exactly what an export of the whole book asks for: nothing of
// another source, no search. A built-in site's book never borrows under the
// built-in setting (rules).
struct PlainCase {
  const char* name;
  int site;
  const char* fallback;  // the fetch.fallback line; empty: the built-in value
};

class NoFallbackTest : public CliFallbackTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(NoFallbackTest, RequestsAreThoseOfAnExportWithoutIt) {
  const PlainCase& c = GetParam();
  Home(c.fallback);
  std::string address, name;
  if (c.site == demo::kTingyuSite) {
    address = GapAddress();
    name = GapBook().name;
  } else {
    const demo::Book book = demo::BookAt(c.site, 0);
    address = demo::BookAddress(book);
    name = book.name;
  }
  const std::vector<std::string> args = {"export",   std::to_string(c.site), address, name, "--format", "txt",
                                         "--refresh"};
  const test::CliRun whole = Run(args);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const std::vector<std::string> before = proxy.Targets();
  ASSERT_GT(before.size(), 4u);
  // A chapter page of the book (the last request asked for one) fails from now on.
  const std::string failing = before.back();
  proxy.ClearLog();
  Fail({failing}, 500);
  const test::CliRun failed = Run(args);
  ASSERT_EQ(failed.exitCode, 0) << failed.err;
  EXPECT_NE(failed.err.find("1 of "), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("borrowed"), std::string::npos) << failed.err;
  const std::vector<std::string> after = proxy.Targets();
  EXPECT_EQ(std::multiset<std::string>(after.begin(), after.end()),
            std::multiset<std::string>(before.begin(), before.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoFallbackTest,
                         ::testing::Values(PlainCase{"RuleSiteOff", demo::kTingyuSite, "fetch.fallback=off\n"},
                                           PlainCase{"DuowanBuiltIn", 1, ""}, PlainCase{"FeikuBuiltIn", 4, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// export --fill: chapters 1..N in book order, 5 and 9 from 墨香书院 and listed
// as borrowed, the repeated 12 left out; whatever fetch.fallback says.
TEST_F(CliFallbackTest, FillPutsTheMissingChaptersInBookOrder) {
  Home("fetch.fallback=off\n");
  const test::CliRun run = Run({"export", "听雨文库", GapAddress(), GapBook().name, "--fill", "--format", "txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("fill: 2 missing, 2 put in, 1 repeated entries left out\n"), std::string::npos) << run.err;
  const std::string text = ReadAll(test::OutputLines(run.out).at(0));
  size_t at = 0;
  for (int ch = 1; ch <= GapBook().chapters; ++ch) {
    const std::string title = Plain(demo::ChapterTitle(GapBook(), ch));
    const size_t found = text.find("\n\n" + title + "\n\n", at);
    ASSERT_NE(found, std::string::npos) << "chapter " << ch << " " << title;
    at = found + 1;
  }
  // Each chapter once: 12 is not there twice.
  const std::string twelve = "\n\n" + Plain(demo::ChapterTitle(GapBook(), 12)) + "\n\n";
  EXPECT_EQ(text.find(twelve, text.find(twelve) + 1), std::string::npos);
  const std::string fifth = Plain(demo::ChapterTitle(GapBook(), 5));
  const std::string ninth = Plain(demo::ChapterTitle(GapBook(), 9));
  EXPECT_NE(text.find("\n\n" + fifth + "\n\n　　本章取自 墨香书院\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n　　以下章节取自其他书源：\n　　" + fifth + "（取自 墨香书院）\n　　" + ninth +
                             "（取自 墨香书院）\n"));
  EXPECT_NE(run.err.find("2 chapters borrowed from other sources:\n  4 " + fifth + " (from 墨香书院)\n  8 " + ninth +
                         " (from 墨香书院)\n"),
            std::string::npos)
      << run.err;
  // The filled chapters were not asked of 听雨文库 (which has their pages): only of 墨香书院.
  for (const int ch : demo::kGapChapters) EXPECT_TRUE(proxy.TargetsUnder(TingyuChapter(ch)).empty()) << ch;
  const std::string book = "/moxiang/book/" + std::to_string(WholeBook().number) + "/";
  EXPECT_EQ(MoxiangChapterTargets(proxy.Targets()),
            (std::multiset<std::string>{book + "5.html", book + "5_2.html", book + "9.html", book + "9_2.html"}));
}

}  // namespace
}  // namespace qb
