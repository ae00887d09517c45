// The rule sites in the catalogue window: the 网站 menu behind its separator,
// "书源管理…" with its states, import, switching off and on, deletion, and a
// site name in characters GBK lacks. The rule of fixtures/rulesite/ is served
// by a loopback server.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <fstream>
#include <sstream>

#include "base/gbk.h"
#include "base/sites.h"
#include "catalogue_fixture.h"
#include "gui/catalogue/rule_sites_window.h"
#include "support/loopback_server.h"
#include "rules/charset.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Drives the real catalogue window and its rule site manager. Tests write rule files under sites/,
// start the window, then compare the menu, the table and the files on disk after each action.
class RuleSitesWindowTest : public CatalogueTest {
 protected:
  // The rule of fixtures/rulesite/ under `name`, pointed at the server.
  std::string RuleText(const std::string& name) const {
    std::ifstream in(fs::path(QB_RULESITE_FIXTURES) / "rule.json.in", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string rule = text.str();
    // Replaces only the first NAME and the first BASE, each 4 bytes long. Both must occur in the
    // fixture: if find fails, replace throws std::out_of_range.
    rule.replace(rule.find("NAME"), 4, name);
    rule.replace(rule.find("BASE"), 4, server.Url(""));
    return rule;
  }
  // Creates sites/ when needed and overwrites a file of the same name, which lets a test change a
  // rule while the window is open.
  void WriteFile(const std::string& file, const std::string& bytes) {
    fs::create_directories(Path("sites"));
    std::ofstream(Path("sites") / file, std::ios::binary) << bytes;
  }
  // The 网站 menu as "caption" lines, a visible separator as "--".
  Lines SiteMenu(CatalogueWindow& f) {
    Lines out;
    for (QAction* a : f.menu["N1"]->menu()->actions()) {
      if (!a->isVisible()) continue;
      out.push_back(a->isSeparator() ? "--" : a->text().toStdString());
    }
    return out;
  }
  // Returns null for a caption that is absent or hidden, so a test that triggers the result
  // directly relies on the item being shown.
  QAction* Item(CatalogueWindow& f, const std::string& caption) {
    for (QAction* a : f.menu["N1"]->menu()->actions())
      if (a->isVisible() && a->text().toStdString() == caption) return a;
    return nullptr;
  }
  // The marker keeps a missing file apart from an empty one, which matters for the list of
  // switched-off sites.
  std::string Bytes(const std::string& utf8Path) const { return ReadFileBytes(Path(utf8Path)).value_or("<missing>"); }
  RuleSitesWindow& Manager(CatalogueWindow& f) {
    f.OpenRuleSitesWindow();
    return *f.findChild<RuleSitesWindow*>();
  }
  // Finds the button by its object name, not by the caption the user sees.
  void Click(RuleSitesWindow& w, const char* button) { w.findChild<QPushButton*>(button)->click(); }
  // The table as "name | file | state" rows.
  static Lines Rows(RuleSitesWindow& w) {
    // Column 2, the time of the last check, is left out because it differs from run to run.
    Lines out;
    QTableWidget* t = w.table();
    for (int r = 0; r < t->rowCount(); ++r)
      out.push_back(t->item(r, 0)->text().toStdString() + " | " + t->item(r, 1)->text().toStdString() + " | " +
                    t->item(r, 3)->text().toStdString());
    return out;
  }
  // Makes the row current, which is what the manager's buttons act on. Rows are matched by file
  // name, and a missing row fails the test without stopping it.
  static void Select(RuleSitesWindow& w, const std::string& file) {
    QTableWidget* t = w.table();
    for (int r = 0; r < t->rowCount(); ++r)
      if (t->item(r, 1)->text().toStdString() == file) return t->setCurrentCell(r, 0);
    ADD_FAILURE() << "no row for " << file;
  }

  LoopbackServer server{{{"/pw", "rulesite/pw"}}};
};

// The compiled sites' menu items, from the registry.
Lines BuiltIn() {
  Lines captions;
  // Taken from the registry, so a newly compiled site needs no change here. Captions are held in
  // GBK and are converted to match the menu text.
  for (const Site& s : Sites())
    if (IsCompiled(s)) captions.push_back(GbkToUtf8(s.caption));
  return captions;
}
// Takes `head` by value, so the caller's list stays as it was and calls can be nested.
Lines With(Lines head, const Lines& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
const Lines kMenuEnd = {"书源管理…", "--", "（多玩连载）搜书", "搜索全部书源…"};

TEST_F(RuleSitesWindowTest, MenuListsReadyRuleSitesBehindASeparatorAndABrokenFileOnlyInTheManager) {
  WriteFile("a_good.json", RuleText("松风文库"));
  WriteFile("b_broken.json", R"({"format": 1, "site": {"name": "坏", "base": "file:///etc"}})");
  // Both files are in place before the window starts, so the menu has to show the good one without
  // any action in the manager.
  CatalogueWindow& f = Start();
  EXPECT_EQ(SiteMenu(f), With(With(BuiltIn(), {"--", "松风文库"}), kMenuEnd));

  // Choosing it harvests its categories from the server and keeps them.
  Item(f, "松风文库")->trigger();
  // The window keeps the site name in GBK, unlike the UTF-8 text of the menu.
  EXPECT_EQ(f.SiteName, Gbk("松风文库"));
  EXPECT_EQ(Utf8(f.ListBox1->Items()), (Lines{"玄幻", "言情"}));
  EXPECT_TRUE(Exists("松风文库/fenlei.ml"));

  RuleSitesWindow& w = Manager(f);
  const Lines rows = Rows(w);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "松风文库 | a_good.json | 可用");
  // The error names the file, the field and what is wrong.
  EXPECT_NE(rows[1].find(" | b_broken.json | "), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("b_broken.json: site.base: "), std::string::npos) << rows[1];
  // 10 characters of date, a space and 8 of time make 19. Only the length is checked, as the time
  // itself varies.
  EXPECT_EQ(w.table()->item(0, 2)->text().size(), 19) << "last check as YYYY-MM-DD HH:MM:SS";
}

TEST_F(RuleSitesWindowTest, NoRuleSitesNoSeparator) {
  CatalogueWindow& f = Start();
  EXPECT_EQ(SiteMenu(f), With(BuiltIn(), kMenuEnd));
}

TEST_F(RuleSitesWindowTest, ImportFromTextAddsTheSiteAtOnceAndABadTextWritesNothing) {
  CatalogueWindow& f = Start();
  RuleSitesWindow& w = Manager(f);

  // The answer is queued before the click, because the import asks for its text while the click is
  // still being handled.
  dialogs::QueueText(QString::fromUtf8(R"({"format": 1, "site": {"name": "坏"}})"));
  Click(w, "ImportText");
  const Lines bad = Messages();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].find("书源有误，未导入"), std::string::npos) << bad[0];
  // Pasted text has no file name, so the message puts this label where a file's name would stand.
  EXPECT_NE(bad[0].find("\n粘贴的文本: site.base: "), std::string::npos) << bad[0];
  // Passes whether sites/ was never created or was created and left empty.
  EXPECT_FALSE(fs::exists(Path("sites")) && !fs::is_empty(Path("sites")));

