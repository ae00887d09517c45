// The reader and its export on the sample sites, seen through a scripted
// server in front of them that logs every request: with every fetching key
// off, reading and exporting make the requests they always made; with the
// defaults, the next chapter is read ahead into the cache, the export takes
// cached chapters from there, "刷新" fetches past it, and the read-ahead stops
// when the book closes.
#include <algorithm>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <map>

#include "base/sites.h"
#include "sample_book_fixture.h"
#include "desktop/page_view.h"
#include "gui/reader/read_ahead.h"
#include "harvest/chapter_cache.h"
#include "export/export_failures.h"
#include "support/scripted_server.h"

namespace qb::test {
namespace {

class FetchReaderTest : public SampleBookTest {
 protected:
  ScriptedServer proxy{sites.Url("")};

  static void AllOff(Settings& s) {
    s.fetchRetries = "0";
    s.fetchGapMs = "0";
    s.chapterMinChars = "0";
    s.chapterBlockPhrases = "";
    s.cacheChapters = "off";
    s.readerPrefetch = "off";
    s.fetchConcurrency = "1";
  }

  // The reader on the 小说阅读网 sample book 20001 through the proxy, its first entry shown.
  ReaderWindow& OpenBook(bool allOff) {
    return OpenSampleBook(
        [&](Settings& s) {
          proxy.Redirect(s);
          if (allOff) AllOff(s);
        },
        [&] { proxy.ClearLog(); });  // the site's categories, fetched when it was chosen
  }

  static void Next(ReaderWindow& r) {
    QSignalSpy shown(&r, &ReaderWindow::pageShown);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &down);
    WaitFor([&] { return shown.count() > 0; });
  }

  void Export(ReaderWindow& r) {
    QSignalSpy ended(&r, &ReaderWindow::exportEnded);
    dialogs::QueueYesNo(true);
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &f11);
    WaitFor([&] { return ended.count() > 0; });
  }

  // The export folder's files and their bytes.
  std::map<std::string, std::string> ExportedFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(Path("download/小说阅读网/书")))
      files[e.path().filename().string()] = ReadFileBytes(e.path()).value_or("");
    return files;
  }

  std::vector<std::string> SiteRequests() const { return proxy.TargetsUnder("/yuedu/"); }
  static std::string Chapter(int n) { return "/yuedu/novel/20001/" + std::to_string(n) + ".html"; }
};

// Every key off: the chapter list, one request per chapter shown and one per
// exported chapter, in order, and nothing kept beside the program.
TEST_F(FetchReaderTest, AllKeysOffRequestsAsBefore) {
  ReaderWindow& r = OpenBook(true);
  Next(r);
  Next(r);
  std::vector<std::string> expected = {"/yuedu/partlist/20001/", "/yuedu/partlist/20001/", Chapter(1), Chapter(2)};
  EXPECT_EQ(SiteRequests(), expected);
  EXPECT_EQ(r.readAhead(), nullptr);
  Export(r);
  for (int n = 1; n < r.ListBox1->Count(); ++n) expected.push_back(Chapter(n));
  EXPECT_EQ(SiteRequests(), expected);
  EXPECT_FALSE(Exists("cache"));
  r.hide();
}

// The defaults with fetch.concurrency=1: the next chapter is read ahead and
// then shown without a request, the export takes the cached chapters, and
// its pages are those of an export with every key off.
TEST_F(FetchReaderTest, ReadAheadAndTheCacheSaveRequestsAndChangeNoPage) {
  ReaderWindow& r = OpenBook(true);
  Export(r);
  const auto plainExport = ExportedFiles();
  std::filesystem::remove_all(Path("download"));
  form1().settings = DefaultSettings();
  sites.Apply(form1().settings);
  proxy.Redirect(form1().settings);
  form1().settings.fetchConcurrency = "1";  // one chapter read ahead, one request at a time
  proxy.ClearLog();

  r.pReNewClick();  // entry 0 again, now kept in the cache; entry 1 read ahead
  WaitFor([&] { return r.readAhead() == nullptr && SiteRequests().size() >= 2; });
  EXPECT_EQ(SiteRequests(), (std::vector<std::string>{"/yuedu/partlist/20001/", Chapter(1)}));
  Next(r);  // entry 1 from the cache; entry 2 read ahead
  WaitFor([&] { return r.readAhead() == nullptr && SiteRequests().size() >= 3; });
  EXPECT_EQ(SiteRequests(), (std::vector<std::string>{"/yuedu/partlist/20001/", Chapter(1), Chapter(2)}));
  EXPECT_NE(Read("tmp/tmp.htm").find("</htm>"), std::string::npos);

  // "刷新" fetches the chapter shown past the cache (and reads the next one ahead from the cache).
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.BtnReNew->click();
  WaitFor([&] { return shown.count() > 0 && r.readAhead() == nullptr; });
  EXPECT_EQ(SiteRequests().back(), Chapter(1));
  EXPECT_EQ(SiteRequests().size(), 4u);

  proxy.ClearLog();
  Export(r);
  std::vector<std::string> expected;
  for (int n = 3; n < r.ListBox1->Count(); ++n) expected.push_back(Chapter(n));
  // Several chapters are fetched at once (fetch.concurrency): each once, in the order they were asked for.
  std::vector<std::string> requests = SiteRequests();
  std::sort(requests.begin(), requests.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requests, expected);
  EXPECT_EQ(ExportedFiles(), plainExport);
  r.hide();
}

