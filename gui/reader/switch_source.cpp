/*
 * Drives the dialog that offers other sources for a book. Start launches the search and a timer;
 * from then on Tick, on the window's own thread, polls the search until it is complete, hands its
 * matches to a contents probe and polls that until no candidate is waiting. Each poll replaces
 * shown_ with a snapshot, and table row r stands for shown_[r]. Choose relies on that match when
 * it copies the current row into chosen_ and accepts.
 */
#include "gui/reader/switch_source.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/chapter_audit.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/fetch.h"
#include "net/find_everywhere.h"
#include "net/http_client.h"

namespace qb {

// --- the window ----------------------------------------------------------------

SwitchSourceWindow::SwitchSourceWindow(QWidget* parent, Settings settings, std::string appDir, std::string bookNameGbk,
                                       const Site* currentSite, std::string currentAddressGbk)
    : QDialog(parent),
      settings_(std::move(settings)),
      appDir_(std::move(appDir)),
      bookName_(std::move(bookNameGbk)),
      address_(std::move(currentAddressGbk)),
      site_(currentSite) {
  setObjectName("SwitchSourceWindow");
  setWindowTitle(QStringLiteral("换源 - ") + QString::fromStdString(GbkToUtf8(bookName_)));
  auto* column = new QVBoxLayout(this);
  state_ = new QLabel(QStringLiteral("正在搜索其他书源…"), this);
  state_->setObjectName("SwitchState");
  column->addWidget(state_);
  table_ = new QTableWidget(0, 4, this);
  table_->setObjectName("SwitchSources");
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("书源"), QStringLiteral("章节数"), QStringLiteral("最新章节"), QStringLiteral("地址")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(table_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* choose = buttons->addButton(QStringLiteral("换到此源"), QDialogButtonBox::AcceptRole);
  choose->setObjectName("SwitchChoose");
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("SwitchCancel");
  column->addWidget(buttons);
  connect(choose, &QPushButton::clicked, this, &SwitchSourceWindow::Choose);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The clicked row and column are ignored: the click has already made the row current, and Choose
  // reads the current row.
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { Choose(); });
  timer_ = new QTimer(this);
  timer_->setInterval(50);
  connect(timer_, &QTimer::timeout, this, &SwitchSourceWindow::Tick);
  resize(640, 320);
}

// probe_ is still null when the window closes during the search. Both are told to cancel before
// the members are destroyed, which starts with probe_, whose destructor waits for its threads.
SwitchSourceWindow::~SwitchSourceWindow() {
  if (probe_) probe_->Cancel();
  if (search_) search_->Cancel();
}

// Tick uses search_ without a null check, so the timer may start only once the search exists.
void SwitchSourceWindow::Start() {
  search_ = std::make_unique<FindEverywhere>(settings_, appDir_, GbkToUtf8(bookName_));
  search_->AddEverySite();
  search_->Start();
  timer_->start();
}

void SwitchSourceWindow::Tick() {
  // A null probe_ marks the search phase. Partial merges are dropped, so the table stays empty
  // until the whole search is done; later ticks skip this block.
  if (!probe_) {
    const FindMerge merge = search_->Snapshot();
    if (!merge.Done()) return;
    probe_ = std::make_unique<ContentsProbe>(settings_, appDir_, bookName_);
    probe_->Start(SwitchCandidates(merge, *search_, GbkToUtf8(bookName_), site_, address_));
  }
  shown_ = probe_->Snapshot();
  table_->setRowCount(static_cast<int>(shown_.size()));
  int waiting = 0;
  for (size_t i = 0; i < shown_.size(); ++i) {
    const SwitchCandidate& c = shown_[i];
    const int r = static_cast<int>(i);
    const QString count = c.state == SwitchCandidate::State::Ready
                              ? QString::number(c.contents.names.size())
                              : c.state == SwitchCandidate::State::Failed ? QStringLiteral("失败") : QStringLiteral("…");
    const QString latest = QString::fromStdString(c.state == SwitchCandidate::State::Failed ? c.error : c.latest);
    const QString cells[4] = {QString::fromStdString(GbkToUtf8(c.site->name)), count, latest,
                              QString::fromStdString(GbkToUtf8(c.address))};
    for (int k = 0; k < 4; ++k) {
      // Cells are created once, and then rewritten only when their text differs, because this runs
      // every 50 ms.
      if (!table_->item(r, k)) table_->setItem(r, k, new QTableWidgetItem);
      if (table_->item(r, k)->text() != cells[k]) table_->item(r, k)->setText(cells[k]);
    }
    if (c.state == SwitchCandidate::State::Waiting) ++waiting;
  }
  if (shown_.empty()) {
    state_->setText(QStringLiteral("没有找到这本书的其他书源"));
    timer_->stop();
  } else if (waiting) {
    state_->setText(QStringLiteral("找到 %1 个书源，正在读取目录…").arg(shown_.size()));
  } else {
    state_->setText(QStringLiteral("找到 %1 个书源").arg(shown_.size()));
    timer_->stop();
  }
  // Only while no row is current, so a later tick doesn't undo the user's choice.
  if (table_->currentRow() < 0 && !shown_.empty()) table_->selectRow(0);
}

void SwitchSourceWindow::Choose() {
  const int r = table_->currentRow();
  if (r < 0 || r >= static_cast<int>(shown_.size())) return;
  // shown_ may be one tick old, so a row that isn't ready is refreshed once before giving up. Tick
  // replaces shown_, hence the second range check; if the row still isn't ready, the dialog stays
  // open.
  if (shown_[static_cast<size_t>(r)].state != SwitchCandidate::State::Ready) {
    Tick();
    if (r >= static_cast<int>(shown_.size()) || shown_[static_cast<size_t>(r)].state != SwitchCandidate::State::Ready)
      return;
  }
  chosen_ = shown_[static_cast<size_t>(r)];
  accept();
}

}  // namespace qb
