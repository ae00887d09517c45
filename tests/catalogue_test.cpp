// The catalogue window on a prepared program folder: start-up, the local
// catalogue, filter, locate, opening books, closing, links, skins, tray.
#include <QAction>
#include <QApplication>
#include <QAbstractProxyModel>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHelpEvent>
#include <QInputDialog>
#include <QToolTip>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "base/settings.h"
#include "catalogue_fixture.h"
#include "desktop/browser.h"
#include "desktop/tray.h"
#include "temp_dir.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

// 小说阅读网 with two categories; the first has three books.
void PrepareYuedu(CatalogueTest& t, const std::function<void(const std::string&, const Lines&)>& write) {
  (void)t;
  write("小说阅读网/fenlei.ml", {"玄幻", "都市"});
  write("小说阅读网/fenlei.ml.list", {"http://x/ch/1.html", "http://x/ch/2.html"});
  write("小说阅读网/玄幻.ml", {"《重生之路》", "《星辰变》", "《重生传奇 外传》"});
  write("小说阅读网/玄幻.ml.list", {"101", "102", "103"});
}

class StartTest : public CatalogueTest {
 protected:
  void Yuedu() {
    PrepareYuedu(*this, [this](const std::string& p, const Lines& l) { WriteLines(p, l); });
  }
};

TEST_F(StartTest, FreshFolderCreatesSetAndSeeAndShowsNoSite) {
  CatalogueWindow& f = Start();
  EXPECT_TRUE(std::filesystem::is_directory(Path("set")));
  EXPECT_TRUE(std::filesystem::is_directory(Path("see")));
  EXPECT_TRUE(Exists("set/settings.ini"));
  EXPECT_EQ(f.SiteName, "");
  EXPECT_EQ(f.Tag, 0);
  EXPECT_EQ(f.ListBox1->Count(), 0);
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: 0 本");
  f.RefreshBookList();
  EXPECT_EQ(Messages(), Lines{"请选择网站"});
}

TEST_F(StartTest, StateFileRestoresSiteAndFirstCategory) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "都市.ml", "都市.ml.list", "2"});
  CatalogueWindow& f = Start();
  EXPECT_EQ(GbkToUtf8(f.SiteName), "小说阅读网");
  EXPECT_EQ(f.Tag, 2);
  EXPECT_EQ(Utf8(f.ListBox1->Items()), (Lines{"玄幻", "都市"}));
  EXPECT_EQ(f.ListBox1->ItemIndex(), 0);  // the saved category is not restored
  EXPECT_EQ(f.fenleiURLList.size(), 2u);
  EXPECT_EQ(f.ListBox2->Count(), 3);
  EXPECT_EQ(f.ListBox2->ItemIndex(), 0);
  EXPECT_EQ(f.BookURLList, (Lines{"101", "102", "103"}));
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: 3 本");

  // The second category has no book files yet: an empty list, not an error.
  f.ListBox1->SetItemIndex(1);
  f.ShowCategoryBooks();
  EXPECT_EQ(f.ListBox2->Count(), 0);
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: 0 本");
  EXPECT_EQ(Messages(), Lines{});
}

struct DamagedState {
  const char* name;
  Lines lines;
  int tag;
};

class DamagedStateTest : public StartTest, public ::testing::WithParamInterface<DamagedState> {};

