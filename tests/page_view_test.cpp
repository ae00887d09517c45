// The reader's page view: the normaliser on its own (what QTextBrowser makes of
// its output: colours, sizes, faces, the column, blank lines, links), then the
// view: loading and ready state, text size, measures and scrolling, keyboard
// focus, off-screen pictures of the fixture pages, links that open outside, and
// remote pictures from the loopback server. Runs offscreen.
#include "desktop/page_view.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/net_address.h"
#include "base/paths.h"
#include "desktop/browser.h"
#include "support/loopback_server.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = QB_PAGE_FIXTURES;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// ---------------------------------------------------------------------------
// The normaliser, seen through the document QTextBrowser makes of its output.

struct Shown {
  bool found = false;
  QString colour;
  int pixels = 0;
  QString family;  // the first face asked for
  bool bold = false;
  QString anchor;
  bool inTable = false;
  QRectF block;  // the block of the text, in page coordinates
  Qt::Alignment align;
};

// Lays the normalised page out at the width of a view 900 pixels wide and looks
// at the first occurrence of `text`.
Shown Probe(const QString& page, const QString& text, int zoom = kNormalZoom) {
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setHtml(NormalisePageForDisplay(page, zoom));
  doc.setTextWidth(900);
  const QTextCursor found = doc.find(text);
  Shown s;
  if (found.isNull()) return s;
  QTextCursor at(&doc);
  at.setPosition(found.selectionStart() + 1);
  const QTextCharFormat f = at.charFormat();
  s.found = true;
  s.colour = f.foreground().color().name();
  s.pixels = f.font().pixelSize();
  const QStringList families = f.fontFamilies().toStringList();
  s.family = families.isEmpty() ? QString() : families.front();
  s.bold = f.fontWeight() >= QFont::Bold;
  s.anchor = f.anchorHref();
  s.inTable = found.currentTable() != nullptr;
  s.block = doc.documentLayout()->blockBoundingRect(found.block());
  s.align = found.block().blockFormat().alignment() & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute;
  return s;
}

// The composed page as the reader writes it, with a text colour, size and face.
const char kComposed[] =
    "<htm><base target=_Blank><body bgcolor=#F3E9C6><font color=#802000 Size=5 face=楷体>"
    "<center><table><td width=600><br><br><font color=#802000 Size=5 face=楷体>"
    "<h1>第一章 山雨</h1>　　正文第一行。<br><br>　　正文第二行。<br><br>"
    "</td></table><hr><a href=http://counter.invalid/c><img src=banner.png></a></font><body></htm>";

struct StyleCase {
  const char* name;
  const char* page;
  const char* text;
  const char* colour;
  int pixels;
  const char* family;  // "" for the default face
  bool bold;
};

class NormaliserStyle : public ::testing::TestWithParam<StyleCase> {};