// With fetch.concurrency=3 the next three chapters are read ahead at once,
// each asked for once; a page turn then asks only for the one chapter that
// has come into reach, and shows its page from the cache.
TEST_F(FetchReaderTest, ReadAheadFetchesAsManyChaptersAsTheConcurrency) {
  ReaderWindow& r = OpenBook(true);
  form1().settings = DefaultSettings();
  sites.Apply(form1().settings);
  proxy.Redirect(form1().settings);
  form1().settings.fetchConcurrency = "3";
  proxy.ClearLog();
  r.pReNewClick();  // entry 0 again, now kept in the cache; entries 1 to 3 read ahead
  WaitFor([&] { return r.readAhead() == nullptr && SiteRequests().size() >= 4; });
  std::vector<std::string> requests = SiteRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests.front(), "/yuedu/partlist/20001/");
  std::sort(requests.begin() + 1, requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"/yuedu/partlist/20001/", Chapter(1), Chapter(2), Chapter(3)}));
  Next(r);  // entry 1 from the cache; 2 and 3 are there already, 4 comes into reach
  WaitFor([&] { return r.readAhead() == nullptr && SiteRequests().size() >= 5; });
  EXPECT_EQ(SiteRequests().size(), 5u);
  EXPECT_EQ(SiteRequests().back(), Chapter(4));
  Next(r);
  Next(r);  // entries 2 and 3 from the cache as well
  WaitFor([&] { return r.readAhead() == nullptr && SiteRequests().size() >= 7; });
  EXPECT_EQ(SiteRequests().size(), 7u);
  EXPECT_EQ(SiteRequests()[5], Chapter(5));
  EXPECT_EQ(SiteRequests()[6], Chapter(6));
  r.hide();
}

// A read-ahead on a slow site ends as soon as the book closes, without
// holding up the window.
TEST_F(FetchReaderTest, ReadAheadStopsWhenTheBookCloses) {
  proxy.SetScript([](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = true;
    if (target.find("/novel/") != std::string::npos) reply.delayMs = 5000;
    return reply;
  });
  ReaderWindow& r = OpenBook(false);
  QPointer<ReadAhead> ahead = r.readAhead();
  ASSERT_FALSE(ahead.isNull());
  EXPECT_EQ(ahead->entry(), 1);
  WaitFor([&] { return SiteRequests().size() >= 3; });  // the read-ahead's request has arrived
  QElapsedTimer timer;
  timer.start();
  r.close();
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(r.readAhead(), nullptr);
  WaitFor([&] { return ahead.isNull(); }, 4000);  // well before the site would have answered
  const Site& site = *SiteByCode(2);
  const std::string entry = ChapterCacheFile(ChapterCacheFolder(form1().AppDir, site, "20001"), proxy.Url(Chapter(1)));
  EXPECT_TRUE(IsFile(ChapterCacheFile(ChapterCacheFolder(form1().AppDir, site, "20001"),
                                      proxy.Url("/yuedu/partlist/20001/"))));  // entry 0, shown
  EXPECT_FALSE(IsFile(entry));
}

// A chapter that comes back as a block page: its page shows the failure text
// and the export lists it at the end.
TEST_F(FetchReaderTest, ExportListsABlockPageChapter) {
  proxy.SetScript([](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = target != "/yuedu/novel/20001/3.html";
    reply.body = Gbk("<html><body>访问过于频繁</body></html>");
    return reply;
  });
  ReaderWindow& r = OpenBook(false);
  dialogs::TakeMessages();
  Export(r);
  const std::vector<QString> messages = dialogs::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("以下 1 章未能下载，书中这些章节只有一句说明：\n3.htm 第三章")))
      << messages[0].toStdString();
  EXPECT_NE(Read("download/小说阅读网/书/3.htm").find("连接超时"), std::string::npos);
  EXPECT_EQ(ReadExportFailures(form1().AppDir, *SiteByCode(2), Gbk("书")), (std::set<int>{3}));
  r.hide();
}

}  // namespace
}  // namespace qb::test