// A damaged state file: the site name of line 1 stays, the lists are empty.
TEST_P(DamagedStateTest, KeepsSiteNameAndEmptiesLists) {
  Yuedu();
  WriteLines("set/default.0", GetParam().lines);
  CatalogueWindow& f = Start();
  EXPECT_EQ(GbkToUtf8(f.SiteName), GetParam().lines[0]);
  EXPECT_EQ(f.Tag, GetParam().tag);
  EXPECT_EQ(f.ListBox1->Count(), 0);
  EXPECT_EQ(f.ListBox2->Count(), 0);
  EXPECT_TRUE(f.BookURLList.empty());
  EXPECT_EQ(Messages(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Start, DamagedStateTest,
                         ::testing::Values(DamagedState{"ThreeLines", {"小说阅读网", "玄幻.ml", "玄幻.ml.list"}, 0},
                                           DamagedState{
                                               "TagNotANumber", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "x2"}, 0},
                                           DamagedState{"SiteWithoutCatalogue", {"飞库", "a.ml", "a.ml.list", "4"}, 4},
                                           DamagedState{"UnknownSite", {"../../etc", "a.ml", "a.ml.list", "1"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A site whose category file is missing still asks for a category on update,
// except 言情小说吧, whose update needs none.
TEST_F(StartTest, UpdateWithoutCategoryFile) {
  WriteLines("set/default.0", {"多玩", "a.ml", "a.ml.list", "1"});
  CatalogueWindow& f = Start();
  f.RefreshBookList();
  EXPECT_EQ(Messages(), Lines{"请选择分类"});

  f.SiteName = Gbk("言情小说吧");
  dialogs::QueueYesNo(false);
  f.RefreshBookList();
  EXPECT_EQ(Messages(), Lines{});
  EXPECT_EQ(dialogs::PendingAnswers(), 0);  // the question was asked
}

TEST_F(StartTest, UpdateHidesCatalogueBehindProgressWindow) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.show();
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(form4().isVisible());
  EXPECT_EQ(form4().Tag, ProgressWork::BookList);

  // Watch-list mode: the update does nothing.
  form4().hide();
  f.WatchListMode();
  f.RefreshBookList();
  EXPECT_EQ(dialogs::PendingAnswers(), 0);
  EXPECT_FALSE(form4().isVisible());
}

struct FilterCase {
  const char* name;
  const char* text;
  Lines kept;
};

class FilterTest : public StartTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, KeepsLinesWithEveryWord) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  dialogs::QueueText(QString::fromUtf8(GetParam().text));
  f.FilterBooks();
  EXPECT_EQ(Utf8(f.ListBox3->Items()), GetParam().kept);
  ASSERT_EQ(f.shxList.size(), GetParam().kept.size());
  for (size_t i = 0; i < f.shxList.size(); ++i) {
    // Each filtered line keeps its own address.
    const auto& all = f.ListBox2->Items();
    const size_t at = std::find(all.begin(), all.end(), f.ListBox3->Line(static_cast<int>(i))) - all.begin();
    EXPECT_EQ(f.shxList[i], f.BookURLList[at]);
  }
  EXPECT_TRUE(f.FilterOn());
  EXPECT_EQ(f.PBtnLv->text().toStdString(), "取消筛选");
  EXPECT_TRUE(f.ListBox2->isHidden());
  EXPECT_FALSE(f.ListBox3->isHidden());

  f.FilterBooks();  // "取消筛选" asks nothing and shows the whole list again
  EXPECT_FALSE(f.FilterOn());
  EXPECT_EQ(f.PBtnLv->text().toStdString(), "筛选");
  EXPECT_EQ(f.ListBox3->Count(), 0);
  EXPECT_FALSE(f.ListBox2->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FilterTest,
                         ::testing::Values(FilterCase{"OneWord", "重生", {"《重生之路》", "《重生传奇 外传》"}},
                                           FilterCase{"TwoWordsAnyOrder", "外传 重生", {"《重生传奇 外传》"}},
                                           FilterCase{"TrailingSpaceMatchesNothing", "重生 ", {}},
                                           FilterCase{"DoubleSpaceMatchesNothing", "重生  外传", {}},
                                           FilterCase{"NoMatch", "仙侠", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartTest, FilterCancelledOrEmptyStaysOffAndPromptTextIsShared) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  dialogs::QueueText(std::nullopt);
  f.FilterBooks();
  EXPECT_FALSE(f.FilterOn());
  dialogs::QueueText(QString());
  f.FilterBooks();
  EXPECT_FALSE(f.FilterOn());

  // Locate: the first line that contains the text; the filter prompt then offers it.
  dialogs::QueueText(QStringLiteral("星辰"));
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 1);
  EXPECT_EQ(GbkToUtf8(f.PromptText), "星辰");
  dialogs::QueueText(QStringLiteral("不存在"));
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 1);  // nothing found: the selection stays
  dialogs::QueueText(QString());
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 1);  // an empty text is found nowhere
}

// A keyboard move in a list is a click on the line it reaches: the category
// list shows the books of the highlighted category (so an update writes the
// category that is highlighted), and the book list the hint of the highlighted book.
TEST_F(StartTest, KeyboardMoveActsAsAClick) {
  Yuedu();
  WriteLines("小说阅读网/都市.ml", {"《都市一》"});
  WriteLines("小说阅读网/都市.ml.list", {"201"});
  WriteLines("see/小说阅读网/102.txt", {"第二本的简介"});
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  auto press = [](ListBox* list, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(list, &down);
  };
  press(f.ListBox2, Qt::Key_Down);
  EXPECT_EQ(f.ListBox2->ItemIndex(), 1);
  EXPECT_EQ(GbkToUtf8(f.ListBox2->Hint()), "第二本的简介\r\n");
  press(f.ListBox1, Qt::Key_Down);
  EXPECT_EQ(f.ListBox1->ItemIndex(), 1);
  EXPECT_EQ(Utf8(f.ListBox2->Items()), Lines{"《都市一》"});
  EXPECT_EQ(f.BookURLList, Lines{"201"});
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: 1 本");
  // A key that moves nothing is no click: the list stays as it is.
  f.ListBox2->SetItems({Gbk("手动")});
  press(f.ListBox1, Qt::Key_Down);
  EXPECT_EQ(Utf8(f.ListBox2->Items()), Lines{"手动"});
}

// Choosing another site while a filter is on shows the new site's books, and
// opening one opens it from the new site's list.
TEST_F(StartTest, SiteChangeDropsTheFilteredView) {
  Yuedu();
  WriteLines("多玩/fenlei.ml", {"所有分类"});
  WriteLines("多玩/fenlei.ml.list", {"http://d/all_1.html"});
  WriteLines("多玩/所有分类.ml", {"《多玩书》"});
  WriteLines("多玩/所有分类.ml.list", {"d/1/"});
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  dialogs::QueueText(QStringLiteral("重生"));
  f.FilterBooks();
  ASSERT_TRUE(f.FilterOn());
  f.SiteCommand(1);
  EXPECT_FALSE(f.FilterOn());
  EXPECT_FALSE(f.ListBox2->isHidden());
  EXPECT_TRUE(f.ListBox3->isHidden());
  EXPECT_EQ(f.ListBox3->Count(), 0);
  EXPECT_TRUE(f.shxList.empty());
  EXPECT_EQ(f.PBtnLv->text().toStdString(), "筛选");
  f.OpenClicked();
  EXPECT_EQ(form2().BookAddress, "d/1/");
  EXPECT_EQ(GbkToUtf8(form2().BookName), "多玩书");
}

// At start the categories have the keys; Enter on a book opens it; a locate
// that finds nothing says so in the status line.
TEST_F(StartTest, StartFocusEnterOpensAndLocateNotFound) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.show();
  QApplication::setActiveWindow(&f);
  EXPECT_EQ(f.focusWidget(), f.ListBox1);
  f.ListBox2->SetItemIndex(1);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(f.ListBox2, &enter);
  EXPECT_EQ(form2().BookAddress, "102");
  form4().hide();
  dialogs::QueueText(QStringLiteral("没有这本"));
  f.LocateBook();
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "定位：没有找到“没有这本”");
  EXPECT_EQ(f.ListBox2->ItemIndex(), 1);
}

