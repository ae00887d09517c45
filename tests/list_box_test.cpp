// The list box's columns: TAB-separated lines drawn as fields at stable column
// positions, elided to their columns, with the whole line as a tooltip.
#include "desktop/list_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>

#include "base/gbk.h"
#include "desktop/qtext.h"

namespace qb::test {
namespace {

struct FitCase {
  const char* name;
  std::vector<int> wanted;
  int available;
  int least;
  std::vector<int> widths;
};

class FitColumnsTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitColumnsTest, Widths) {
  const FitCase& c = GetParam();
  EXPECT_EQ(FitColumns(c.wanted, c.available, c.least), c.widths);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitColumnsTest,
                         ::testing::Values(FitCase{"AllFitLastTakesTheRest", {100, 50, 80}, 300, 20, {100, 50, 150}},
                                           FitCase{"ExactFit", {100, 50, 80}, 230, 20, {100, 50, 80}},
                                           // 50 stays; the two wider ones are cut to (200 - 50) / 2.
                                           FitCase{"WidestAreCutToOneLevel", {100, 50, 120}, 200, 20, {75, 50, 75}},
                                           FitCase{"NarrowColumnsKeepTheirWidth", {10, 300, 12}, 100, 20, {10, 78, 12}},
                                           FitCase{"NoneBelowTheLeast", {100, 100, 100}, 30, 20, {20, 20, 20}},
                                           FitCase{"NoColumns", {}, 100, 20, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowFieldsTest, RunsOfTabsSeparateFieldsAndEndsMakeNone) {
  EXPECT_EQ(RowFields(QStringLiteral("《书》\t\t\t【作者】\t\t\t\t♂12")),
            (QStringList{QStringLiteral("《书》"), QStringLiteral("【作者】"), QStringLiteral("♂12")}));
  EXPECT_EQ(RowFields(QStringLiteral("5000\t")), QStringList{QStringLiteral("5000")});
  EXPECT_EQ(RowFields(QStringLiteral("没有分隔")), QStringList{QStringLiteral("没有分隔")});
  EXPECT_TRUE(RowFields(QStringLiteral("\t\t")).isEmpty());
}

// A line in the manner of 言情小说吧: fields between runs of TABs.
std::string YanqingLine(const std::string& title, const std::string& author) {
  return Gbk("《" + title + "》\t\t\t【" + author + "】\t\t\t『古代言情』\t\t\t61.4万\t\t\t\t♂40054\t\t\t♀2008-10-18");
}

class ListBoxColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.resize(640, 200);
    list.setStyleSheet(QStringLiteral("QListView { background: white; color: black; }"));
    list.SetItems({YanqingLine("短", "甲"), YanqingLine("一个相当长的书名正好在这里", "乙乙乙"),
                   YanqingLine("中等书名", "丙"), YanqingLine(std::string(40 * 3, 'x'), "丁丁")});
    list.show();
    QCoreApplication::processEvents();
  }
  // The first and last x of dark pixels in the band of `row` between x0 and x1 (-1 when none).
  std::pair<int, int> Ink(const QImage& image, int row, int x0, int x1) const {
    const QRect band = list.visualRect(list.model()->index(row, 0));
    int first = -1, last = -1;
    for (int x = std::max(0, x0); x < std::min(x1, image.width()); ++x)
      for (int y = band.top(); y <= band.bottom(); ++y)
        if (qGray(image.pixel(x, y)) < 128) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return {first, last};
  }

