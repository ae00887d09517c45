// The reader on the 听雨文库 copy of the book the sample rule sites share: a
// chapter that is bad there (its page carries a block phrase) is shown from
// 墨香书院 with the note above its text, in the same page; with
// fetch.fallback=off it shows 听雨文库's failure text.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>

#include "base/appearance.h"
#include "base/gbk.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "desktop/page_view.h"
#include "gui/reader/export_runner.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "sample_book_fixture.h"
#include "shelf_books.h"

namespace qb::test {
namespace {

class ReaderFallbackTest : public SampleBookTest, public ::testing::WithParamInterface<bool> {};
class ReaderFallbackExportTest : public SampleBookTest {};

TEST_P(ReaderFallbackTest, ABadChapterComesFromTheOtherSourceWithItsNote) {
  const bool on = GetParam();
  const demo::Book book = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
  // A chapter with a picture on 听雨文库 (墨香书院 shows none): its picture's
  // address as a block phrase makes that chapter bad on 听雨文库 only.
  int chapter = 1;
  while (demo::ChapterPictures(book, chapter) == 0) ++chapter;
  ASSERT_LT(chapter, 5);  // before the first gap, so its entry is chapter - 1
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  f.settings.chapterBlockPhrases = "/" + std::to_string(chapter) + "_1.png";
  f.settings.fetchFallback = on ? "rules" : "off";
  LoadSampleRuleSites(sites, home());
  const Site* tingyu = SampleSite(demo::kTingyuSite);
  ASSERT_NE(tingyu, nullptr);
  f.SiteCommand(tingyu->code);
  ReaderWindow& r = form2();
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  emit f.openBook(sites.Url("/tingyu/book/" + std::to_string(book.number) + "/"), Gbk(book.name));
  WaitFor([&] { return shown.count() > 0; });

  const int before = shown.count();
  r.ListBox1->SetItemIndex(chapter - 1);
  r.ShowSelectedEntry();
  WaitFor([&] { return shown.count() > before; });
  EXPECT_EQ(r.WebBrowser1->Address(), f.AppDir + "tmp\\tmp.htm");
  const std::string page = Read("tmp/tmp.htm");  // in UTF-8
  const size_t note = page.find("<p>本章取自 墨香书院</p>");
  const std::string opening = demo::ChapterParagraphs(book, chapter).front().substr(0, 30);
  if (on) {
    ASSERT_NE(note, std::string::npos) << page;
    const size_t text = page.find(opening);
    ASSERT_NE(text, std::string::npos);
    EXPECT_LT(note, text);
  } else {
    EXPECT_EQ(note, std::string::npos);
    EXPECT_EQ(page.find(opening), std::string::npos);
  }
}

// The reader's export (the runner behind F11, EPUB and TXT) borrows the same chapter and lists it.
TEST_F(ReaderFallbackExportTest, TheReadersExportBorrowsTheBadChapter) {
  const demo::Book book = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
  int chapter = 1;
  while (demo::ChapterPictures(book, chapter) == 0) ++chapter;
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  f.settings.chapterBlockPhrases = "/" + std::to_string(chapter) + "_1.png";
  LoadSampleRuleSites(sites, home());
  const Site& tingyu = *SampleSite(demo::kTingyuSite);
  ExportRequest request;
  request.bookAddress = sites.Url("/tingyu/book/" + std::to_string(book.number) + "/");
  request.bookName = Gbk(book.name);
  request.appearance = DefaultAppearance(f.settings);
  {
    HttpClient client(HttpOptions::ChapterList());
    ClientHarvestContext ctx(client, &tingyu, f.settings, f.AppDir);
    HarvestChapterList(ctx, tingyu, request.bookAddress, request.bookName, request.chapters);
  }
  ASSERT_GT(request.chapters.names.size(), static_cast<size_t>(chapter));
  auto* runner = new ExportRunner(tingyu, f.settings, f.AppDir, request, ExportFormat::Text, {});
  bool done = false;
  ExportResult result;
  QObject::connect(runner, &ExportRunner::exported, [&, runner] {
    result = runner->result();
    done = true;
  });
  runner->start();
  WaitFor([&] { return done; }, 60000);
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  ASSERT_EQ(result.borrowed.size(), 1u);
  EXPECT_EQ(result.borrowed[0].entry, chapter - 1);
  EXPECT_EQ(result.borrowed[0].siteName, SampleSite(demo::kMoxiangSite)->name);
  EXPECT_TRUE(result.failedEntries.empty());
}

INSTANTIATE_TEST_SUITE_P(Fallback, ReaderFallbackTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace qb::test