// A category whose book list was never fetched says which button fetches it;
// a category with books, and the watch list, do not.
TEST_F(StartTest, EmptyCategorySaysWhichButtonFetchesItsBooks) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  EXPECT_EQ(f.PanelSite->text().toStdString(), "小说阅读网");
  f.ListBox1->SetItemIndex(1);
  f.ShowCategoryBooks();
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: 0 本");
  EXPECT_EQ(f.PanelSite->text().toStdString(), "小说阅读网　还没有书目：请按“更新所选分类的小说列表”");
  f.ListBox1->SetItemIndex(0);
  f.ShowCategoryBooks();
  EXPECT_EQ(f.PanelSite->text().toStdString(), "小说阅读网");
  f.WatchListMode();
  EXPECT_EQ(f.ListBox2->Count(), 0);
  EXPECT_EQ(f.PanelSite->text().toStdString(), "多玩");
}

// Esc closes what is open first, as desktop programs do: an open menu, or
// the filtered list; only an Esc with nothing open closes the window (and
// with it the program, after writing the state). The key is pressed as the
// user presses it, through the window's shortcuts: on the open menu, which
// has the keys while it is open, else on the control that has them.
struct EscapeCase {
  const char* name;
  void (*open)(CatalogueWindow&);       // opens something, or nothing
  bool (*stillOpen)(CatalogueWindow&);  // whether it is still open
};

QMenu* SiteMenu(CatalogueWindow& f) { return f.menuBar()->actions().front()->menu(); }

void OpenMenu(QMenu* menu, CatalogueWindow& f) {
  menu->popup(f.mapToGlobal(QPoint(10, 10)));
  QCoreApplication::processEvents();
}

const EscapeCase kEscapeCases[] = {
    {"NothingOpen", [](CatalogueWindow&) {}, [](CatalogueWindow&) { return false; }},
    {"SiteMenu", [](CatalogueWindow& f) { OpenMenu(SiteMenu(f), f); }, [](CatalogueWindow& f) { return SiteMenu(f)->isVisible(); }},
    {"BookListMenu", [](CatalogueWindow& f) { OpenMenu(f.PopupMenu1, f); },
     [](CatalogueWindow& f) { return f.PopupMenu1->isVisible(); }},
    {"Filter",
     [](CatalogueWindow& f) {
       dialogs::QueueText(QStringLiteral("重生"));
       f.FilterBooks();
       f.ListBox3->setFocus();
     },
     [](CatalogueWindow& f) { return f.FilterOn(); }},
};

