#include "desktop/list_box.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "desktop/hints.h"
#include "desktop/qtext.h"

namespace qb {
namespace {

// The hint as a tip text, always rich text: for a line without tags Qt would
// guess plain text and show escaped characters ("&amp;") literally. Every line
// end becomes a line break.
QString HintTip(const std::string& gbk) {
  if (gbk.empty()) return {};
  QString text = ToQ(gbk);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// The columns are measured on at most this many lines, spread evenly over the list.
constexpr size_t kSampleLines = 1000;
// Fields after the last column share it.
constexpr int kMostColumns = 12;
// The least space between two fields' texts, in pixels.
constexpr int kLeastGap = 8;
// The narrowest a column is cut to, in average character widths.
constexpr int kLeastColumnChars = 4;
// Between the fields of a row in a tooltip and in the last column.
const QString kFieldGap = QStringLiteral("\u3000");

}  // namespace

QStringList RowFields(const QString& line) { return line.split(QLatin1Char('\t'), Qt::SkipEmptyParts); }

std::vector<int> FitColumns(const std::vector<int>& wanted, int available, int least) {
  std::vector<int> widths = wanted;
  if (widths.empty()) return widths;
  long total = 0;
  for (int w : widths) total += w;
  if (total <= available) {
    widths.back() += available - static_cast<int>(total);
    return widths;
  }
  // Cut the widest columns to a common level: the highest one at which the whole fits.
  std::vector<int> sorted = wanted;
  std::sort(sorted.begin(), sorted.end());
  const int n = static_cast<int>(sorted.size());
  long below = 0;  // the sum of the columns narrower than the level
  int level = least;
  for (int i = 0; i < n; ++i) {
    const int rest = n - i;  // columns at or above sorted[i]
    const long room = available - below;
    if (room < static_cast<long>(sorted[i]) * rest) {
      level = std::max(least, static_cast<int>(room / rest));
      break;
    }
    below += sorted[i];
  }
  long used = 0;
  for (int& w : widths) used += (w = std::min(w, level));
  if (used < available) widths.back() += available - static_cast<int>(used);
  return widths;
}

// Draws a line with fields as cells at the list's columns: the row itself
// (background, selection, hover, focus) once, then each field elided in its
// cell with the row's state, so a skin's colours hold for every cell.
class RowDelegate final : public QStyledItemDelegate {
 public:
  explicit RowDelegate(ListBox* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    PaintRow(painter, option, index);
    if (list_->RowMarked(index.row()))
      painter->fillRect(QRect(option.rect.right() - 3, option.rect.top() + 1, 3, std::max(1, option.rect.height() - 2)),
                        QColor(200, 40, 40));
  }

  void PaintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.textElideMode = Qt::ElideRight;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QStringList fields = RowFields(opt.text);
    const std::vector<ListBox::Column> columns = fields.size() < 2 ? std::vector<ListBox::Column>() : list_->Columns();
    if (columns.size() < 2) {
      opt.text = fields.join(kFieldGap);
      style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
      return;
    }
    QStyleOptionViewItem row = opt;
    row.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &row, painter, widget);
    const int last = static_cast<int>(columns.size()) - 1;
    for (int c = 0; c <= last && c < fields.size(); ++c) {
      QStyleOptionViewItem cell = opt;
      const auto [left, width] = list_->CellSpan(columns, c);
      cell.rect = QRect(opt.rect.left() + left, opt.rect.top(), width, opt.rect.height());
      cell.text = c == last ? fields.mid(c).join(kFieldGap) : fields[c];
      cell.state &= ~QStyle::State_HasFocus;
      style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }
  }

  // Only the height counts: a line longer than the list is elided, never scrolled to.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {1, QStyledItemDelegate::sizeHint(option, index).height()};
  }

 private:
  ListBox* list_;
};

int GbkLinesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant GbkLinesModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const std::string& line = lines_[static_cast<size_t>(index.row())];
  return shown_ ? shown_(line) : ToQ(line);
}