  ListBox list;
};

// Each field is drawn inside its own column and starts at the column's left
// edge, whatever the length of the fields before it.
TEST_F(ListBoxColumnsTest, FieldsAreDrawnAtTheColumnPositions) {
  const std::vector<ListBox::Column> columns = list.Columns();
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(columns.front().x, 0);
  EXPECT_EQ(columns.back().x + columns.back().width, list.viewport()->width());
  const QImage image = list.viewport()->grab().toImage();
  for (size_t c = 0; c < columns.size(); ++c) {
    const int x0 = columns[c].x, x1 = columns[c].x + columns[c].width;
    std::vector<int> starts;
    for (int row = 0; row < list.Count(); ++row) {
      const auto [first, last] = Ink(image, row, x0, x1);
      ASSERT_GE(first, 0) << "column " << c << " row " << row << " is empty";
      EXPECT_LT(first - x0, 12) << "column " << c << " row " << row;
      starts.push_back(first);
    }
    // Aligned: the fields of a column start together (the glyphs' own bearings aside).
    EXPECT_LE(*std::max_element(starts.begin(), starts.end()) - *std::min_element(starts.begin(), starts.end()), 3)
        << "column " << c;
  }
  // Nothing of a field spills over into the next column's margin.
  for (size_t c = 1; c < columns.size(); ++c)
    for (int row = 0; row < list.Count(); ++row) {
      const auto [first, last] = Ink(image, row, columns[c].x - 2, columns[c].x + 2);
      EXPECT_LT(first, 0) << "column " << c << " row " << row << " touches its edge";
    }
}

// A field too long for its column is elided; the line keeps its bytes.
TEST_F(ListBoxColumnsTest, LongFieldsAreElidedAndTheLineStays) {
  bool whole = true;
  const QStringList drawn = list.DrawnTexts(3, &whole);
  ASSERT_EQ(drawn.size(), 6);
  EXPECT_FALSE(whole);
  EXPECT_TRUE(drawn[0].endsWith(QChar(0x2026))) << drawn[0].toStdString();
  EXPECT_EQ(drawn[1].toStdString(), "【丁丁】");
  const QStringList fits = list.DrawnTexts(0, &whole);
  EXPECT_TRUE(whole) << fits.join('|').toStdString();
  EXPECT_EQ(list.Line(3), YanqingLine(std::string(40 * 3, 'x'), "丁丁"));
}

// The columns follow the measured lines, not a single line: one more line
// with a title far longer than any other does not move them.
TEST_F(ListBoxColumnsTest, ColumnsStandStillForOneLongLine) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back(YanqingLine("书名" + std::to_string(i % 97), "作者"));
  list.SetItems(lines);
  const std::vector<ListBox::Column> before = list.Columns();
  lines.insert(lines.begin() + 1, YanqingLine(std::string(200, 'w'), "作者"));
  list.SetItems(lines);
  const std::vector<ListBox::Column> after = list.Columns();
  ASSERT_EQ(before.size(), after.size());
  for (size_t c = 0; c < before.size(); ++c) EXPECT_EQ(before[c].x, after[c].x) << "column " << c;
}

// The tooltip: a line's own hint first, then the whole line when it is drawn
// shortened, else the list's hint.
TEST_F(ListBoxColumnsTest, TooltipShowsOwnHintThenTheWholeLineThenTheListHint) {
  list.resize(260, 200);
  QCoreApplication::processEvents();
  list.SetItems({YanqingLine("一个相当长的书名正好在这里", "乙"), Gbk("短行"), YanqingLine("有简介", "丙")});
  list.SetHint(Gbk("列表的提示"));
  list.SetRowHint([](int row) -> std::optional<std::string> {
    if (row == 2) return Gbk("这本书的简介");
    return std::nullopt;
  });
  auto tip = [&](int row) {
    const QPoint at = list.visualRect(list.model()->index(row, 0)).center();
    QHelpEvent hover(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &hover);
    const std::string text = QToolTip::text().toStdString();
    QToolTip::hideText();
    return text;
  };
  const std::string whole = tip(0);
  EXPECT_NE(whole.find("一个相当长的书名正好在这里"), std::string::npos) << whole;
  EXPECT_NE(whole.find("♀2008-10-18"), std::string::npos) << whole;
  EXPECT_NE(tip(1).find("列表的提示"), std::string::npos);
  EXPECT_NE(tip(2).find("这本书的简介"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