class EscapeTest : public StartTest, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  static void PressEscape(CatalogueWindow& f) {
    QWidget* menu = QApplication::activePopupWidget();
    QWidget* target = menu ? menu : f.focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

TEST_P(EscapeTest, ClosesWhatIsOpenBeforeTheWindow) {
  const EscapeCase& c = GetParam();
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  c.open(f);
  const bool opened = c.stillOpen(f);
  std::filesystem::remove(Path("set/default.0"));  // written again when the window closes

  PressEscape(f);
  if (opened) {
    EXPECT_FALSE(c.stillOpen(f)) << "Esc did not close it";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(f.isVisible()) << "Esc closed the window while something was open";
    EXPECT_FALSE(Exists("set/default.0"));
    PressEscape(f);  // now nothing is open
  }
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(Read("set/default.0"), "小说阅读网\r\n玄幻.ml\r\n玄幻.ml.list\r\n2\r\n");
}

INSTANTIATE_TEST_SUITE_P(Opened, EscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc in the open filter prompt cancels the prompt and nothing more: the
// filter stays off and the window stays.
TEST_F(StartTest, EscapeInTheFilterPromptCancelsOnlyThePrompt) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.show();
  QApplication::setActiveWindow(&f);
  bool pressed = false;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
      poll.stop();
      pressed = true;
      QTest::keyClick(prompt->focusWidget() ? prompt->focusWidget() : prompt, Qt::Key_Escape);
    } else if (clock.elapsed() > 5000) {
      poll.stop();
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
    }
  });
  poll.start(10);
  dialogs::SetTestMode(false);  // the real prompt
  f.FilterBooks();
  dialogs::SetTestMode(true);
  EXPECT_TRUE(pressed) << "the filter prompt did not open";
  EXPECT_FALSE(f.FilterOn());
  EXPECT_TRUE(f.isVisible());
}

// Beside the count the status line names the site and, after a filter, its
// matches; a first start says where to begin.
TEST_F(StartTest, StatusNamesTheSiteAndTheFilterCount) {
  {
    CatalogueWindow& f = Start();
    EXPECT_EQ(f.PanelSite->text().toStdString(), "请从“网站”菜单选择一个网站");
  }
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  EXPECT_EQ(f.PanelSite->text().toStdString(), "小说阅读网");
  dialogs::QueueText(QStringLiteral("重生"));
  f.FilterBooks();
  EXPECT_EQ(f.PanelSite->text().toStdString(), "小说阅读网　筛选：2 本");
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: 3 本");  // the count stays as it was
  f.FilterBooks();
  EXPECT_EQ(f.PanelSite->text().toStdString(), "小说阅读网");
}

// The mouse over a book shows that book's cached introduction, whichever book
// was clicked last; a book without one shows the list's hint.
TEST_F(StartTest, HoverShowsTheHoveredBooksIntroduction) {
  Yuedu();
  WriteLines("see/小说阅读网/102.txt", {"星辰变的简介"});
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.resize(700, 600);
  f.show();
  f.ListBox2->SetItemIndex(0);
  const QRect second = f.ListBox2->visualRect(f.ListBox2->model()->index(1, 0));
  QHelpEvent hover(QEvent::ToolTip, second.center(), f.ListBox2->viewport()->mapToGlobal(second.center()));
  QApplication::sendEvent(f.ListBox2->viewport(), &hover);
  EXPECT_NE(QToolTip::text().toStdString().find("星辰变的简介"), std::string::npos) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST_F(StartTest, LocateSelectsFirstOfSeveralMatches) {
  Lines books, addresses;
  for (int i = 1; i <= 10; ++i) {
    books.push_back(i == 5 || i == 9 ? "《找到" + std::to_string(i) + "》" : "《书" + std::to_string(i) + "》");
    addresses.push_back(std::to_string(i));
  }
  WriteLines("小说阅读网/fenlei.ml", {"玄幻"});
  WriteLines("小说阅读网/fenlei.ml.list", {"u"});
  WriteLines("小说阅读网/玄幻.ml", books);
  WriteLines("小说阅读网/玄幻.ml.list", addresses);
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  dialogs::QueueText(QStringLiteral("找到"));
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 4);
}