  dialogs::QueueText(QString::fromStdString(RuleText("松风文库")));
  Click(w, "ImportText");
  EXPECT_EQ(Messages(), Lines{});
  // With no file name to keep, the new file is named after the site, and the text is stored byte
  // for byte.
  EXPECT_EQ(Bytes("sites/松风文库.json"), RuleText("松风文库"));
  EXPECT_EQ(SiteMenu(f), With(With(BuiltIn(), {"--", "松风文库"}), kMenuEnd));
  EXPECT_EQ(Rows(w), Lines{"松风文库 | 松风文库.json | 可用"});
  Item(f, "松风文库")->trigger();
  EXPECT_EQ(Utf8(f.ListBox1->Items()), (Lines{"玄幻", "言情"}));
}

TEST_F(RuleSitesWindowTest, ImportFromFileAsksBeforeReplacingADifferentFile) {
  WriteFile("pw.json", RuleText("松风文库"));
  CatalogueWindow& f = Start();
  RuleSitesWindow& w = Manager(f);
  const fs::path source = Path("elsewhere/pw.json");
  fs::create_directories(source.parent_path());
  // Same file name as the installed rule but another site name: the clash is between files, not
  // sites.
  std::ofstream(source, std::ios::binary) << RuleText("寒山书屋");

  dialogs::QueueFileName(QString::fromStdString(source.string()));
  // Answers the question about replacing with no; the old file and the old menu entry must both
  // survive.
  dialogs::QueueYesNo(false);
  Click(w, "ImportFile");
  EXPECT_EQ(Bytes("sites/pw.json"), RuleText("松风文库"));
  EXPECT_EQ(SiteMenu(f), With(With(BuiltIn(), {"--", "松风文库"}), kMenuEnd));

  dialogs::QueueFileName(QString::fromStdString(source.string()));
  dialogs::QueueYesNo(true);
  Click(w, "ImportFile");
  EXPECT_EQ(Bytes("sites/pw.json"), RuleText("寒山书屋"));
  EXPECT_EQ(SiteMenu(f), With(With(BuiltIn(), {"--", "寒山书屋"}), kMenuEnd));
  // The same bytes again replace nothing and ask nothing.
  dialogs::QueueFileName(QString::fromStdString(source.string()));
  Click(w, "ImportFile");
  EXPECT_EQ(Messages(), Lines{});
}