TEST_P(NormaliserStyle, TextShowsWithTheStyleABrowserGivesIt) {
  const StyleCase& c = GetParam();
  const Shown s = Probe(U(c.page), U(c.text));
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.colour, QString::fromLatin1(c.colour));
  EXPECT_EQ(s.pixels, c.pixels);
  EXPECT_EQ(s.family, *c.family ? U(c.family) : QStringLiteral("Times New Roman"));
  EXPECT_EQ(s.bold, c.bold);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NormaliserStyle,
    ::testing::Values(
        // Colour, size and face chosen: they reach the text inside the column.
        StyleCase{"ComposedPageTextInColumn", kComposed, "正文第二行", "#802000", 24, "楷体", false},
        StyleCase{"ComposedPageTitleIsTwiceTheTextSize", kComposed, "第一章", "#802000", 48, "楷体", true},
        // Colour and face of a font outside a table carry into it; its size does
        // not (a page without a doctype resets the size at a table, as browsers do).
        StyleCase{"FontOutsideTableColourAndFace", "<font color=#1030A0 Size=5 face=Z003><table><td>内文</td></table>",
                  "内文", "#1030a0", 16, "Z003", false},
        StyleCase{"FontOutsideTableSizeWithDoctype",
                  "<!DOCTYPE html><font color=#1030A0 Size=5 face=Z003><table><td>内文</td></table>", "内文", "#1030a0",
                  24, "Z003", false},
        StyleCase{"UpperCaseTagsAndAttributes",
                  "<BODY BGCOLOR=#000000><FONT COLOR=#FF0000 SIZE=2 FACE=Z003><CENTER><TABLE><TD WIDTH=500><BR>"
                  "<FONT COLOR=\"#FF0000\" SIZE='2' FACE=Z003>大写</TD></TABLE></FONT>",
                  "大写", "#ff0000", 13, "Z003", false},
        // Without a text colour the size and face are attributes of body and br,
        // which a browser ignores.
        StyleCase{"NoColourSizeAndFaceHaveNoEffect",
                  "<base target=_Blank><body bgcolor=#FFFFFF Size=7 face=Z003><center><table><td width=800>"
                  "<br Size=7 face=Z003>无色</td></table><hr></font>",
                  "无色", "#000000", 16, "", false},
        StyleCase{"ColourNamesAndHexWithoutHash", "<font color=red>红</font><font color=00FF00>绿</font>", "绿",
                  "#00ff00", 16, "", false},
        StyleCase{"RelativeFontSize", "<font size=+2>大</font>", "大", "#000000", 24, "", false},
        StyleCase{"LinkIsBlueInsideAColouredFont", "<font color=#FF0000><a href=\"http://x.invalid/\">链接</a></font>",
                  "链接", "#0000ee", 16, "", false},
        StyleCase{"FontInsideALinkColoursIt", "<a href=x.htm><font color=#00FF00>绿链</font></a>", "绿链", "#00ff00",
                  16, "", false},
        // A missing closing tag: the font stays open to the end of the page.
        StyleCase{"MissingClosingTags", "<font color=#FF0000 size=4><b>粗体<br>下一行", "下一行", "#ff0000", 18, "",
                  true},
        // Closing a font inside a bold element ends the font, not the bold.
        StyleCase{"MisnestedEndTags", "<font color=#FF0000><b>甲</font>乙", "乙", "#000000", 16, "", true},
        StyleCase{"FaceListTakesTheFirst", "<font face=\"Z003, 宋体\">字</font>", "字", "#000000", 16, "Z003", false},
        // A quoted face keeps its space and its quotes; a bare one ends at the
        // space, as a browser reads it.
        StyleCase{"QuotedFaceWithASpace", "<body><font color=#112233 face=\"DejaVu Serif\">字</font>", "字", "#112233",
                  16, "DejaVu Serif", false},
        StyleCase{"QuotedFaceWithAnApostrophe", "<font face=\"O'Brien Sans\">字</font>", "字", "#000000", 16,
                  "O'Brien Sans", false},
        StyleCase{"QuotedFaceWithADoubleQuote", "<font face=\"A&quot;B&amp;C\">字</font>", "字", "#000000", 16,
                  "A\"B&C", false},
        StyleCase{"BareFaceEndsAtTheSpace", "<font face=DejaVu Serif>字</font>", "字", "#000000", 16, "DejaVu", false},
        StyleCase{"BodyTextColour", "<body text=#336699>正文", "正文", "#336699", 16, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Normaliser, TextAfterAPictureLinkKeepsTheBannerStyle) {
  // The banner after the column sits in the outer font again (size 5 = 24 px).
  const QString page = U(kComposed).replace(U("<img src=banner.png>"), U("<img src=banner.png>计数"));
  const Shown s = Probe(page, U("计数"));
  ASSERT_TRUE(s.found);
  EXPECT_FALSE(s.inTable);
  EXPECT_EQ(s.pixels, 24);
  EXPECT_EQ(s.anchor, QStringLiteral("http://counter.invalid/c"));
}

struct ColumnCase {
  const char* name;
  const char* page;
  double width;   // the text column's width; 0: not looked at
  double centre;  // where its middle is; 0: not looked at
  double left;    // where it starts; 0: not looked at
};

class NormaliserColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(NormaliserColumn, ColumnHasItsWidthAndPlace) {
  const ColumnCase& c = GetParam();
  const Shown s = Probe(U(c.page), U("列文"));
  ASSERT_TRUE(s.found);
  EXPECT_TRUE(s.inTable);
  if (c.width > 0) {
    EXPECT_NEAR(s.block.width(), c.width, 1.0);
  }
  if (c.centre > 0) {
    EXPECT_NEAR(s.block.center().x(), c.centre, 1.5);
  }
  if (c.left > 0) {
    EXPECT_NEAR(s.block.left(), c.left, 1.5);
  }
  EXPECT_EQ(s.align, Qt::AlignLeft);  // the text inside is left-aligned
}

// A view 900 wide: the body runs from 8 to 892, its middle is 450; a column
// starts after the table's spacing (2) and the cell's padding (1).
INSTANTIATE_TEST_SUITE_P(
    Pages, NormaliserColumn,
    ::testing::Values(
        ColumnCase{"CenterTableWidth", "<center><table><td width=600>列文", 600, 450, 0},
        ColumnCase{"ComposedColumnWithFonts",
                   "<htm><body><font color=#802000 Size=5><center><table><td width=420><br>"
                   "<font color=#802000 Size=5>列文</td></table><hr></font><body></htm>",
                   420, 450, 0},
        ColumnCase{"LeftAlignedColumn", "<table><td width=500>列文</td></table>", 500, 0, 11},
        ColumnCase{"TableAlignCenter", "<table align=center><td width=300>列文", 300, 450, 0},
        ColumnCase{"DivAlignCenter", "<div align=center><table><td width=400>列文</table></div>", 400, 450, 0},
        ColumnCase{"UpperCaseColumn", "<CENTER><TABLE><TD WIDTH=\"640\">列文</TD></TABLE></CENTER>", 640, 450, 0},
        ColumnCase{"ColumnInsideACell", "<table width=800><td><center><table><td width=200>列文</table></table>", 200,
                   0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// "<center>" alone (a width that was not a number): the text itself is centred.
TEST(Normaliser, CenterWithoutTableCentresTheText) {
  const Shown s = Probe(U("<center><br>居中</td></table><hr>"), U("居中"));
  ASSERT_TRUE(s.found);
  EXPECT_FALSE(s.inTable);
  EXPECT_EQ(s.align, Qt::AlignHCenter);
}

// The number of lines and the height of a page laid out at 900 pixels.
struct Layout {
  int lines = 0;
  double height = 0;
  QString text;
};

Layout LayOut(const QString& page, int zoom = kNormalZoom) {
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setHtml(NormalisePageForDisplay(page, zoom));
  doc.setTextWidth(900);
  Layout l;
  l.height = doc.size().height();  // lays the page out
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) l.lines += b.layout()->lineCount();
  l.text = doc.toPlainText();
  return l;
}

struct LinesCase {
  const char* name;
  const char* page;
  const char* samePage;  // a page that a browser lays out the same
};

class NormaliserLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(NormaliserLines, LaysOutLikeItsEquivalent) {
  const LinesCase& c = GetParam();
  const Layout a = LayOut(U(c.page));
  const Layout b = LayOut(U(c.samePage));
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_DOUBLE_EQ(a.height, b.height);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NormaliserLines,
    ::testing::Values(
        // A break that ends a block adds no line of its own.
        LinesCase{"TrailingBreakAddsNoLine", "<table><td>一行<br></td></table>", "<table><td>一行</td></table>"},
        LinesCase{"TwoBreaksAreOneBlankLine", "<table><td>甲<br><br></td></table>",
                  "<table><td>甲<br>&nbsp;</td></table>"},
        LinesCase{"BreakAloneIsOneBlankLine", "<table><td><br></td></table>", "<table><td>&nbsp;</td></table>"},
        LinesCase{"MissingClosingTagsAtTheEnd", "<center><table><td width=600>甲<br>乙",
                  "<center><table><td width=600>甲<br>乙</td></table></center>"},
        LinesCase{"HtmAndSecondBodyShowNothing", "<htm><body>甲</font><body></htm>", "甲"},
        LinesCase{"BaseTargetShowsNothing", "<base target=_Blank>甲", "甲"},
        LinesCase{"ScriptStyleAndCommentsAreDropped",
                  "<script>document.write('x')</script><style>p{}</style><!-- note -->甲<title>题</title>", "甲"},
        LinesCase{"SelfClosingAndEndBreaks", "甲<br/>乙<br />丙</br>丁", "甲<br>乙<br>丙<br>丁"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Normaliser, BreakBeforeTextIsABlankLine) {
  EXPECT_EQ(LayOut(U("<table><td><br>甲</td></table>")).height,
            LayOut(U("<table><td>&nbsp;<br>甲</td></table>")).height);
  EXPECT_GT(LayOut(U("<table><td><br>甲</td></table>")).height, LayOut(U("<table><td>甲</td></table>")).height);
}

// Where `text` starts on its line, in a page laid out 900 pixels wide.
double TextX(const QString& page, const QString& text) {
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setHtml(NormalisePageForDisplay(page));
  doc.setTextWidth(900);
  (void)doc.size();  // lays the page out
  const QTextCursor c = doc.find(text);
  if (c.isNull()) return -1;
  const int inBlock = c.selectionStart() - c.block().position();
  return c.block().layout()->lineForTextPosition(inBlock).cursorToX(inBlock);
}

TEST(Normaliser, IdeographicSpacesIndentTheParagraph) {
  // Two ideographic spaces of a 16-pixel font: 32 pixels.
  const double plain = TextX(U("<table><td width=600>正文</td></table>"), U("正文"));
  const double indented = TextX(U("<table><td width=600>　　正文<br>　　次段</td></table>"), U("正文"));
  ASSERT_GE(plain, 0);
  EXPECT_NEAR(indented - plain, 32, 1);
  EXPECT_NEAR(TextX(U("<table><td width=600>　　正文<br>　　次段</td></table>"), U("次段")) - plain, 32, 1);
}

TEST(Normaliser, BaseHrefResolvesLinksAndPictures) {
  const QString page =
      U("<base href=\"http://host.invalid/book/\" target=_Blank><a href=\"2.htm\">下一章</a>"
        "<img src=\"pic/a.png\">");
  EXPECT_EQ(Probe(page, U("下一章")).anchor, QStringLiteral("http://host.invalid/book/2.htm"));
  EXPECT_TRUE(NormalisePageForDisplay(page).contains(QStringLiteral("src=\"http://host.invalid/book/pic/a.png\"")));
  // A backslash in an address stands for a slash, as in a browser.
  EXPECT_TRUE(NormalisePageForDisplay(U("<img src=\"pic\\a.png\">")).contains(QStringLiteral("src=\"pic/a.png\"")));
  // Without a base address the link is left as written, for the view to resolve.
  EXPECT_EQ(Probe(U("<base target=_Blank><a href=\"2.htm\">下一章</a>"), U("下一章")).anchor, QStringLiteral("2.htm"));
}

TEST(Normaliser, RuleIsAGreyLineAcrossTheBody) {
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setHtml(NormalisePageForDisplay(U("甲<hr>乙")));
  doc.setTextWidth(900);
  std::vector<QString> lines;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const QBrush bg = b.blockFormat().background();
    if (bg.style() == Qt::NoBrush) continue;
    lines.push_back(bg.color().name());
    EXPECT_NEAR(doc.documentLayout()->blockBoundingRect(b).width(), 884, 1.0);
  }
  EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("#9a9a9a"), QStringLiteral("#eeeeee")}));
}

TEST(Normaliser, BackgroundColourOfTheBody) {
  QTextDocument doc;
  doc.setHtml(NormalisePageForDisplay(U("<body bgcolor=#F3E9C6>甲<body bgcolor=#000000>")));
  EXPECT_EQ(doc.rootFrame()->frameFormat().background().color().name(), QStringLiteral("#f3e9c6"));
  doc.setHtml(NormalisePageForDisplay(QString()));
  EXPECT_EQ(doc.rootFrame()->frameFormat().background().color().name(), QStringLiteral("#ffffff"));
  EXPECT_TRUE(doc.toPlainText().trimmed().isEmpty());
}

// Pages no site should send: each still shows its text (or, where a browser
// shows nothing, nothing) and nothing breaks.
struct HostileCase {
  const char* name;
  std::string page;
  const char* text;  // expected on the page; "" when it must show nothing
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class NormaliserHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(NormaliserHostile, ShowsWhatABrowserShows) {
  const HostileCase& c = GetParam();
  const QString html = NormalisePageForDisplay(QString::fromStdString(c.page));
  QTextDocument doc;
  doc.setHtml(html);
  doc.setTextWidth(900);
  (void)doc.size();  // lays it out
  if (*c.text) {
    EXPECT_TRUE(doc.toPlainText().contains(U(c.text))) << doc.toPlainText().toStdString();
  } else {
    EXPECT_TRUE(doc.toPlainText().trimmed().isEmpty()) << doc.toPlainText().toStdString();
  }
  // What is written out is balanced: every table that opens closes.
  EXPECT_EQ(html.count(QStringLiteral("<table")), html.count(QStringLiteral("</table>")));
  EXPECT_EQ(html.count(QStringLiteral("<td")), html.count(QStringLiteral("</td>")));
  EXPECT_EQ(html.count(QStringLiteral("<p ")), html.count(QStringLiteral("</p>")));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NormaliserHostile,
    ::testing::Values(
        HostileCase{"LessThanAtTheEnd", "文字<", "文字<"},
        HostileCase{"LessThanInText", "1 < 2 and a<3", "1 < 2 and a<3"},
        HostileCase{"TagCutOffAtTheEnd", "文字<font color=", "文字"},
        HostileCase{"UnclosedQuote", "文字<a href=\"http://x", "文字"},
        HostileCase{"CellTagsWithoutTable", "</td></tr></table><td>格<tr>行", "格"},
        HostileCase{"TextBetweenCells", "<table>表外<tr><td>格</td></tr></table>", "表外"},
        HostileCase{"DeeplyNestedTables", Repeat("<table><td>", 100) + "深" + Repeat("</td></table>", 3), "深"},
        HostileCase{"ManyOpenFonts", Repeat("<font color=red size=7>", 5000) + "字", "字"},
        HostileCase{"ManyEndTagsDeepDown",
                    Repeat("<i>", 20000) + Repeat("<font color=red>", 20000) + Repeat("</i>", 20000) + "字", "字"},
        HostileCase{"HeadingInHeading", "<h1>甲<h2>乙</h1>丙", "丙"},
        HostileCase{"UnclosedComment", "甲<!-- 注释", "甲"}, HostileCase{"CommentOnly", "<!-- 注释 -->", ""},
        HostileCase{"UnclosedScript", "<script>document.write('乙')", ""},
        HostileCase{"EndTagsOnly", "</font></h1></p></center></a></b>", ""},
        HostileCase{"ParagraphAroundTable", "<p><table><td>格</p>后</td></table>", "后"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ZoomCase {
  int level;
  int textPixels;   // of <font size=3>
  int titlePixels;  // of its h1
};

class NormaliserZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(NormaliserZoom, LevelScalesTheText) {
  const ZoomCase& c = GetParam();
  const QString page = U("<font size=3><h1>标题</h1>正文</font>");
  EXPECT_EQ(Probe(page, U("正文"), c.level).pixels, c.textPixels);
  EXPECT_EQ(Probe(page, U("标题"), c.level).pixels, c.titlePixels);
}

INSTANTIATE_TEST_SUITE_P(Levels, NormaliserZoom,
                         ::testing::Values(ZoomCase{0, 12, 24}, ZoomCase{1, 14, 28}, ZoomCase{2, 16, 32},
                                           ZoomCase{3, 20, 40}, ZoomCase{4, 24, 48}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.level); });

// ---------------------------------------------------------------------------
// The view

// A reader's AppDir with the composed page copied to tmp\tmp.htm and the banner beside it.
class PageViewTest : public ::testing::Test {
 protected:
  std::string Compose(const char* fixture) {
    const fs::path tmp = dir_.path() / "tmp";
    fs::create_directories(tmp);
    fs::copy_file(kFixtures / fixture, tmp / "tmp.htm", fs::copy_options::overwrite_existing);
    fs::copy_file(kFixtures / "banner.png", tmp / "banner.png", fs::copy_options::overwrite_existing);
    return dir_.gbk() + "tmp\\tmp.htm";
  }
  std::string WritePage(const std::string& name, const std::string& utf8Html) {
    test::WriteFile(dir_.path() / "tmp" / name, Gbk(utf8Html));
    return dir_.gbk() + "tmp\\" + name;
  }
  test::TempDir dir_;
};

// Pixels of an image within `tolerance` of `colour`.
int CountColour(const QImage& image, QColor colour, int tolerance = 8, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++n;
    }
  return n;
}

// The rows that hold a line of `colour` at least `length` pixels long.
std::vector<int> RowsWithLine(const QImage& image, QColor colour, int length) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    int best = 0;
    for (int x = 0; x < image.width(); ++x) {
      run = image.pixelColor(x, y) == colour ? run + 1 : 0;
      best = std::max(best, run);
    }
    if (best >= length) rows.push_back(y);
  }
  return rows;
}

// The columns and rows where a colour occurs.
QRect ColourBounds(const QImage& image, QColor colour, int tolerance = 8) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        bounds |= QRect(x, y, 1, 1);
    }
  return bounds;
}