// 定位 and 筛选 find a book in either script; the lists keep the lines as
// they are, and a change of the book list is searched as it is then.
TEST_F(StartTest, LocateAndFilterMatchEitherScript) {
  WriteLines("小说阅读网/fenlei.ml", {"玄幻"});
  WriteLines("小说阅读网/fenlei.ml.list", {"u"});
  WriteLines("小说阅读网/玄幻.ml", {"《星辰变》", "《龍族傳說》", "《龙族》", "《這裡的夜》"});
  WriteLines("小说阅读网/玄幻.ml.list", {"1", "2", "3", "4"});
  WriteLines("set/default.0", {"小说阅读网", "玄幻.ml", "玄幻.ml.list", "2"});
  CatalogueWindow& f = Start();
  dialogs::QueueText(QStringLiteral("龙族传说"));
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 1);
  dialogs::QueueText(QStringLiteral("這裏"));  // a Traditional variant of the line's 裡
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 3);

  dialogs::QueueText(QStringLiteral("龍族"));
  f.FilterBooks();
  EXPECT_EQ(Utf8(f.ListBox3->Items()), (Lines{"《龍族傳說》", "《龙族》"}));
  EXPECT_EQ(f.shxList, (Lines{"2", "3"}));
  EXPECT_EQ(Utf8(f.ListBox2->Items()), (Lines{"《星辰变》", "《龍族傳說》", "《龙族》", "《這裡的夜》"}));
  f.FilterBooks();  // 取消筛选

  // The same count of other lines; then one deleted and one added (the count again the same).
  f.ListBox2->SetItems({Gbk("《鳳凰》"), Gbk("《星辰》"), Gbk("《天龍》"), Gbk("《夜》")});
  dialogs::QueueText(QStringLiteral("凤凰"));
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 0);
  f.ListBox2->Delete(0);
  f.ListBox2->Add(Gbk("《鳳凰傳》"));
  f.BookURLList = {"b", "c", "d", "e"};
  dialogs::QueueText(QStringLiteral("凤凰"));
  f.LocateBook();
  EXPECT_EQ(f.ListBox2->ItemIndex(), 3);
  dialogs::QueueText(QStringLiteral("天龙"));
  f.FilterBooks();
  EXPECT_EQ(Utf8(f.ListBox3->Items()), Lines{"《天龍》"});
  EXPECT_EQ(f.shxList, Lines{"c"});
}

struct OpenCase {
  const char* name;
  const char* site;
  const char* line;
  const char* bookName;
};

class OpenBookTest : public StartTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenBookTest, HandsAddressAndNameToReader) {
  const auto& c = GetParam();
  const std::string site = c.site;
  WriteLines(site + "/fenlei.ml", {"c"});
  if (site != "言情小说吧") WriteLines(site + "/fenlei.ml.list", {"u"});
  WriteLines(site + "/c.ml", {"first", c.line});
  WriteLines(site + "/c.ml.list", {"a/0/", "a/1/"});
  WriteLines("set/default.0", {site, "c.ml", "c.ml.list", "1"});
  CatalogueWindow& f = Start();
  f.ListBox2->SetItemIndex(1);
  f.OpenClicked();
  EXPECT_EQ(form2().BookAddress, "a/1/");
  EXPECT_EQ(GbkToUtf8(form2().BookName), c.bookName);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, OpenBookTest,
    ::testing::Values(OpenCase{"Feiku", "飞库",
                               "状态:【完结】更新时间：【2008-1-1】书名：『飞刀』作者：【某】最新：【第一章】", "飞刀"},
                      OpenCase{"DuowanWithTitleMarks", "多玩", "《魔法》 作者甲", "魔法"},
                      OpenCase{"DuowanWholeLine", "多玩", "没有书名号的书", "没有书名号的书"},
                      OpenCase{"Yuedu", "小说阅读网", "《阅读》", "阅读"},
                      OpenCase{"Yanqing", "言情小说吧", "《言情》\t\t\t【作者】", "言情"},
                      OpenCase{"YanqingWithoutClosingMark", "言情小说吧", "《言情", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartTest, OpenUsesFilteredListAndIgnoresEmptyList) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "都市.ml", "都市.ml.list", "2"});
  CatalogueWindow& f = Start();
  dialogs::QueueText(QStringLiteral("星辰"));
  f.FilterBooks();
  f.ListBox3->SetItemIndex(0);
  f.OpenClicked();
  EXPECT_EQ(form2().BookAddress, "102");
  EXPECT_EQ(GbkToUtf8(form2().BookName), "星辰变");

  form2().BookAddress.clear();
  f.ListBox1->SetItemIndex(1);  // 都市: no books
  f.ShowCategoryBooks();
  f.OpenClicked();
  EXPECT_EQ(form2().BookAddress, "");
}

// --- closing ------------------------------------------------------------------