void GbkLinesModel::SetShown(std::function<QString(const std::string&)> shown) {
  shown_ = std::move(shown);
  if (!lines_.empty()) emit dataChanged(index(0), index(static_cast<int>(lines_.size()) - 1));
}

void GbkLinesModel::SetLines(std::vector<std::string> lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

void GbkLinesModel::Append(std::string line) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  lines_.push_back(std::move(line));
  endInsertRows();
}

void GbkLinesModel::Remove(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows({}, row, row);
  lines_.erase(lines_.begin() + row);
  endRemoveRows();
}

ListBox::ListBox(QWidget* parent) : QListView(parent), model_(new GbkLinesModel(this)) {
  setModel(model_);
  setItemDelegate(new RowDelegate(this));
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The columns are measured again after any change of the lines.
  auto remeasure = [this] { measure_.valid = false; };
  connect(model_, &QAbstractItemModel::modelReset, this, remeasure);
  connect(model_, &QAbstractItemModel::rowsInserted, this, remeasure);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, remeasure);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(this, &QListView::clicked, this, [this] { emit Clicked(); });
}

void ListBox::SetItems(std::vector<std::string> lines) { model_->SetLines(std::move(lines)); }

void ListBox::Add(std::string line) { model_->Append(std::move(line)); }

void ListBox::Delete(int i) {
  const bool wasSelected = i >= 0 && i == ItemIndex();
  model_->Remove(i);
  // The view would move the selection to the next line; a deleted selection leaves none.
  if (wasSelected) SetItemIndex(-1);
}

int ListBox::ItemIndex() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !selectionModel()->isSelected(current)) return -1;
  return current.row();
}

void ListBox::SetItemIndex(int i) {
  if (i < 0 || i >= Count()) {
    clearSelection();
    setCurrentIndex({});
    return;
  }
  const QModelIndex index = model_->index(i);
  setCurrentIndex(index);
  selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

void ListBox::SetHint(std::string_view gbk) {
  hint_ = gbk;
  // Also the frame's and scroll bars' tip; the lines' tip is shown in viewportEvent.
  setToolTip(HintTip(hint_));
}

void ListBox::changeEvent(QEvent* event) {
  QListView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) measure_.valid = false;
}

int ListBox::TextMargins() const {
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = QRect(0, 0, 1000, 20);
  opt.features |= QStyleOptionViewItem::HasDisplay;
  opt.text = QStringLiteral("x");
  const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
  // The style keeps a further margin on either side of the text inside that rectangle.
  const int textMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return std::max(0, opt.rect.width() - text.width()) + 2 * textMargin;
}

const ListBox::Measure& ListBox::Measured() const {
  if (measure_.valid) return measure_;
  measure_ = {};
  measure_.valid = true;
  const std::vector<std::string>& lines = Items();
  const size_t n = lines.size();
  const size_t count = std::min(n, kSampleLines);
  const QFontMetrics metrics(font());
  std::vector<std::vector<int>> widths;  // per column, the sampled fields' widths
  for (size_t s = 0; s < count; ++s) {
    const size_t i = n <= kSampleLines ? s : s * n / kSampleLines;
    const QStringList fields = RowFields(ToQ(lines[i]));
    if (fields.size() < 2) continue;
    const int columns = std::min<int>(static_cast<int>(fields.size()), kMostColumns);
    if (static_cast<int>(widths.size()) < columns) widths.resize(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const QString field = c + 1 == kMostColumns ? fields.mid(c).join(kFieldGap) : fields[c];
      widths[static_cast<size_t>(c)].push_back(metrics.horizontalAdvance(field));
    }
  }
  if (widths.size() < 2) return measure_;
  measure_.margins = TextMargins();
  measure_.gap = std::max(kLeastGap, measure_.margins / 2);
  for (std::vector<int>& column : widths) {
    // The widest field, but no more than half again the width most fields keep within:
    // one long title does not push every other column aside.
    std::sort(column.begin(), column.end());
    const int most = column[column.size() * 9 / 10];
    // Two pixels more: eliding measures the text's fractional width, rounded up.
    measure_.wanted.push_back(std::min(column.back(), most + most / 2) + measure_.gap + 2);
  }
  // The outer columns keep the style's margin at the list's edges.
  measure_.wanted.front() += Overlap();
  measure_.wanted.back() += Overlap();
  return measure_;
}