TEST_F(PageViewTest, NavigateLoadsThePageAndTellsWhenComplete) {
  const std::string path = Compose("duowan_page.htm");
  TPageView view;
  EXPECT_FALSE(view.HasDocument());
  EXPECT_EQ(view.ReadyState(), 0);
  QSignalSpy loaded(&view, &TPageView::loaded);
  int stateWhenLoaded = -1;
  QObject::connect(&view, &TPageView::loaded, [&] { stateWhenLoaded = view.ReadyState(); });
  view.Navigate(path);
  EXPECT_EQ(stateWhenLoaded, 4);
  EXPECT_EQ(view.ReadyState(), 4);
  EXPECT_TRUE(view.HasDocument());
  EXPECT_FALSE(view.LoadFailed());
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(view.Address(), path);
  EXPECT_TRUE(view.toPlainText().contains(U("第一章 山雨欲来")));
}

TEST_F(PageViewTest, AboutBlankIsAnEmptyWhitePage) {
  TPageView view;
  view.resize(300, 200);
  view.Navigate(Compose("duowan_page.htm"));
  QSignalSpy loaded(&view, &TPageView::loaded);
  view.Navigate("about:blank");
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(view.ReadyState(), 4);
  EXPECT_TRUE(view.HasDocument());
  EXPECT_TRUE(view.toPlainText().trimmed().isEmpty());
  const QImage shot = view.Snapshot();
  EXPECT_EQ(CountColour(shot, Qt::white, 0), shot.width() * shot.height());
}

