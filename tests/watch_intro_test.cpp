// The watch list and the book introductions, against the loopback server.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "catalogue_fixture.h"
#include "gui/catalogue/intro_thread.h"
#include "base/sites.h"
#include "support/loopback_server.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

// Checks two parts of the catalogue window: the watch list with its keyword search, and the
// introductions fetched on a thread of their own. The fixtures write a loopback server's addresses
// into the settings or a rule file before Start(), so the window fetches prepared pages. A found
// book moves from the search results to the watch list and on into a pair of files, one for names
// and one for addresses, matched by position throughout. The introduction tests start from
// catalogue files already on disk and turn the event loop until the busy marks on the list boxes
// are back at 0.
class WatchListTest : public CatalogueTest {
 protected:
  LoopbackServer server{
      {{"/found", "duowan/search/found"}, {"/none", "duowan/search/none"}, {"/nomarker", "duowan/search/nomarker"}}};

  // Only the search address leads to the loopback server; the site's base is a reserved example
  // host, so tests built on this must not fetch the site's own pages.
  CatalogueWindow& StartWithSearch(const std::string& mount, const std::string& argument = {}) {
    std::filesystem::create_directories(Path("set"));
    std::ofstream(Path("set/settings.ini"))
        << "site1.base=http://book.example\nsite1.search=" << server.Url(mount) << "\n";
    return Start(argument);
  }
  // The results are checked right after this returns, so WatchSearch() has to fetch and fill the
  // list before it comes back.
  void Search(CatalogueWindow& f, const char* keyword) {
    f.Edit1->setText(QString::fromUtf8(keyword));
    f.WatchSearch();
  }
};

TEST_F(WatchListTest, SearchAddRemoveSaveAndReload) {
  CatalogueWindow& f = StartWithSearch("/found");
  f.WatchListMode();
  // isHidden() tells whether the panel itself was hidden; isVisible() would also depend on the
  // window being on the screen.
  EXPECT_FALSE(f.PanelLeft2->isHidden());
  EXPECT_TRUE(f.PanelLeft1->isHidden());
  EXPECT_EQ(GbkToUtf8(f.SiteName), "多玩");
  EXPECT_EQ(f.Tag, 1);
  EXPECT_EQ(f.Edit1->text().toStdString(), "书名");

  Search(f, "重生");
  // The keyword goes out as percent-encoded UTF-8: 重 is E9 87 8D and 生 is E7 94 9F.
  EXPECT_EQ(server.Targets().back(), "/found/search.jsp?searchstr=%E9%87%8D%E7%94%9F");
  EXPECT_EQ(Utf8(f.ListBoxLeft->Items()), (Lines{"重生之路", "重生之门"}));
  // For 多玩 the addresses stay relative to the site, unlike those of a rule site.
  EXPECT_EQ(f.ListBoxLeftURL, (Lines{"abc/123/", "def/456/"}));
  EXPECT_EQ(Messages(), Lines{});

  f.WatchAdd();  // nothing selected: nothing added
  f.WatchRemove();
  EXPECT_EQ(f.ListBox2->Count(), 0);
  f.ListBoxLeft->SetItemIndex(1);
  f.WatchAdd();
  f.WatchAdd();  // the same book may be added twice
  f.ListBoxLeft->SetItemIndex(0);
  f.WatchAdd();
  EXPECT_EQ(Utf8(f.ListBox2->Items()), (Lines{"重生之门", "重生之门", "重生之路"}));
  f.ListBox2->SetItemIndex(0);
  f.WatchRemove();
  // Removing takes out one copy and the address at the same position: def, def, abc becomes def,
  // abc. If the two lists got out of step, a name would open another book.
  EXPECT_EQ(f.BookURLList, (Lines{"def/456/", "abc/123/"}));
  f.WatchSave();
  EXPECT_EQ(Messages(), Lines{"OK！"});
  EXPECT_EQ(Read("set/lianzai.sname"), "重生之门\r\n重生之路\r\n");
  EXPECT_EQ(Read("set/lianzai.surl"), "def/456/\r\nabc/123/\r\n");

  // An unsaved change is lost when a site is picked; the mode shows the saved list again.
  f.ListBoxLeft->SetItemIndex(0);
  f.WatchAdd();
  f.SiteCommand(2);
  EXPECT_TRUE(f.PanelLeft2->isHidden());
  EXPECT_FALSE(f.PanelLeft1->isHidden());
  f.WatchListMode();
  EXPECT_EQ(Utf8(f.ListBox2->Items()), (Lines{"重生之门", "重生之路"}));
  // The mode selects the first entry by itself, and OpenClicked() below relies on that, as the
  // test selects nothing before it.
  EXPECT_EQ(f.ListBox2->ItemIndex(), 0);

  // Opening from the watch list works as for any 多玩 book.
  f.OpenClicked();
  EXPECT_EQ(form2().BookAddress, "def/456/");
  EXPECT_EQ(GbkToUtf8(form2().BookName), "重生之门");
}