TEST_F(StartTest, CloseWritesStateAndCategoriesButNeverAnExistingBookList) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "x.ml", "x.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.ListBox2->Delete(0);  // a change in memory that must not reach the book file
  f.BookURLList.erase(f.BookURLList.begin());
  f.close();
  EXPECT_EQ(Read("set/default.0"), "小说阅读网\r\n玄幻.ml\r\n玄幻.ml.list\r\n2\r\n");
  EXPECT_EQ(Read("小说阅读网/fenlei.ml"), "玄幻\r\n都市\r\n");
  EXPECT_EQ(Read("小说阅读网/fenlei.ml.list"), "http://x/ch/1.html\r\nhttp://x/ch/2.html\r\n");
  EXPECT_EQ(Read("小说阅读网/玄幻.ml.list"), "101\r\n102\r\n103\r\n");
}

TEST_F(StartTest, CloseWritesAMissingBookList) {
  Yuedu();
  WriteLines("set/default.0", {"小说阅读网", "x.ml", "x.ml.list", "2"});
  CatalogueWindow& f = Start();
  f.ListBox1->SetItemIndex(1);  // 都市 has no book files
  f.ShowCategoryBooks();
  f.ListBox2->Add(Gbk("《新书》"));
  f.BookURLList.push_back("900");
  f.close();
  EXPECT_EQ(Read("set/default.0"), "小说阅读网\r\n都市.ml\r\n都市.ml.list\r\n2\r\n");
  EXPECT_EQ(Read("小说阅读网/都市.ml"), "《新书》\r\n");
  EXPECT_EQ(Read("小说阅读网/都市.ml.list"), "900\r\n");
}

TEST_F(StartTest, CloseWritesNothingInWatchListModeOrWithoutCategories) {
  Yuedu();
  CatalogueWindow& f = Start();
  f.SiteCommand(2);
  f.WatchListMode();  // its own first step saves the site that was shown
  ASSERT_TRUE(Exists("set/default.0"));
  std::filesystem::remove(Path("set/default.0"));
  f.close();
  EXPECT_FALSE(Exists("set/default.0"));
}

TEST_F(StartTest, CloseWithEmptyCategoryListWritesNothing) {
  WriteLines("set/default.0", {"飞库", "a.ml", "a.ml.list", "4"});
  CatalogueWindow& f = Start();
  std::filesystem::remove(Path("set/default.0"));
  f.close();
  EXPECT_FALSE(Exists("set/default.0"));
}

TEST_F(StartTest, YanqingClosesWithoutCategoryAddressFile) {
  WriteLines("言情小说吧/fenlei.ml", {"5000", "10000"});
  WriteLines("set/default.0", {"言情小说吧", "5000.ml", "5000.ml.list", "3"});
  CatalogueWindow& f = Start();
  EXPECT_EQ(Utf8(f.ListBox1->Items()), (Lines{"5000", "10000"}));
  f.close();
  EXPECT_EQ(Read("言情小说吧/fenlei.ml"), "5000\r\n10000\r\n");
  EXPECT_FALSE(Exists("言情小说吧/fenlei.ml.list"));
  EXPECT_TRUE(Exists("言情小说吧/5000.ml"));  // missing before: written from the (empty) lists
}

// --- links ----------------------------------------------------------------------

class LinksTest : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    SetBrowserOpenerForTests([this](const std::string& a) {
      opened.push_back(a);
      return true;
    });
  }
  void TearDown() override {
    SetBrowserOpenerForTests(nullptr);
    StartTest::TearDown();
  }
  Lines opened;
};

TEST_F(LinksTest, ShopAndForumAddresses) {
  std::filesystem::create_directories(Path("set"));
  std::ofstream(Path("set/settings.ini")) << "shop1.base=http://shop1.test/\nshop1.source=src\n"
                                             "shop2.gateway=http://gw.test\nshop2.code=cd\n"
                                             "shop2.search=http://find.test\nforum.address=http://forum.test/\n";
  CatalogueWindow& f = Start();
  for (const char* item : {"N5", "N4", "N7"}) {
    dialogs::QueueText(QStringLiteral("重生&#"));
    f.menu[item]->trigger();
  }
  dialogs::QueueText(std::nullopt);  // a cancelled prompt opens nothing
  f.menu["N5"]->trigger();
  f.menu["N11"]->trigger();
  f.menu["N22"]->trigger();
  const std::string kw = "%D6%D8%C9%FA%26%23";  // the GBK bytes of 重生&#
  EXPECT_EQ(opened, (Lines{
                        "http://shop1.test/search/search.asp?searchType=1&source=src&searchKind=name"
                        "&bestSaleNum=3&pageletid=headsearch&searchWord=" +
                            kw,
                        "http://shop1.test/search/search.asp?searchType=1&source=src&searchKind=author"
                        "&bestSaleNum=3&pageletid=headsearch&searchWord=" +
                            kw,
                        "http://gw.test/league/leagueref.asp?from=cd&backurl=http://find.test/search.aspx?key=" + kw,
                        "http://forum.test/",
                        "http://forum.test/forum-3-1.html",
                    }));
}