TEST_F(PageViewTest, MissingFileShowsTheEmptyPage) {
  TPageView view;
  QSignalSpy loaded(&view, &TPageView::loaded);
  view.Navigate(dir_.gbk() + "tmp\\missing.htm");
  EXPECT_TRUE(view.LoadFailed());
  EXPECT_EQ(view.ReadyState(), 4);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_TRUE(view.toPlainText().trimmed().isEmpty());
}

TEST_F(PageViewTest, PageFileIsOnlyRead) {
  const std::string path = Compose("duowan_page.htm");
  const fs::path real = RealPath(path);
  const std::string before = test::ReadFile(real);
  const auto stamp = fs::last_write_time(real);
  {
    TPageView view;
    view.resize(600, 400);
    view.Navigate(path);
    ASSERT_TRUE(view.SetZoom(4));
    (void)view.Snapshot();  // only the painting matters here
    (void)TPageView::RenderFile(path, QSize(600, 400));
  }
  EXPECT_EQ(test::ReadFile(real), before);
  EXPECT_EQ(fs::last_write_time(real), stamp);
  EXPECT_EQ(test::FilesBelow(dir_.path()), (std::vector<std::string>{"tmp/banner.png", "tmp/tmp.htm"}));
}

TEST_F(PageViewTest, GbkPathWithChineseFolder) {
  const fs::path folder = dir_.path() / fs::u8path(u8"小说");
  fs::create_directories(folder);
  fs::copy_file(kFixtures / "plain_page.htm", folder / "tmp.htm");
  TPageView view;
  view.Navigate(dir_.gbk() + Gbk("小说") + "\\tmp.htm");
  EXPECT_FALSE(view.LoadFailed());
  EXPECT_TRUE(view.toPlainText().contains(U("第三章")));
}