TEST_F(WatchListTest, EmptyListSavesTwoEmptyFiles) {
  CatalogueWindow& f = StartWithSearch("/found");
  f.WatchListMode();
  f.WatchSave();
  EXPECT_EQ(Messages(), Lines{"OK！"});
  EXPECT_EQ(Read("set/lianzai.sname"), "");
  EXPECT_EQ(Read("set/lianzai.surl"), "");
}

TEST_F(WatchListTest, OnlyOneFileCountsAsNoList) {
  // Names without their addresses could not be opened, so a lone file is ignored and not shown as
  // a list of one.
  WriteLines("set/lianzai.sname", {"孤本"});
  CatalogueWindow& f = StartWithSearch("/found");
  f.WatchListMode();
  EXPECT_EQ(f.ListBox2->Count(), 0);
}

// The watch list of a rule site with a search stage: shown when the watch
// list is asked for, it is the site searched (its addresses absolute), and its
// list keeps files of its own beside 多玩's.
class RuleWatchListTest : public CatalogueTest {
 protected:
  LoopbackServer server{{{"/rw", "rulesite/watch"}}};
  void Search(CatalogueWindow& f, const char* keyword) {
    f.Edit1->setText(QString::fromUtf8(keyword));
    f.WatchSearch();
  }
};

TEST_F(RuleWatchListTest, TheRuleSiteShownIsSearchedAndKeepsItsOwnList) {
  // The rule file has to be in place before Start() for the site to be known. Its text is cut in
  // two where the server's address goes in, which is known only at run time.
  std::filesystem::create_directories(Path("sites"));
  std::ofstream(Path("sites/rw.json"), std::ios::binary)
      << R"({"format": 1, "site": {"name": "青竹书屋", "base": ")" << server.Url("/rw/")
      << R"(", "charset": "utf-8"}, "search": {"page": "/rw/search.html?q={key}", "list": "ul.found li",)"
      << R"( "name": "a", "author": "span", "address": "a"},)"
      << R"( "contents": {"list": "li", "name": "a", "address": "a"}, "chapter": {"content": "div"}})";
  CatalogueWindow& f = Start();
  // The code is looked up by name, not written as a fixed number; the name must be given in GBK.
  const Site* site = SiteByName(Gbk("青竹书屋"));
  ASSERT_NE(site, nullptr);
  f.SiteCommand(site->code);
  f.WatchListMode();
  EXPECT_EQ(f.Tag, site->code);
  EXPECT_EQ(GbkToUtf8(f.SiteName), "青竹书屋");

  Search(f, "重生");
  // back() on an empty vector is undefined, so a search that sent no request has to stop the test
  // here.
  ASSERT_FALSE(server.Targets().empty());
  EXPECT_EQ(server.Targets().back(), "/rw/search.html?q=%E9%87%8D%E7%94%9F");
  // The name and the author, picked by separate selectors in the rule, end up together in one
  // line.
  EXPECT_EQ(Utf8(f.ListBoxLeft->Items()), (Lines{"《重生之路》某甲", "《重生之门》某乙"}));
  EXPECT_EQ(f.ListBoxLeftURL, (Lines{server.Url("/rw/book/1/"), server.Url("/rw/book/2/")}));
  EXPECT_EQ(Messages(), Lines{});

  f.ListBoxLeft->SetItemIndex(1);
  f.WatchAdd();
  f.WatchSave();
  EXPECT_EQ(Messages(), Lines{"OK！"});
  // The site's name becomes part of the file names, which keeps this list apart from 多玩's; the
  // check below makes sure that 多玩's own file was not created.
  EXPECT_EQ(Read("set/lianzai_青竹书屋.sname"), "《重生之门》某乙\r\n");
  EXPECT_EQ(Read("set/lianzai_青竹书屋.surl"), server.Url("/rw/book/2/") + "\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("set/lianzai.sname")));

  // A site without a search shown: the watch list is 多玩's again.
  f.SiteCommand(2);
  f.WatchListMode();
  EXPECT_EQ(f.Tag, 1);
  // Nothing was ever saved for 多玩 here, so its list is empty; the book added for the rule site
  // must not carry over.
  EXPECT_EQ(f.ListBox2->Count(), 0);
}