// --- skins ----------------------------------------------------------------------

TEST_F(StartTest, SkinChoiceFile) {
  std::filesystem::create_directories(Path("skn"));
  std::filesystem::create_directories(Path("elsewhere"));
  std::ofstream(Path("skn/mine.skn")) << "QWidget { color: #123456; }";
  std::ofstream(Path("elsewhere/other.skn")) << "QWidget { color: #654321; }";
  WriteLines("set/skn", {"mine.skn"});
  CatalogueWindow& f = Start();
  EXPECT_TRUE(f.skin.active());
  EXPECT_EQ(f.skin.styleSheet().toStdString(), "QWidget { color: #123456; }");
  EXPECT_EQ(GbkToUtf8(f.SkinFile), GbkToUtf8(f.AppDir) + "skn\\mine.skn");
  EXPECT_TRUE(Exists("skn/mine.skn"));
  EXPECT_GE(std::distance(std::filesystem::directory_iterator(Path("skn")), {}), 5);  // the bundled skins too

  // A skin chosen inside the skin folder is remembered by its bare name...
  dialogs::QueueFileName(QString::fromStdString(Path("skn/mine.skn").string()));
  f.TrySkin();
  f.SetDefaultSkin();
  EXPECT_EQ(Read("set/skn"), "mine.skn\r\n");
  EXPECT_EQ(f.SkinFile, "mine.skn");
  // ...one chosen elsewhere by its full path.
  dialogs::QueueFileName(QString::fromStdString(Path("elsewhere/other.skn").string()));
  f.TrySkin();
  EXPECT_EQ(f.skin.styleSheet().toStdString(), "QWidget { color: #654321; }");
  // A file that cannot be read is reported and changes nothing.
  dialogs::QueueFileName(QString::fromStdString(Path("elsewhere/missing.skn").string()));
  f.TrySkin();
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(f.skin.styleSheet().toStdString(), "QWidget { color: #654321; }");
  f.SetDefaultSkin();
  EXPECT_EQ(Read("set/skn"), Path("elsewhere/other.skn").string() + "\r\n");
  // The category list is left as it was.
  EXPECT_EQ(f.ListBox1->Count(), 0);
}

TEST_F(StartTest, SkinAbsentOrBrokenRunsUnskinned) {
  WriteLines("set/skn", {Path("nowhere/none.skn").string()});
  CatalogueWindow& f = Start();
  EXPECT_EQ(f.skin.styleSheet().toStdString(), "");
  EXPECT_EQ(Messages(), Lines{});  // ignored at start
  f.SetDefaultSkin();                    // nothing chosen: the full path stays
  EXPECT_EQ(Read("set/skn"), Path("nowhere/none.skn").string() + "\r\n");
}

TEST_F(StartTest, SkinNeverChosenWritesEmptyLine) {
  CatalogueWindow& f = Start();
  f.SetDefaultSkin();
  EXPECT_EQ(Read("set/skn"), "\r\n");
}

// --- tray and hot key -------------------------------------------------------------

TEST_F(StartTest, HotKeyHidesAndRestoresTheShownWindow) {
  TrayIcon::SetUnavailableForTests(false);
  CatalogueWindow& f = Start();
  f.show();
  f.HotKeyPressed();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.trayOwner(), TrayOwner::Catalogue);
  f.HotKeyPressed();  // everything hidden: bring back the window TrayOwner names
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.tray()->visible());

  // The progress window during a harvest.
  f.hide();
  form4().show();
  f.HotKeyPressed();
  EXPECT_EQ(f.trayOwner(), TrayOwner::Progress);
  EXPECT_FALSE(form4().isVisible());
  f.HotKeyPressed();
  EXPECT_TRUE(form4().isVisible());
  form4().hide();
  Messages();
}

TEST_F(StartTest, MinimisingTheReaderHidesItIntoTheTray) {
  CatalogueWindow& f = Start();
  form2().show();
  form2().showMinimized();
  QCoreApplication::processEvents();
  EXPECT_EQ(f.trayOwner(), TrayOwner::Reader);
  EXPECT_FALSE(form2().isVisible());
  f.HotKeyPressed();  // F7 brings the reader back and leaves no icon behind
  EXPECT_TRUE(form2().isVisible());
  EXPECT_FALSE(form2().isMinimized());
  EXPECT_FALSE(f.tray()->visible());
  form2().hide();
  Messages();
}

TEST_F(StartTest, NoTrayShowsMessageAndStaysHidden) {
  TrayIcon::SetUnavailableForTests(true);
  CatalogueWindow& f = Start();
  f.show();
  f.HotKeyPressed();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(Messages(), Lines{"Add   systray   Failed!"});
  TrayIcon::SetUnavailableForTests(false);
}