TEST_F(PageViewTest, ZoomOutOfRangeIsRefused) {
  TPageView view;
  EXPECT_EQ(view.Zoom(), kNormalZoom);
  EXPECT_FALSE(view.SetZoom(5));
  EXPECT_FALSE(view.SetZoom(-1));
  EXPECT_EQ(view.Zoom(), kNormalZoom);
  EXPECT_TRUE(view.SetZoom(0));
  EXPECT_EQ(view.Zoom(), 0);
}

TEST_F(PageViewTest, ZoomChangesTheTextHeightAndStaysForLaterPages) {
  const std::string longPage = Compose("long_page.htm");
  TPageView view;
  view.resize(600, 400);
  view.show();
  view.Navigate(longPage);
  std::vector<int> heights;
  for (int level = kMinZoom; level <= kMaxZoom; ++level) {
    ASSERT_TRUE(view.SetZoom(level));
    heights.push_back(view.Measures().scrollHeight);
  }
  for (size_t i = 1; i < heights.size(); ++i) EXPECT_GT(heights[i], heights[i - 1]) << "level " << i;
  // The level holds for the next page: the text of size 3 shows at 16 x 1.5 pixels.
  const std::string other = WritePage("other.htm", "<font size=3>下一页</font>");
  view.Navigate(other);
  EXPECT_EQ(view.Zoom(), kMaxZoom);
  QTextCursor c = view.document()->find(U("下一页"));
  ASSERT_FALSE(c.isNull());
  EXPECT_EQ(c.charFormat().font().pixelSize(), 24);
}