// `results` counts only when `keepsOldResults` is false; otherwise the two results of the first
// search are expected.
struct SearchCase {
  const char* name;
  const char* mount;
  Lines messages;
  bool keepsOldResults;
  size_t results;
};

class SearchPageTest : public WatchListTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchPageTest, ResultsAndMessages) {
  CatalogueWindow& f = StartWithSearch("/found");
  f.WatchListMode();
  Search(f, "重生");  // two results to start from
  // The address is changed in the running window, so the next search must read the setting afresh.
  f.settings.site1Search = server.Url(GetParam().mount);
  Search(f, "无名");
  EXPECT_EQ(Messages(), GetParam().messages);
  EXPECT_EQ(f.ListBoxLeft->Count(), static_cast<int>(GetParam().keepsOldResults ? 2 : GetParam().results));
  // An entry is opened through the address at its position, so clearing the one list without the
  // other would break later picks.
  EXPECT_EQ(f.ListBoxLeftURL.size(), static_cast<size_t>(f.ListBoxLeft->Count()));
}

// A page with the marker but no entry reports 没找到, while a page without the marker empties the
// list with no message. A failed fetch is silent too, but leaves the list at 2.
INSTANTIATE_TEST_SUITE_P(Watch, SearchPageTest,
                         ::testing::Values(SearchCase{"NoEntryAfterMarker", "/none", {"没找到"}, false, 0},
                                           SearchCase{"NoMarkerClearsSilently", "/nomarker", {}, false, 0},
                                           SearchCase{"FetchFailureKeepsResults", "/status/500", {}, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyword box selects "书名" whenever the focus comes to it, by a click,
// the tab key or the program, so that what is typed replaces it.
TEST_F(WatchListTest, KeywordBoxSelectsItsTextOnFocus) {
  CatalogueWindow& f = StartWithSearch("/found");
  f.WatchListMode();
  f.show();
  f.activateWindow();
  // Keyboard focus is given only within the active window, so the test cannot go on before the
  // window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::OtherFocusReason, Qt::MouseFocusReason}) {
    SCOPED_TRACE(reason);
    // The focus must be elsewhere first: setFocus() on a box that already has it sends no focus
    // event.
    f.Button1->setFocus();
    f.Edit1->setText(QStringLiteral("书名"));
    // Clears any selection left over, so that only the coming focus change can satisfy the check.
    f.Edit1->deselect();
    f.Edit1->setFocus(reason);
    QElapsedTimer timer;
    timer.start();
    // The selection may be made only after the focus event, so the event loop is turned for up to
    // two seconds.
    while (f.Edit1->selectedText().isEmpty() && timer.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(f.Edit1->selectedText().toStdString(), "书名");
    QTest::keyClicks(f.Edit1, QStringLiteral("abc"));
    // Without the selection the typed text would be added to the old and give something like
    // 书名abc.
    EXPECT_EQ(f.Edit1->text().toStdString(), "abc");
  }
  f.hide();
}

// The start argument alone has to open the mode, fill in the keyword and search; the test calls
// none of these steps.
TEST_F(WatchListTest, ArgumentOpensWatchListAndSearches) {
  CatalogueWindow& f = StartWithSearch("/found", "重生");
  EXPECT_FALSE(f.PanelLeft2->isHidden());
  EXPECT_EQ(f.Edit1->text().toStdString(), "重生");
  EXPECT_EQ(f.ListBoxLeft->Count(), 2);
}

// --- introductions ---------------------------------------------------------------

class IntroTest : public CatalogueTest {
 protected:
  LoopbackServer server{{{"/site1", "duowan"}, {"/site2", "yuedu"}, {"/site3", "yanqing"}, {"/site4", "feiku"}}};

  // Lays out a catalogue on disk so that the window comes up with the books already listed and
  // nothing but the introduction is fetched. Book i is named 《书i》 and has the address at position
  // i.
  CatalogueWindow& StartOn(const std::string& site, const Lines& addresses) {
    std::filesystem::create_directories(Path("set"));
    std::ofstream(Path("set/settings.ini"))
        << "site1.base=" << server.Url("/site1") << "\nsite2.base=" << server.Url("/site2")
        << "\nsite3.base=" << server.Url("/site3") << "\nsite4.base=" << server.Url("/site4") << "\n";
    WriteLines(site + "/fenlei.ml", {"c"});
    // 言情小说吧 is set up without an address file beside its category list.
    if (site != "言情小说吧") WriteLines(site + "/fenlei.ml.list", {"u"});
    Lines names;
    for (size_t i = 0; i < addresses.size(); ++i) names.push_back("《书" + std::to_string(i) + "》");
    WriteLines(site + "/c.ml", names);
    WriteLines(site + "/c.ml.list", addresses);
    WriteLines("set/default.0", {site, "c.ml", "c.ml.list", "1"});
    return Start();
  }
  // Waits until the introduction thread has ended and its last step reached the window.
  void WaitForIntro(CatalogueWindow& f) {
    QElapsedTimer timer;
    timer.start();
    // The thread's last step needs the window's event loop, so merely sleeping here would never
    // see the mark cleared. Either list may carry the mark, so both are watched.
    while ((f.ListBox2->Tag != 0 || f.ListBox3->Tag != 0) && timer.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A failed ASSERT leaves only this helper, not the test that called it. ListBox3 is not
    // asserted here; the test with the filtered list checks it itself.
    ASSERT_EQ(f.ListBox2->Tag, 0) << "the introduction did not finish";
  }
};

TEST_F(IntroTest, ShowsCachedIntroOrInvitesAnUpdate) {
  CatalogueWindow& f = StartOn("多玩", {"abc/123/", "x/9/"});
  std::filesystem::create_directories(Path("see/多玩"));
  // The file is named after the address with each slash turned into an underscore: abc/123/ gives
  // abc_123_.txt. The text mixes LF and CR on purpose, and the hint must show CR LF for both.
  std::ofstream(Path("see/多玩/abc_123_.txt"), std::ios::binary) << Gbk("第一行\n第二行\r第三行");
  f.ListBox2->SetItemIndex(0);
  f.ShowIntro(f.ListBox2, f.BookURLList);
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), "第一行\r\n第二行\r\n第三行");
  f.ListBox2->SetItemIndex(1);
  f.ShowIntro(f.ListBox2, f.BookURLList);
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), "没有简介，可以右击选择更新。");

  // While an introduction is fetched, clicks only say so.
  f.ListBox3->Tag = -1;
  f.ListBox2->SetItemIndex(0);
  f.ShowIntro(f.ListBox2, f.BookURLList);
  f.UpdateIntros();
  EXPECT_EQ(Messages(), (Lines{"别点那么快，上一个简介还没下载完", "别点那么快，上一个简介还没下载完"}));
  // The first book does have a cached text, so an unchanged hint shows that the click was turned
  // away before the file was used.
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), "没有简介，可以右击选择更新。");
  EXPECT_EQ(f.introThread(), nullptr);
  // Takes back the mark set by hand, as no thread runs that would clear it.
  f.ListBox3->Tag = 0;
}

