#include "desktop/list_box.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>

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

}  // namespace

int GbkLinesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant GbkLinesModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return ToQ(lines_[static_cast<size_t>(index.row())]);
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
  setUniformItemSizes(true);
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

bool ListBox::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  if (rowHint_) {
    const QModelIndex row = indexAt(help->pos());
    if (row.isValid()) {
      if (const std::optional<std::string> own = rowHint_(row.row()); own && !own->empty()) {
        QToolTip::showText(help->globalPos(), HintTip(*own), viewport(), {}, HintHideMs());
        event->accept();
        return true;
      }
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