TEST_F(PageViewTest, ZoomKeepsTheReadingPosition) {
  TPageView view;
  view.resize(600, 400);
  view.show();
  view.Navigate(Compose("long_page.htm"));
  const auto m = view.Measures();
  view.ScrollBy(0, (m.scrollHeight - m.offsetHeight) / 2);
  ASSERT_TRUE(view.SetZoom(4));
  const auto z = view.Measures();
  EXPECT_NEAR(static_cast<double>(z.scrollTop) / (z.scrollHeight - z.offsetHeight), 0.5, 0.02);
}

TEST_F(PageViewTest, MeasuresAndScrollByOnALongPage) {
  TPageView view;
  view.resize(500, 300);
  view.show();
  view.Navigate(Compose("long_page.htm"));
  auto m = view.Measures();
  EXPECT_EQ(m.offsetHeight, view.viewport()->height());
  EXPECT_EQ(m.scrollTop, 0);
  EXPECT_GT(m.scrollHeight, 4 * m.offsetHeight);
  view.ScrollBy(0, 50);
  EXPECT_EQ(view.Measures().scrollTop, 50);
  view.ScrollBy(0, -20);
  EXPECT_EQ(view.Measures().scrollTop, 30);
  view.ScrollBy(0, -100);
  EXPECT_EQ(view.Measures().scrollTop, 0);
  // At the bottom the whole height is the visible height plus the scrolled distance.
  view.ScrollBy(0, 1000000);
  m = view.Measures();
  EXPECT_EQ(m.scrollHeight, m.offsetHeight + m.scrollTop);
  // A new page starts at its top.
  view.Navigate(Compose("long_page.htm"));
  EXPECT_EQ(view.Measures().scrollTop, 0);
}

TEST_F(PageViewTest, ShortPageIsNoHigherThanTheView) {
  TPageView view;
  view.resize(900, 700);
  view.show();
  view.Navigate(Compose("feiku_page.htm"));
  const auto m = view.Measures();
  EXPECT_EQ(m.scrollHeight, m.offsetHeight);
  view.ScrollBy(0, 3);
  EXPECT_EQ(view.Measures().scrollTop, 0);
}

TEST_F(PageViewTest, ActivateGivesTheKeysToThePage) {
  QWidget window;
  window.resize(500, 320);
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  auto* view = new TPageView(&window);
  view->setGeometry(0, 20, 500, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  view->Navigate(Compose("long_page.htm"));
  view->Activate();
  EXPECT_EQ(QApplication::focusWidget(), view);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
  const int afterPage = view->Measures().scrollTop;
  EXPECT_GT(afterPage, 100);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_GT(view->Measures().scrollTop, afterPage);
}

TEST_F(PageViewTest, SnapshotIsTheVisiblePage) {
  TPageView view;
  view.resize(640, 480);
  view.Navigate(Compose("duowan_page.htm"));
  const QImage shot = view.Snapshot();
  ASSERT_EQ(shot.size(), QSize(640, 480));
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0xF3, 0xE9, 0xC6));
  EXPECT_EQ(shot.pixelColor(0, 479), QColor(0xF3, 0xE9, 0xC6));
  EXPECT_GT(CountColour(shot, QColor(0x80, 0x20, 0x00)), 500);
  // Scrolled, the picture shows the part in view.
  view.ScrollBy(0, 60);
  const QImage scrolled = view.Snapshot();
  EXPECT_LT(ColourBounds(scrolled, QColor(0x80, 0x20, 0x00)).top(), ColourBounds(shot, QColor(0x80, 0x20, 0x00)).top());
}

// The fixture pages, painted off-screen: background, text colour, the column's
// place and the rule. With QB_PAGE_VIEW_SHOTS=DIR the pictures are also written
// there, to be compared by eye with a browser's.
struct LookCase {
  const char* fixture;
  QRgb background;
  QRgb text;
  int columnLeft;   // where the text column starts (900 pixels wide)
  int columnRight;  // and ends
};