struct IntroCase {
  const char* name;
  const char* site;
  const char* address;
  const char* file;  // under see/
  const char* text;  // the hint; the file holds it as lines
};

class IntroFetchTest : public IntroTest, public ::testing::WithParamInterface<IntroCase> {};

TEST_P(IntroFetchTest, FetchesOnItsOwnThreadAndCaches) {
  const auto& c = GetParam();
  CatalogueWindow& f = StartOn(c.site, {c.address});
  f.ListBox2->SetItemIndex(0);
  f.UpdateIntros();
  // Checked before the event loop turns: the mark must be set by UpdateIntros() itself, so that a
  // second click is already refused.
  EXPECT_EQ(f.ListBox2->Tag, -1);
  WaitForIntro(f);
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), c.text);
  // The file holds the text as lines, each ended by CR LF.
  std::string asLines = c.text;
  // A text that already ends in CR LF is written unchanged. The one for 言情小说吧 ends in "雨。" and
  // gets a line end in the file.
  if (!asLines.ends_with("\r\n")) asLines += "\r\n";
  EXPECT_EQ(Read(std::string("see/") + c.file), asLines);
  // A later click shows the cached text.
  f.ListBox2->SetHint("");
  f.ShowIntro(f.ListBox2, f.BookURLList);
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), asLines);
}