TEST_F(StartTest, WindowTextsAndGeometry) {
  CatalogueWindow& f = Start();
  EXPECT_EQ(f.windowTitle().toStdString(),
            "Quillbay 全本小说阅读器 V1.4.2" + std::string(27, ' ') + "@_@" + std::string(22, ' '));
  EXPECT_EQ(f.size(), QSize(677, 706));
  // The buttons keep these widths where the window has room (the bar lays them out).
  f.show();
  EXPECT_EQ(f.Panel2->height(), 49);
  EXPECT_EQ(f.pBtn3->width(), 233);
  EXPECT_EQ(f.PBtn4->width(), 124);
  EXPECT_EQ(f.PBtnLv->width(), 124);
  EXPECT_EQ(f.PBtnOpen->width(), 177);
  EXPECT_EQ(f.PanelLeft1->width(), 215);
  EXPECT_EQ(f.PanelLeft2->width(), 168);
  EXPECT_EQ(f.PanelStatus->height(), 20);
  EXPECT_EQ(f.Strip->height(), 9);
  Lines captions;
  for (const char* n : {"N1", "N2", "N29", "N8", "N21", "N14", "N18", "N17", "N12", "N11", "N22", "N15", "N16", "N20",
                        "N3", "N5", "N4", "N7"})
    captions.push_back(f.menu[n]->text().toStdString());
  EXPECT_EQ(captions,
            (Lines{"网站", "多玩文学博客", "*飞库手机电子书", "小说阅读网", "言情小说吧", "（多玩连载）搜书",
                   "敏捷访问", "上次阅读", "打开。。。", "到论坛看看有没有更新", "查看小说推荐", "更换皮肤",
                   "换个皮肤看看", "设为默认皮肤", "实体书", "(卓越)搜索书名", "(卓越)搜索作者", "当当搜索"}));
  EXPECT_EQ(f.menu["N29"]->property("Tag").toInt(), 4);
  EXPECT_EQ(f.menu["N7"]->property("Tag").toInt(), 2);
}

// Qt's own boxes and dialogs speak Chinese like the rest of the program.
TEST(ChineseDialogs, StandardButtonsAndFileDialogTexts) {
  ASSERT_TRUE(InstallChineseTranslations()) << "qtbase_zh_CN is not installed";
  QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("x"), QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "确定");
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "查找范围：");
}

// The file dialogs follow the Chinese locale whatever the system's locale:
// Qt's own dialog with a Chinese caption, and the sizes, dates and folder
// types of its list in Chinese forms.
TEST(ChineseDialogs, FileDialogsFollowTheChineseLocale) {
  ASSERT_TRUE(InstallChineseTranslations()) << "qtbase_zh_CN is not installed";
  // The default locale too, which names the file types in the list.
  EXPECT_EQ(QLocale(), QLocale(QLocale::Chinese, QLocale::China));
  TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  const QString file = folder + QStringLiteral("/书签.Mark");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'x'));
    ASSERT_TRUE(f.flush());  // a write at close would set the time again
    const QDateTime when(QDate(2024, 3, 5), QTime(6, 7));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
  ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("子")));
  for (const bool save : {false, true}) {
    const auto dialog = dialogs::MakeFileDialog(nullptr, save, QString(), folder, QStringLiteral("*.Mark"), "Mark");
    EXPECT_EQ(dialog->windowTitle(), save ? QStringLiteral("另存为") : QStringLiteral("打开"));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->directory(), QDir(folder));
    EXPECT_EQ(dialog->locale(), QLocale(QLocale::Chinese, QLocale::China));
  }
  const auto dialog = dialogs::MakeFileDialog(nullptr, false, QStringLiteral("打开定位文件"), folder, "*", "");
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打开定位文件"));
  dialog->show();
  QAbstractProxyModel* list = dialog->proxyModel();
  ASSERT_NE(list, nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(list->sourceModel());
  ASSERT_NE(files, nullptr);
  const auto shown = [&](const QString& path, int column) {
    return list->mapFromSource(files->index(path)).siblingAtColumn(column).data().toString().toStdString();
  };
  QElapsedTimer timer;
  timer.start();
  while ((shown(file, 1).empty() || shown(folder + QStringLiteral("/子"), 2).empty()) && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(shown(file, 3), "2024/3/5 06:07");
  EXPECT_EQ(shown(file, 1), QLocale(QLocale::Chinese, QLocale::China).formattedDataSize(3000).toStdString());
  EXPECT_EQ(shown(folder + QStringLiteral("/子"), 2), "文件夹");
  dialog->close();
}

}  // namespace
}  // namespace qb::test