class PageViewLook : public PageViewTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(PageViewLook, RenderFileShowsThePageAsABrowserDoes) {
  const LookCase& c = GetParam();
  const std::string path = Compose(c.fixture);
  const QImage image = TPageView::RenderFile(path, QSize(900, 700));
  if (const char* dir = std::getenv("QB_PAGE_VIEW_SHOTS"))
    image.save(QString::fromUtf8(dir) + u'/' + QString::fromLatin1(c.fixture).replace(".htm", ".png"));
  ASSERT_EQ(image.size(), QSize(900, 700));
  const QColor background = QColor::fromRgb(c.background);
  EXPECT_EQ(image.pixelColor(0, 0), background);
  EXPECT_EQ(image.pixelColor(899, 699), background);
  const QRect text = ColourBounds(image, QColor::fromRgb(c.text));
  ASSERT_FALSE(text.isNull());
  EXPECT_GE(text.left(), c.columnLeft);
  EXPECT_LE(text.right(), c.columnRight);
  EXPECT_GT(text.right(), c.columnRight - 60);  // the lines fill the column
  // The rule: one grey line across the body (8 to 892), below the text.
  const std::vector<int> rule = RowsWithLine(image, QColor(0x9a, 0x9a, 0x9a), 884);
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_GT(rule[0], text.bottom());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PageViewLook,
                         ::testing::Values(LookCase{"duowan_page.htm", 0xF3E9C6, 0x802000, 150, 750},
                                           LookCase{"feiku_page.htm", 0xE4EEF8, 0x1030A0, 240, 660},
                                           LookCase{"plain_page.htm", 0xFFFFFF, 0x000000, 11, 511}),
                         [](const auto& info) {
                           std::string name = info.param.fixture;
                           return name.substr(0, name.find('.'));
                         });

TEST_F(PageViewTest, LocalPictureBesideThePageShows) {
  // banner.png: a yellow band of 8 rows across 240 columns, 24 of them under a red square.
  const QImage image = TPageView::RenderFile(Compose("duowan_page.htm"), QSize(900, 700));
  EXPECT_EQ(CountColour(image, QColor(250, 210, 40), 0), 8 * (240 - 24));
  const QRect banner = ColourBounds(image, QColor(20, 40, 120), 0);
  EXPECT_EQ(banner.width(), 240);
  EXPECT_EQ(banner.center().x(), 449);  // centred: the page's <center> is still open
}

TEST_F(PageViewTest, RenderFileUsesTheTextSizeAskedFor) {
  const std::string path = Compose("duowan_page.htm");
  const QRect normal = ColourBounds(TPageView::RenderFile(path, QSize(900, 700)), QColor(0x80, 0x20, 0x00));
  const QRect small = ColourBounds(TPageView::RenderFile(path, QSize(900, 700), 0), QColor(0x80, 0x20, 0x00));
  EXPECT_LT(small.height(), normal.height());
  EXPECT_EQ(TPageView::RenderFile(path, QSize(320, 200)).size(), QSize(320, 200));
}

TEST_F(PageViewTest, ClickOnALinkOpensTheBrowserAndStaysOnThePage) {
  std::vector<std::string> opened;
  SetBrowserOpenerForTests([&](const std::string& address) {
    opened.push_back(address);
    return true;
  });
  struct RestoreOpener {
    ~RestoreOpener() { SetBrowserOpenerForTests(nullptr); }
  } restore;
  const std::string path = WritePage("tmp.htm",
                                     "<base target=_Blank><body><center><table><td width=400><br>"
                                     "<a href=\"http://forum.invalid/bbs?id=7\">到论坛看看</a><br>"
                                     "<a href=\"next.htm\">下一章</a></td></table>");
  TPageView view;
  view.resize(600, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.Navigate(path);
  const QString before = view.toPlainText();
  QSignalSpy loaded(&view, &TPageView::loaded);
  for (const char* text : {"到论坛看看", "下一章"}) {
    QTextCursor c = view.document()->find(U(text));
    ASSERT_FALSE(c.isNull());
    c.setPosition(c.selectionStart() + 1);
    const QPoint at = view.cursorRect(c).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
  }
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "http://forum.invalid/bbs?id=7");
  EXPECT_EQ(QUrl::fromEncoded(QByteArray::fromStdString(opened[1])),
            QUrl::fromLocalFile(QString::fromStdString((dir_.path() / "tmp" / "next.htm").string())));
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_EQ(view.Address(), path);
  EXPECT_EQ(view.toPlainText(), before);
}

// Remote pictures come from the loopback server while the page is already shown.
class PageViewRemoteTest : public PageViewTest {
 protected:
  test::LoopbackServer server_{{{"/pages", "pages"}}};
};

