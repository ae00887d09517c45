// A list box over GBK lines: the lines are kept byte for byte (a line is never
// changed by a round trip through Unicode) and shown with a fixed line height,
// so lists of many thousand lines stay fast.
//
// A line with TABs is drawn as fields in aligned columns, each field elided to
// its column; a run of TABs separates two fields. The columns are measured on
// a bounded sample of the lines when the lines change, never on every paint,
// so they stand still whatever a single line holds.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

// The fields a line is drawn in: the texts between runs of TABs (a line
// without a TAB is one field; TABs at either end make no field).
QStringList RowFields(const QString& line);

// Column widths for fields that want `wanted` pixels in `available` pixels:
// every column gets what it wants when all fit (the last one then takes the
// rest); otherwise the widest are cut to one common width so that the whole
// fits, none below `least` (they may then overflow `available`).
std::vector<int> FitColumns(const std::vector<int>& wanted, int available, int least);

class GbkLinesModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const std::vector<std::string>& lines() const { return lines_; }
  void SetLines(std::vector<std::string> lines);
  void Append(std::string line);
  void Remove(int row);
  // How a line is shown (the lines themselves stay as they are); none: as it is.
  void SetShown(std::function<QString(const std::string&)> shown);

 private:
  std::vector<std::string> lines_;
  std::function<QString(const std::string&)> shown_;
};

class ListBox final : public QListView {
  Q_OBJECT
 public:
  explicit ListBox(QWidget* parent = nullptr);

  const std::vector<std::string>& Items() const { return model_->lines(); }
  int Count() const { return static_cast<int>(model_->lines().size()); }
  const std::string& Line(int i) const { return model_->lines().at(static_cast<size_t>(i)); }
  void SetItems(std::vector<std::string> lines);  // clears the selection
  void Clear() { SetItems({}); }
  void Add(std::string line);
  void Delete(int i);

  // The selected line, -1 when none.
  int ItemIndex() const;
  void SetItemIndex(int i);

  // An integer the program keeps with the list (the introduction busy mark).
  int Tag = 0;

  // The list's tooltip (a GBK text), shown over the lines for HintHideMs()
  // (platform/hints.h); an empty hint shows none.
  void SetHint(std::string_view gbk);
  const std::string& Hint() const { return hint_; }
  // A tooltip of its own for the line under the mouse (GBK), when the function
  // gives one; a line drawn shortened shows itself whole, other lines the list's hint.
  void SetRowHint(std::function<std::optional<std::string>(int row)> rowHint) { rowHint_ = std::move(rowHint); }
  // Lines drawn with a mark at their right edge (a red bar), when the function says so.
  void SetRowMark(std::function<bool(int row)> rowMark) {
    rowMark_ = std::move(rowMark);
    viewport()->update();
  }
  bool RowMarked(int row) const { return rowMark_ && rowMark_(row); }
  // Shows every line through `shown` (the reader's script); Items() keep the
  // lines as they are. An empty function shows them as they are.
  void SetShownText(std::function<QString(const std::string&)> shown) { model_->SetShown(std::move(shown)); }

  // The columns of the lines with fields, in viewport pixels from the lines'
  // left edge; empty when no line has two fields.
  struct Column {
    int x = 0;
    int width = 0;
  };
  std::vector<Column> Columns() const;
  // Line i as drawn: one text per field (elided to its column), or the whole
  // line elided to the width; `whole` is false when a text was shortened.
  QStringList DrawnTexts(int i, bool* whole = nullptr) const;

 signals:
  // A mouse click on a line, or a keyboard move that changed the selected line
  // (setting ItemIndex from the program does not count).
  void Clicked();
  void DoubleClicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class RowDelegate;
  // The fields' wanted widths, measured on a sample of the lines; kept until the lines or the font change.
  struct Measure {
    bool valid = false;
    std::vector<int> wanted;  // per column, text and its share of the gaps
    int margins = 0;          // what the style keeps around a cell's text
    int gap = 0;              // between two fields' texts
  };
  // How far a cell's drawing reaches into its neighbours' margins.
  int Overlap() const;
  // The left edge and width of the cell that column c's field is drawn in.
  std::pair<int, int> CellSpan(const std::vector<Column>& columns, size_t c) const;
  const Measure& Measured() const;
  std::vector<Column> ColumnsFor(int width) const;
  int TextMargins() const;

  GbkLinesModel* model_;
  mutable Measure measure_;
  std::string hint_;
  std::function<std::optional<std::string>(int row)> rowHint_;
  std::function<bool(int row)> rowMark_;
};

}  // namespace qb
