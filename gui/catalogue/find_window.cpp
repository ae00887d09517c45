/*
 * Sends one query to every source and shows the merged answers as a tree of books with their
 * sources beneath. Search replaces find_ and starts it; each report queues a Refresh on the
 * window's thread, which rebuilds the tree, the status line and the cancel button from a fresh
 * snapshot. Source items carry a source index and an address, and Activated turns them into
 * openRequested through find_, so find_ has to stay alive after a search has ended.
 */
#include "gui/catalogue/find_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/gbk.h"
#include "base/sites.h"
#include "desktop/qtext.h"
#include "net/find_everywhere.h"

namespace qb {

namespace {

QString U(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QString StateText(const FindSource& s) {
  switch (s.state) {
    case FindSource::State::Waiting:
      return U(s.site) + QStringLiteral("：搜索中…");
    case FindSource::State::Answered:
      // arg() binds before +, so it fills only the literal's places and a site name containing
      // "%1" is left alone. With 12 found in 340 ms the text after the name is "：12 本，340 毫秒".
      return U(s.site) + QStringLiteral("：%1 本，%2 毫秒").arg(s.found).arg(static_cast<long>(s.answerMs));
    case FindSource::State::TimedOut:
      return U(s.site) + QStringLiteral("：超时");
    case FindSource::State::Cancelled:
      return U(s.site) + QStringLiteral("：已取消");
    case FindSource::State::Failed:
      break;
  }
  return U(s.site) + QStringLiteral("：失败（") + U(s.error) + QStringLiteral("）");
}

constexpr int kSourceRole = Qt::UserRole + 1;
constexpr int kAddressRole = Qt::UserRole + 2;

}  // namespace

FindWindow::FindWindow(QWidget* parent, Settings settings, std::string appDir)
    : QDialog(parent), settings_(std::move(settings)), appDir_(std::move(appDir)) {
  setObjectName("FindWindow");
  setWindowTitle(QStringLiteral("搜索全部书源"));
  resize(720, 480);
  auto* layout = new QVBoxLayout(this);
  auto* line = new QHBoxLayout;
  words_ = new QLineEdit(this);
  words_->setObjectName("FindWords");
  words_->setPlaceholderText(QStringLiteral("书名或作者"));
  search_ = new QPushButton(QStringLiteral("搜索"), this);
  search_->setObjectName("FindSearch");
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setObjectName("FindCancel");
  cancel_->setEnabled(false);
  line->addWidget(words_, 1);
  line->addWidget(search_);
  line->addWidget(cancel_);
  layout->addLayout(line);
  rows_ = new QTreeWidget(this);
  rows_->setObjectName("FindRows");
  rows_->setColumnCount(4);
  rows_->setHeaderLabels({QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("书源"),
                          QStringLiteral("最新章节")});
  rows_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(rows_, 1);
  states_ = new QLabel(this);
  states_->setObjectName("FindStates");
  states_->setWordWrap(true);
  layout->addWidget(states_);
  connect(search_, &QPushButton::clicked, this, &FindWindow::Search);
  connect(words_, &QLineEdit::returnPressed, this, &FindWindow::Search);
  connect(cancel_, &QPushButton::clicked, this, &FindWindow::Cancel);
  connect(rows_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) { Activated(item); });
}

// Defined here, where FindEverywhere is a complete type: the header only declares it, and
// unique_ptr's deleter needs the full class.
FindWindow::~FindWindow() = default;

bool FindWindow::Searching() const { return find_ && !find_->Snapshot().Done(); }

void FindWindow::Search() {
  const std::string query = words_->text().trimmed().toUtf8().toStdString();
  // Blank input leaves a running search and the old rows as they are.
  if (query.empty()) return;
  find_.reset();  // a search still running is cancelled and waited for
  finishedSent_ = false;
  // With no current item left, Refresh has no old choice to carry into the new results.
  rows_->clear();
  find_ = std::make_unique<FindEverywhere>(settings_, appDir_, query);
  find_->AddEverySite();
  cancel_->setEnabled(true);
  Refresh();
  // The sources answer on their own threads; the window redraws on its own.
  QPointer<FindWindow> self(this);
  // Refresh touches widgets, so the callback only queues it. One queued by an earlier search may
  // run after a new one began; it then just draws the current find_.
  find_->Start([self](int) {
    QMetaObject::invokeMethod(
        self, [self] {
          if (self) self->Refresh();
        },
        Qt::QueuedConnection);
  });
}

void FindWindow::Cancel() {
  if (find_) find_->Cancel();
}

void FindWindow::Refresh() {
  if (!find_) return;
  // Rows, states and Done all come from this one copy, so they agree even while sources go on
  // answering.
  const FindMerge merge = find_->Snapshot();
  const std::vector<FindRow> rows = merge.Rows();
  const auto& sources = merge.Sources();
  // The chosen row stays chosen across the redraw.
  QString chosen;
  // Read before clear() deletes the items. A chosen source counts as its book, so after the redraw
  // the book row is the current one.
  if (QTreeWidgetItem* current = rows_->currentItem())
    chosen = (current->parent() ? current->parent() : current)->data(0, Qt::UserRole).toString();
  rows_->clear();
  for (const FindRow& row : rows) {
    auto* book = new QTreeWidgetItem(rows_);
    book->setText(0, U(row.name));
    book->setText(1, U(row.author));
    book->setText(2, QStringLiteral("%1 个书源").arg(row.sources.size()));
    book->setData(0, Qt::UserRole, U(row.key));
    for (const FindRow::Source& s : row.sources) {
      // The book shows the first non-empty latest chapter in source order: "", "A", "B" gives "A".
      if (!s.latest.empty() && book->text(3).isEmpty()) book->setText(3, U(s.latest));
      auto* source = new QTreeWidgetItem(book);
      source->setText(2, U(sources[static_cast<size_t>(s.source)].site));
      source->setText(3, U(s.latest));
      source->setData(0, kSourceRole, s.source);
      source->setData(0, kAddressRole, U(s.address));
    }
    if (U(row.key) == chosen) rows_->setCurrentItem(book);
  }
  QStringList states;
  for (const FindSource& s : sources) states << StateText(s);
  states_->setText(states.join(QStringLiteral("　")));
  const bool done = merge.Done();
  cancel_->setEnabled(!done);
  if (done && rows.empty()) states_->setText(QStringLiteral("没找到　") + states.join(QStringLiteral("　")));
  // Refresh may run again after the search is done, so the flag limits the signal to one per
  // search. It is set before the emit, so a slot that leads back here does not send it twice.
  if (done && !finishedSent_) {
    finishedSent_ = true;
    emit finished();
  }
}

void FindWindow::Activated(QTreeWidgetItem* item) {
  if (!item || !find_) return;
  QTreeWidgetItem* book = item->parent() ? item->parent() : item;
  QTreeWidgetItem* source = item->parent() ? item : book->child(0);
  if (!source) return;
  const int index = source->data(0, kSourceRole).toInt();
  const std::string address = source->data(0, kAddressRole).toString().toUtf8().toStdString();
  emit openRequested(find_->SiteOf(index).code, Utf8ToGbk(address), Utf8ToGbk(book->text(0).toUtf8().toStdString()),
                     Utf8ToGbk(book->text(1).toUtf8().toStdString()));
}

}  // namespace qb