TEST_F(PageViewRemoteTest, RemotePictureArrivesWithoutBlocking) {
  const std::string red = server_.Url("/pages/red.png");
  const std::string path = WritePage("tmp.htm", "<body bgcolor=#FFFFFF>甲<br><img src=\"" + server_.Url("/hang") +
                                                    "\"><img src=\"" + red + "\"><br>乙");
  TPageView view;
  view.resize(400, 300);
  QElapsedTimer clock;
  clock.start();
  view.Navigate(path);
  EXPECT_LT(clock.elapsed(), 1000);  // the stalled picture does not hold the page back
  EXPECT_EQ(view.ReadyState(), 4);
  EXPECT_EQ(view.PendingImages(), 2);
  EXPECT_EQ(CountColour(view.Snapshot(), Qt::red, 0), 0);
  QSignalSpy finished(&view, &TPageView::imageFinished);
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(finished.at(0).at(0).toUrl(), QUrl(QString::fromStdString(red)));
  EXPECT_TRUE(finished.at(0).at(1).toBool());
  EXPECT_EQ(CountColour(view.Snapshot(), Qt::red, 0), 60 * 30);
  EXPECT_EQ(view.PendingImages(), 1);  // the stalled one
  view.Stop();
  EXPECT_EQ(view.PendingImages(), 0);
}

TEST_F(PageViewRemoteTest, FailedPictureShowsNothing) {
  const std::string path =
      WritePage("tmp.htm", "<body bgcolor=#336699><center><img src=\"" + server_.Url("/status/404") + "\"><img src=\"" +
                               server_.Url("/ok") + "\"><img src=missing.png>");
  TPageView view;
  view.resize(300, 200);
  QSignalSpy finished(&view, &TPageView::imageFinished);
  view.Navigate(path);
  while (finished.count() < 2) ASSERT_TRUE(finished.wait(5000));
  EXPECT_FALSE(finished.at(0).at(1).toBool());
  EXPECT_FALSE(finished.at(1).at(1).toBool());
  const QImage shot = view.Snapshot();
  EXPECT_EQ(CountColour(shot, QColor(0x33, 0x66, 0x99), 0), shot.width() * shot.height());
}

TEST_F(PageViewRemoteTest, NextPageDropsThePicturesOfTheLast) {
  const std::string path = WritePage("tmp.htm", "<img src=\"" + server_.Url("/hang") + "\">");
  TPageView view;
  view.Navigate(path);
  EXPECT_EQ(view.PendingImages(), 1);
  QSignalSpy finished(&view, &TPageView::imageFinished);
  view.Navigate("about:blank");
  EXPECT_EQ(view.PendingImages(), 0);
  QTest::qWait(100);
  EXPECT_EQ(finished.count(), 0);
}

TEST_F(PageViewRemoteTest, HiddenRenderingFetchesNothing) {
  const std::string path = WritePage("tmp.htm", "<img src=\"" + server_.Url("/pages/red.png") + "\">");
  server_.ResetCounters();
  const QImage image = TPageView::RenderFile(path, QSize(200, 100));
  EXPECT_EQ(CountColour(image, Qt::red, 0), 0);
  QTest::qWait(100);
  for (const std::string& target : server_.Targets()) EXPECT_NE(target, "/pages/red.png");
}

// A public site's page (local addresses refused): its pictures on this machine
// stay unfetched, by address, by name and behind a redirect; the seam makes
// the "site" server count as public, the "service" server stays local.
TEST_F(PageViewRemoteTest, PublicPageShowsNoPictureFromThisMachine) {
  test::LoopbackServer service{{{"/pages", "pages"}}};
  testing_only::PublicLoopbackPort seam(server_.port());
  const std::string local = service.Url("/pages/red.png");
  const std::string byName = "http://localhost:" + std::to_string(service.port()) + "/pages/red.png";
  const std::string redirected = server_.Url("/goto?to=" + local);
  const std::string path = WritePage("tmp.htm", "<img src=\"" + local + "\"><img src=\"" + byName + "\"><img src=\"" +
                                                    redirected + "\"><img src=\"" + server_.Url("/pages/red.png") + "\">");
  TPageView view;
  view.resize(400, 300);
  view.SetLocalNetworkAllowed(false);
  QSignalSpy finished(&view, &TPageView::imageFinished);
  view.Navigate(path);
  while (finished.count() < 4) ASSERT_TRUE(finished.wait(5000));
  std::map<std::string, bool> shown;
  for (const auto& args : finished) shown[args.at(0).toUrl().toString().toStdString()] = args.at(1).toBool();
  EXPECT_EQ(shown, (std::map<std::string, bool>{
                       {local, false}, {byName, false}, {redirected, false}, {server_.Url("/pages/red.png"), true}}));
  EXPECT_TRUE(service.Targets().empty());
  EXPECT_EQ(CountColour(view.Snapshot(), Qt::red, 0), 60 * 30);

  // A page of a site on this machine shows them.
  TPageView home;
  home.resize(400, 300);
  QSignalSpy homeFinished(&home, &TPageView::imageFinished);
  home.Navigate(WritePage("home.htm", "<img src=\"" + local + "\">"));
  ASSERT_TRUE(homeFinished.wait(5000));
  EXPECT_TRUE(homeFinished.at(0).at(1).toBool());
}

}  // namespace
}  // namespace qb