int ListBox::Overlap() const { return (measure_.margins - measure_.gap) / 2; }

std::pair<int, int> ListBox::CellSpan(const std::vector<Column>& columns, size_t c) const {
  // A cell reaches into its neighbours' margins, where they draw no text, so
  // that two fields stand a gap apart instead of two of the style's margins.
  const int e = Overlap();
  const int left = columns[c].x - (c == 0 ? 0 : e);
  const int right = columns[c].x + columns[c].width + (c + 1 == columns.size() ? 0 : e);
  return {left, right - left};
}

std::vector<ListBox::Column> ListBox::ColumnsFor(int width) const {
  const Measure& m = Measured();
  std::vector<Column> columns;
  if (m.wanted.size() < 2) return columns;
  const int least = m.gap + kLeastColumnChars * fontMetrics().averageCharWidth();
  const std::vector<int> widths = FitColumns(m.wanted, width, least);
  int x = 0;
  for (int w : widths) {
    columns.push_back({x, w});
    x += w;
  }
  return columns;
}

std::vector<ListBox::Column> ListBox::Columns() const { return ColumnsFor(viewport()->width()); }

QStringList ListBox::DrawnTexts(int i, bool* whole) const {
  if (whole) *whole = true;
  if (i < 0 || i >= Count()) return {};
  const QStringList fields = RowFields(ToQ(Line(i)));
  const QFontMetrics metrics(font());
  std::vector<Column> columns = fields.size() < 2 ? std::vector<Column>() : Columns();
  if (columns.size() < 2) columns = {{0, viewport()->width()}};
  const int margins = columns.size() < 2 ? TextMargins() : Measured().margins;
  const int last = static_cast<int>(columns.size()) - 1;
  QStringList drawn;
  for (int c = 0; c <= last && c < fields.size(); ++c) {
    const QString text = c == last ? fields.mid(c).join(kFieldGap) : fields[c];
    const int room =
        (columns.size() < 2 ? columns[0].width : CellSpan(columns, static_cast<size_t>(c)).second) - margins;
    const QString elided = metrics.elidedText(text, Qt::ElideRight, room);
    if (whole && elided != text) *whole = false;
    drawn.push_back(elided);
  }
  return drawn;
}

bool ListBox::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex row = indexAt(help->pos());
  auto showTip = [&](const QString& tip) {
    QToolTip::showText(help->globalPos(), tip, viewport(), {}, HintHideMs());
    event->accept();
    return true;
  };
  auto show = [&](const std::string& gbk) { return showTip(HintTip(gbk)); };
  if (row.isValid()) {
    if (rowHint_) {
      if (const std::optional<std::string> own = rowHint_(row.row()); own && !own->empty()) return show(*own);
    }
    bool whole = true;
    DrawnTexts(row.row(), &whole);
    // The whole line, kept on one line as the list would show it with room enough.
    if (!whole) {
      const QString line = RowFields(ToQ(Line(row.row()))).join(kFieldGap);
      return showTip(QStringLiteral("<p style='white-space:pre'>") + line.toHtmlEscaped() + QStringLiteral("</p>"));
    }
  }
  if (hint_.empty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(help->globalPos(), HintTip(hint_), viewport(), {}, HintHideMs());
  }
  event->accept();
  return true;
}

void ListBox::keyPressEvent(QKeyEvent* event) {
  const int before = ItemIndex();
  QListView::keyPressEvent(event);
  // A keyboard move to another line counts as a click on it, as a mouse click does.
  if (const int now = ItemIndex(); now >= 0 && now != before) emit Clicked();
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  emit DoubleClicked();
}

}  // namespace qb