// For 飞库 a failed download counts as a result: 下载失败 is shown and also cached like an introduction.
INSTANTIATE_TEST_SUITE_P(Intro, IntroFetchTest,
                         ::testing::Values(IntroCase{"Duowan", "多玩", "abc/123/", "多玩/abc_123_.txt",
                                                     "一个少年的重生。\r\n\r\n他走上了另一条路。\r\n\r\n"},
                                           IntroCase{"Yuedu", "小说阅读网", "12345", "小说阅读网/12345.txt",
                                                     "　　林家小女初长成，\r\n\r\n一朝入宫。\r\n\r\n"},
                                           IntroCase{"Yanqing", "言情小说吧", "5678", "言情小说吧/5678.txt",
                                                     "\r\n她是将军府的嫡女，\r\n他是落魄的书生。\r\n缘起一场雨。"},
                                           IntroCase{"Feiku", "飞库", "books/9876", "飞库/books_9876.txt",
                                                     "末世降临，丧尸横行。\r\n\r\n他只想活下去。\r\n\r\n"},
                                           IntroCase{"FeikuFailureIsWritten", "飞库", "books/0000",
                                                     "飞库/books_0000.txt", "下载失败\r\n\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 多玩 and 小说阅读网: a failed fetch leaves file and hint alone and clears the busy mark.
TEST_F(IntroTest, FailedFetchWritesNothing) {
  CatalogueWindow& f = StartOn("小说阅读网", {"99999"});
  f.ListBox2->SetItemIndex(0);
  // An old hint is put in place so that the test can tell "left alone" from "emptied".
  f.ListBox2->SetHint(Gbk("旧的"));
  f.UpdateIntros();
  WaitForIntro(f);
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), "旧的");
  EXPECT_FALSE(Exists("see/小说阅读网/99999.txt"));
}

// The filtered list fetches for its own line and gets the hint itself.
TEST_F(IntroTest, FilteredListUsesItsOwnAddresses) {
  // The addresses are ordered so that a mix-up shows: the filter keeps only 《书1》, which is
  // position 0 in the filtered list but 1 in the full one. Looking up 0 in the full list would
  // fetch x/9/ instead.
  CatalogueWindow& f = StartOn("多玩", {"x/9/", "abc/123/"});
  dialogs::QueueText(QStringLiteral("书1"));
  f.FilterBooks();
  f.ListBox3->SetItemIndex(0);
  f.UpdateIntros();
  // The mark goes on the list that asked, here ListBox3, which also receives the hint.
  EXPECT_EQ(f.ListBox3->Tag, -1);
  WaitForIntro(f);
  EXPECT_EQ(f.ListBox3->Tag, 0);
  EXPECT_EQ(GbkToUtf8(f.ListBox3->Hint()), "一个少年的重生。\r\n\r\n他走上了另一条路。\r\n\r\n");
}

}  // namespace
}  // namespace qb::test
