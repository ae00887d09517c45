// Each sample site's test book exported to EPUB over real HTTP and checked by
// the independent validator (epubcheck: 0 errors, 0 warnings); its reading
// order and titles equal the chapter list, and its text export holds every
// chapter title in order.
#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "demo/demo_catalog.h"
#include "demo/demo_sites.h"
#include "harvest/chapters.h"
#include "export/export_epub.h"
#include "export/export_text.h"
#include "harvest/intro.h"
#include "harvest/site_driver.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/epubcheck.h"
#include "support/test_files.h"
#include "temp_dir.h"


namespace qb {
namespace {

namespace fs = std::filesystem;

// The titles of the chapter documents in the order of the book's navigation
// document (the front page left aside).
std::vector<std::string> NavTitles(const fs::path& epub) {
  std::vector<std::string> titles;
  int error = 0;
  zip_t* z = zip_open(epub.c_str(), ZIP_RDONLY, &error);
  // An archive that does not open, like one without a navigation document, gives an empty list, so
  // the caller's comparison reports it.
  if (!z) return titles;
  zip_stat_t st;
  if (zip_stat(z, "OEBPS/nav.xhtml", 0, &st) == 0) {
    std::string nav(st.size, '\0');
    zip_file_t* f = zip_fopen(z, "OEBPS/nav.xhtml", 0);
    zip_fread(f, nav.data(), nav.size());
    zip_fclose(f);
    // Only links whose address starts with "c" count, which is how the front page stays out.
    for (size_t at = nav.find("<li><a href=\"c"); at != std::string::npos; at = nav.find("<li><a href=\"c", at + 1)) {
      // The search starts at + 4 to pass the ">" that closes "<li>" at offset 3; the next one
      // closes the link's own tag. The title is taken raw, so escaped characters would stay
      // escaped.
      const size_t open = nav.find('>', at + 4) + 1;
      titles.push_back(nav.substr(open, nav.find("</a>", open) - open));
    }
  }
  zip_close(z);
  return titles;
}

class SampleBookTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // This comes before the appearance and the clients are built, as they all take their values
    // from these settings.
    demo.Apply(settings);
    // 多玩: a book with pictures; the others: the first book of the site.
    demo::Book book = demo::BookAt(site.code, 0);
    // A site that saves pictures must have a book with pictures in its catalogue, since finding
    // one is the loop's only way out.
    for (int i = 0; site.driver->exportPage.savesPictures && !book.pictures; ++i) book = demo::BookAt(site.code, i);
    request.bookAddress = demo::BookAddress(book);
    request.bookName = Gbk(book.name);
    request.appearance = DefaultAppearance(settings);
    // The catalogue line gives the author; the introduction is cached.
    EnsureFolder(SiteFolder(appDir, site));
    // The category name here has to match the one the book list is saved under below.
    ASSERT_TRUE(SaveCategoryFiles(appDir, site, ListPair{{Gbk("分类")}, {"1"}}));
    ASSERT_TRUE(SaveBookFiles(appDir, site, Gbk("分类"),
                              ListPair{{Gbk("《" + book.name + "》 作者：" + book.author)}, {request.bookAddress}}));
    HttpClient client(WithFetchLimits(HttpOptions::ChapterList(), settings));
    ClientHarvestContext ctx(client, &site, settings, appDir);
    HarvestChapterList(ctx, site, request.bookAddress, request.bookName, request.chapters);
    // The harvest's outcome is judged only by the list it filled. A fatal failure in SetUp also
    // keeps the test body from running on too short a list.
    ASSERT_GT(request.chapters.names.size(), 2u);
    EnsureFolder(appDir + "see\\");
    EnsureFolder(IntroFolder(appDir + "see\\", site));
    if (const auto intro = FetchIntroText(ctx, site, request.bookAddress)) {
      ASSERT_TRUE(WriteIntroFile(IntroFilePath(appDir + "see\\", site, request.bookAddress), *intro));
    }
  }
  std::vector<std::string> ExportedTitles() const {
    std::vector<std::string> titles;
    // Entries before firstEntry are no chapters: with firstEntry 1, the names {book, one, two}
    // give {one, two}.
    for (size_t n = static_cast<size_t>(site.driver->exportPage.firstEntry); n < request.chapters.names.size(); ++n)
      titles.push_back(GbkToUtf8(request.chapters.names[n]));
    return titles;
  }

  // Declared before appDir, whose initializer reads its path; members are initialized in the order
  // of declaration.
  test::TempDir dir;
  DemoSites demo;
  Settings settings = DefaultSettings();
  const Site& site = *SiteByCode(GetParam());
  std::string appDir = GbkPathText(dir.path()) + "\\";
  ExportRequest request;
};

TEST_P(SampleBookTest, EpubPassesEpubcheckWithTheChapterList) {
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &site, settings, appDir);
  const FileExportResult result = ExportBookEpub(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  EXPECT_TRUE(result.failedEntries.empty());
  const fs::path file = RealPath(result.file);
  EXPECT_EQ(NavTitles(file), ExportedTitles());
  const std::string report = test::EpubcheckReport(file);
  EXPECT_NE(report.find("Messages: 0 fatals / 0 errors / 0 warnings"), std::string::npos) << report;
}

TEST_P(SampleBookTest, TextHoldsEveryChapterTitleInOrder) {
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &site, settings, appDir);
  // The empty options give UTF-8 with bare LF, which the searches below rely on.
  const FileExportResult result = ExportBookText(ctx, site, request, {});
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  const std::string text = test::ReadFile(RealPath(result.file));
  EXPECT_TRUE(text.starts_with(GbkToUtf8(request.bookName) + "\n作者："));
  size_t at = 0;
  for (const std::string& title : ExportedTitles()) {
    // The blank lines on both sides keep a mention of the title inside a paragraph from counting
    // as its heading.
    at = text.find("\n\n" + title + "\n\n", at);
    ASSERT_NE(at, std::string::npos) << title;
    // One step on, so that a repeated title needs a second heading of its own, while the blank
    // line after this title can still serve as the one before the next.
    ++at;
  }
}

// The values are site codes, and the generator names the cases Site1 to Site4.
INSTANTIATE_TEST_SUITE_P(Sites, SampleBookTest, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return "Site" + std::to_string(info.param); });

}  // namespace
}  // namespace qb
