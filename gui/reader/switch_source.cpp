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

namespace {

// The row key's two halves: normalised name, TAB, normalised author.
std::pair<std::string, std::string> KeyParts(const std::string& key) {
  const size_t tab = key.find('\t');
  if (tab == std::string::npos) return {key, ""};
  return {key.substr(0, tab), key.substr(tab + 1)};
}

std::vector<std::string> Utf8Titles(const Lines& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(GbkToUtf8(n));
  return out;
}

}  // namespace

std::vector<SwitchCandidate> SwitchCandidates(const FindMerge& merge, const FindEverywhere& search,
                                              const std::string& bookName, const Site* currentSite,
                                              const std::string& currentAddress) {
  const std::string name = NormaliseBookKey(bookName);
  const std::vector<FindRow> rows = merge.Rows();
  // The author as the source being read names it, when that source found the book.
  std::string author;
  for (const FindRow& row : rows) {
    const auto [rowName, rowAuthor] = KeyParts(row.key);
    if (rowName != name) continue;
    for (const auto& s : row.sources)
      if (&search.SiteOf(s.source) == currentSite && Utf8ToGbk(s.address) == currentAddress) author = rowAuthor;
  }
  std::vector<SwitchCandidate> out;
  std::set<std::pair<const Site*, std::string>> seen{{currentSite, currentAddress}};
  for (const FindRow& row : rows) {
    const auto [rowName, rowAuthor] = KeyParts(row.key);
    if (rowName != name) continue;
    if (!author.empty() && !rowAuthor.empty() && rowAuthor != author) continue;
    for (const auto& s : row.sources) {
      SwitchCandidate c;
      c.site = &search.SiteOf(s.source);
      c.address = Utf8ToGbk(s.address);
      c.latest = s.latest;
      if (!seen.insert({c.site, c.address}).second) continue;
      out.push_back(std::move(c));
    }
  }
  return out;
}

ContentsProbe::ContentsProbe(Settings settings, std::string appDir, std::string bookName)
    : settings_(std::move(settings)), appDir_(std::move(appDir)), bookName_(std::move(bookName)) {}

ContentsProbe::~ContentsProbe() {
  Cancel();
  Wait();
}

void ContentsProbe::Start(std::vector<SwitchCandidate> candidates, std::function<void(int)> changed) {
  {
    std::lock_guard lock(mutex_);
    candidates_ = std::move(candidates);
  }
  for (size_t i = 0; i < candidates_.size(); ++i) {
    threads_.emplace_back([this, i, changed] {
      const Site* site = nullptr;
      std::string address;
      {
        std::lock_guard lock(mutex_);
        site = candidates_[i].site;
        address = candidates_[i].address;
      }
      ListPair contents;
      ContentsOutcome outcome;
      std::string error;
      try {
        HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
        client.SetStopFlag(&stop_);
        ClientHarvestContext harvest(client, site, settings_, appDir_);
        harvest.SetStopFlag(&stop_);
        HarvestChapterList(harvest, *site, address, bookName_, contents, outcome);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (error.empty() && outcome.kind == ContentsOutcome::Kind::NotFetched)
        error = outcome.detail.empty() ? "目录页下载失败" : outcome.detail;
      if (error.empty() && contents.names.empty()) error = "目录里没有章节";
      if (stop_.load()) error = "已取消";
      {
        std::lock_guard lock(mutex_);
        SwitchCandidate& c = candidates_[i];
        if (error.empty()) {
          c.state = SwitchCandidate::State::Ready;
          c.latest = GbkToUtf8(contents.names.back());
          c.contents = std::move(contents);
        } else {
          c.state = SwitchCandidate::State::Failed;
          c.error = error;
        }
      }
      if (changed) changed(static_cast<int>(i));
    });
  }
}

void ContentsProbe::Cancel() { stop_.store(true); }

void ContentsProbe::Wait() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::vector<SwitchCandidate> ContentsProbe::Snapshot() const {
  std::lock_guard lock(mutex_);
  return candidates_;
}

int SwitchedEntry(const std::vector<std::string>& oldTitles, int oldIndex, const std::vector<std::string>& newTitles) {
  return AlignedIndex(AlignChapters(oldTitles, newTitles), oldIndex, static_cast<int>(newTitles.size()));
}

int ResumedEntry(const std::string& title, int index, const std::vector<std::string>& newTitles) {
  if (newTitles.empty()) return 0;
  if (!title.empty()) {
    const std::vector<int> aligned = AlignChapters({title}, newTitles);
    if (!aligned.empty() && aligned[0] >= 0) return aligned[0];
  }
  return std::clamp(index, 0, static_cast<int>(newTitles.size()) - 1);
}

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
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { Choose(); });
  timer_ = new QTimer(this);
  timer_->setInterval(50);
  connect(timer_, &QTimer::timeout, this, &SwitchSourceWindow::Tick);
  resize(640, 320);
}

SwitchSourceWindow::~SwitchSourceWindow() {
  if (probe_) probe_->Cancel();
  if (search_) search_->Cancel();
}

void SwitchSourceWindow::Start() {
  search_ = std::make_unique<FindEverywhere>(settings_, appDir_, GbkToUtf8(bookName_));
  search_->AddEverySite();
  search_->Start();
  timer_->start();
}

void SwitchSourceWindow::Tick() {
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
  if (table_->currentRow() < 0 && !shown_.empty()) table_->selectRow(0);
}

void SwitchSourceWindow::Choose() {
  const int r = table_->currentRow();
  if (r < 0 || r >= static_cast<int>(shown_.size())) return;
  if (shown_[static_cast<size_t>(r)].state != SwitchCandidate::State::Ready) {
    Tick();
    if (r >= static_cast<int>(shown_.size()) || shown_[static_cast<size_t>(r)].state != SwitchCandidate::State::Ready)
      return;
  }
  chosen_ = shown_[static_cast<size_t>(r)];
  accept();
}

}  // namespace qb