TEST_F(RuleSitesWindowTest, DisableIsRememberedEnableBringsItBackDeleteAsksFirst) {
  WriteFile("pw.json", RuleText("松风文库"));
  {
    CatalogueWindow& f = Start();
    RuleSitesWindow& w = Manager(f);
    // The site is chosen first so that switching it off also has to clear the site on display.
    Item(f, "松风文库")->trigger();
    Select(w, "pw.json");
    Click(w, "Disable");
    EXPECT_EQ(SiteMenu(f), With(BuiltIn(), kMenuEnd));
    EXPECT_EQ(f.SiteName, "") << "the site shown was switched off";
    EXPECT_EQ(Rows(w), Lines{"松风文库 | pw.json | 已停用"});
    EXPECT_TRUE(Exists("sites/pw.json"));
    // The list holds file names, one per line, not site names.
    EXPECT_EQ(Bytes("set/rule_sites_off.txt"), "pw.json\n");
  }
  // A new start keeps it off.
  CatalogueWindow& f = Start();
  EXPECT_EQ(SiteMenu(f), With(BuiltIn(), kMenuEnd));
  RuleSitesWindow& w = Manager(f);
  Select(w, "pw.json");
  Click(w, "Enable");
  EXPECT_EQ(SiteMenu(f), With(With(BuiltIn(), {"--", "松风文库"}), kMenuEnd));
  // Enabling the last entry leaves an empty file behind, not a missing one.
  EXPECT_EQ(Bytes("set/rule_sites_off.txt"), "");

  Select(w, "pw.json");
  dialogs::QueueYesNo(false);
  Click(w, "Delete");
  EXPECT_TRUE(Exists("sites/pw.json"));
  // No new Select is needed: after the refused deletion the row is still the current one.
  dialogs::QueueYesNo(true);
  Click(w, "Delete");
  EXPECT_FALSE(Exists("sites/pw.json"));
  EXPECT_EQ(SiteMenu(f), With(BuiltIn(), kMenuEnd));
  EXPECT_EQ(Rows(w), Lines{});
}

TEST_F(RuleSitesWindowTest, CheckNowFetchesTheCategoriesAndReadsTheFileAgain) {
  WriteFile("pw.json", RuleText("松风文库"));
  WriteFile("qq.json", RuleText("空山书斋"));
  CatalogueWindow& f = Start();
  RuleSitesWindow& w = Manager(f);
  // qq.json's category page is not there.
  WriteFile("qq.json", [&] {
    std::string t = RuleText("空山书斋");
    // 13 is the length of "/pw/sort.html"; the new path is one the server has no page for.
    t.replace(t.find("/pw/sort.html"), 13, "/pw/gone.html");
    return t;
  }());
  Click(w, "Check");
  EXPECT_EQ(Rows(w), (Lines{"松风文库 | pw.json | 可用 · 分类 2 个", "空山书斋 | qq.json | 可用 · 分类页取不到或没有分类"}));
  EXPECT_FALSE(Exists("松风文库/fenlei.ml")) << "a check writes nothing";
  // One file is removed and the other made invalid, so a single Check must drop a row and turn a
  // usable site into an error.
  fs::remove(Path("sites/qq.json"));
  WriteFile("pw.json", R"({"format": 1, "site": {"name": "松风文库", "base": "ftp://x"}})");
  Click(w, "Check");
  const Lines rows = Rows(w);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("pw.json: site.base: "), std::string::npos) << rows[0];

  EXPECT_EQ(SiteMenu(f), With(BuiltIn(), kMenuEnd));
}

// U+20000 has no GBK form: the name is kept in GB18030's four bytes.
TEST_F(RuleSitesWindowTest, NameOutsideGbkShowsRightAndIsChosen) {
  // The four bytes are U+20000 in UTF-8.
  const std::string name = "\xF0\xA0\x80\x80书院";
  WriteFile("pw.json", RuleText(name));
  CatalogueWindow& f = Start();
  EXPECT_EQ(SiteMenu(f), With(With(BuiltIn(), {"--", name}), kMenuEnd));
  QAction* item = Item(f, name);
  ASSERT_NE(item, nullptr);
  // FromQ gives the four-byte GB18030 form instead of a question mark, and the same bytes serve as
  // the site name below.
  EXPECT_EQ(FromQ(item->text()), rules::Utf8ToGb18030(name));
  item->trigger();
  EXPECT_EQ(f.SiteName, rules::Utf8ToGb18030(name));
  EXPECT_EQ(Utf8(f.ListBox1->Items()), (Lines{"玄幻", "言情"}));
}

// One text taken across the boundary between Qt strings and the program's byte strings, through
// FromQ and, where nothing is lost, back through ToQ.
struct EdgeCase {
  const char* label;
  std::u16string text;
  std::string gbk;  // FromQ's answer
  bool roundTrip;   // ToQ gives the text back
};
class QtEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(QtEdgeTest, FromQThenToQ) {
  const EdgeCase& c = GetParam();
  // The length is passed explicitly and the UTF-16 units are taken as they are, so a lone
  // surrogate reaches FromQ.
  const QString text = QString::fromUtf16(c.text.data(), static_cast<qsizetype>(c.text.size()));
  EXPECT_EQ(FromQ(text), c.gbk);
  // Skipped for the lone surrogate: it becomes "?", from which the original cannot be restored.
  if (c.roundTrip) EXPECT_EQ(ToQ(FromQ(text)), text);
}

// The bytes 95 32 82 36 are U+20000: counted from 90 30 81 30 (U+10000) they give 5*12600 + 2*1260
// + 1*10 + 6 = 65536. Real question marks in two cases show that they are not mistaken for a
// failed conversion. The lone surrogate is built from a char16_t because a literal may not name
// one.
INSTANTIATE_TEST_SUITE_P(
    Texts, QtEdgeTest,
    ::testing::Values(EdgeCase{"gbk", u"多玩", Gbk("多玩"), true},
                      EdgeCase{"question_mark", u"a?b", "a?b", true},
                      EdgeCase{"supplementary", u"\U00020000书", std::string("\x95\x32\x82\x36") + Gbk("书"), true},
                      EdgeCase{"bmp_outside_gbk", u"\u00B5?", std::string("\x81\x30\x85\x38?"), true},
                      EdgeCase{"lone_surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "?x", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qb::test
