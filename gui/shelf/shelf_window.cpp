/*
 * Shows the shelf file as a table and runs two long jobs on it, the check for new chapters and the
 * update of a book's exports. Changes go through UpdateShelf into the file; Reload then reads the
 * file into shelf_, and Show copies the sorted rows into shown_ and the table. The jobs share
 * worker_, stop_ and settings_, and checking_, touched only on the window's thread, keeps them
 * from overlapping. The worker leaves the widgets alone and reports through queued calls. The free
 * functions at the top record a reading and look up an author.
 */
#include "gui/shelf/shelf_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/positions.h"
#include "base/sites.h"
#include "desktop/dialogs.h"
#include "desktop/qtext.h"
#include "export/export_chapter.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "rules/charset.h"
#include "shelf/export_update.h"

namespace qb {

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Shelf texts are GB18030, which holds every GBK text.
QString ShelfQ(const std::string& text) { return QString::fromStdString(rules::Gb18030ToUtf8(text)); }

}  // namespace

// Records the reading under its site and address, with the current time. The result is
// UpdateShelf's error text; a reading that isn't recorded gives an empty string as well, so
// callers can't tell it from a success.
std::string NoteShelfReading(const std::string& setDir, const std::string& site, const std::string& address,
                             const std::string& name, int entry, const Lines& titles, const std::string& author) {
  // A list opened from a saved position runs under LastReadName() or SavedFileName() instead of a
  // book's name, and would put a row with that name on the shelf.
  if (address.empty() || name.empty() || name == LastReadName() || name == SavedFileName() || !SiteByName(site))
    return {};
  ReaderState state;
  state.site = site;
  state.address = address;
  state.name = name;
  state.entry = entry;
  state.titles = titles;
  state.author = author;
  return UpdateShelf(setDir, [&](Shelf& shelf) {
    NoteReading(shelf, state, Now());
    return true;
  });
}

// An unreadable shelf, a missing row and a row without an author all give an empty string. The
// author is returned as a copy because the row lives in the local shelf.
std::string ShelfAuthor(const std::string& setDir, const std::string& site, const std::string& address) {
  std::optional<Shelf> shelf = LoadShelf(setDir);
  if (!shelf) return {};
  const ShelfBook* row = FindBook(*shelf, site, address);
  return row ? row->author : std::string();
}

ShelfWindow::ShelfWindow(QWidget* parent, std::string appDir, std::string setDir,
                         std::function<Settings()> settings)
    : QWidget(parent, Qt::Window),
      appDir_(std::move(appDir)),
      setDir_(std::move(setDir)),
      settingsOf_(std::move(settings)) {
  setObjectName("ShelfWindow");
  setWindowTitle(QStringLiteral("书架"));
  resize(900, 480);
  auto* column = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  order = new QComboBox(this);
  order->setObjectName("ShelfOrder");
  order->addItem(QStringLiteral("按最近阅读排序"));
  order->addItem(QStringLiteral("按最近更新排序"));
  onlyNews = new QCheckBox(QStringLiteral("只看有更新的书"), this);
  onlyNews->setObjectName("ShelfOnlyNews");
  checkButton = new QPushButton(QStringLiteral("检查更新"), this);
  checkButton->setObjectName("ShelfCheck");
  exportButton = new QPushButton(QStringLiteral("更新导出"), this);
  exportButton->setObjectName("ShelfExport");
  removeButton = new QPushButton(QStringLiteral("移出书架"), this);
  removeButton->setObjectName("ShelfRemove");
  bar->addWidget(order);
  bar->addWidget(onlyNews);
  bar->addStretch();
  bar->addWidget(checkButton);
  bar->addWidget(exportButton);
  bar->addWidget(removeButton);
  column->addLayout(bar);
  table = new QTableWidget(this);
  table->setObjectName("ShelfTable");
  table->setColumnCount(9);
  table->setHorizontalHeaderLabels({QStringLiteral("封面"), QStringLiteral("书名"), QStringLiteral("作者"),
                                    QStringLiteral("来源"), QStringLiteral("上次读到"), QStringLiteral("之后"),
                                    QStringLiteral("最新章节"), QStringLiteral("发现于"), QStringLiteral("新章节")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(table);
  progress = new QLabel(this);
  progress->setObjectName("ShelfProgress");
  column->addWidget(progress);

  // Connected only after the items are in: adding the first one changes the current index, which
  // would call Show before the table exists.
  connect(order, &QComboBox::currentIndexChanged, this, [this] { Show(); });
  connect(onlyNews, &QCheckBox::toggled, this, [this] { Show(); });
  connect(checkButton, &QPushButton::clicked, this, [this] { StartCheck(); });
  connect(removeButton, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { UpdateExports(); });
  connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row) {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return;
    const ShelfBook& b = shown_[static_cast<size_t>(row)];
    emit openRequested(b.site, b.address, b.name);
  });
  Reload();
}

ShelfWindow::~ShelfWindow() {
  // The check's client aborts its transfers at the flag; the books in flight end at once.
  stop_.store(true);
  // The thread uses this object, and destroying a joinable std::thread ends the program. Calls it
  // has queued for this window but that haven't run yet are dropped by Qt.
  if (worker_.joinable()) worker_.join();
}

// When the file can't be read, the rows loaded before stay and the reason goes into the progress
// line. Callers with a text of their own for that line must set it after this call.
void ShelfWindow::Reload() {
  std::string error;
  if (std::optional<Shelf> loaded = LoadShelf(setDir_, &error)) {
    shelf_ = std::move(*loaded);
  } else {
    progress->setText(ShelfQ(error));
  }
  Show();
}

void ShelfWindow::Show() {
  const ShelfOrder by = order->currentIndex() == 1 ? ShelfOrder::LastUpdate : ShelfOrder::LastRead;
  shown_.clear();
  // SortedShelf gives pointers; the rows are copied so that shown_ stays valid when Reload
  // replaces shelf_. Table row r is shown_[r], which Selected and the double click depend on.
  for (const ShelfBook* b : SortedShelf(shelf_, by, onlyNews->isChecked())) shown_.push_back(*b);
  table->setRowCount(static_cast<int>(shown_.size()));
  for (int r = 0; r < static_cast<int>(shown_.size()); ++r) {
    const ShelfBook& b = shown_[static_cast<size_t>(r)];
    const QStringList cells = {b.cover.empty() ? QString() : QStringLiteral("有"),
                               ShelfQ(b.name),
                               ShelfQ(b.author),
                               ShelfQ(b.site),
                               ShelfQ(b.readTitle),
                               QString::number(b.Following()),
                               ShelfQ(b.latestTitle),
                               QString::fromStdString(ShelfTimeText(b.foundAt)),
                               b.NewEntries() > 0 ? QString::number(b.NewEntries()) : QString()};
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == 0 && !b.cover.empty()) item->setToolTip(ShelfQ(b.cover));
      // The table owns its items and deletes the one it held in this cell, so refilling leaks
      // nothing.
      table->setItem(r, c, item);
    }
  }
  table->resizeColumnsToContents();
}

// The pointer is good only until the next Show, which refills shown_; copy what is needed beyond
// that.
const ShelfBook* ShelfWindow::Selected() const {
  const int row = table->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size())) return nullptr;
  return &shown_[static_cast<size_t>(row)];
}

// Returns false, starting nothing, when a job is already running or the shelf is empty. After
// true, CheckEnded follows as a queued call and sets the buttons free.
bool ShelfWindow::StartCheck() {
  if (checking_) return false;
  Reload();  // the rows as the file holds them now
  if (shelf_.empty()) return false;
  // Asked for at the start of each job, so changed settings apply to the next one. The worker
  // reads settings_ without a lock; checking_ keeps it from being replaced meanwhile.
  settings_ = settingsOf_();
  checking_ = true;
  checkButton->setEnabled(false);
  exportButton->setEnabled(false);
  progress->setText(QStringLiteral("正在检查更新：0/%1").arg(shelf_.size()));
  // Assigning to a thread that is still joinable would end the program. The stop flag is cleared
  // only after the join, so an earlier worker can't see it reset.
  if (worker_.joinable()) worker_.join();
  stop_.store(false);
  // The worker gets its own copy of the rows, since Reload may replace shelf_ during the check.
  worker_ = std::thread([this, books = shelf_] {
    CheckOptions options;
    options.stop = &stop_;
    options.progress = [this](const CheckProgress& p) {
      const QString name = ShelfQ(p.name);
      // Everything is captured by value because the call runs later, on the window's thread, when
      // p may be gone.
      QMetaObject::invokeMethod(
          this, [this, done = p.done, total = p.total, name] { CheckProgressed(done, total, name); },
          Qt::QueuedConnection);
    };
    std::vector<CheckOutcome> outcomes = CheckShelf(books, settings_, appDir_, options);
    // Calls queued to one object run in the order they were posted, so progress lines posted
    // earlier don't overwrite the closing one.
    QMetaObject::invokeMethod(
        this, [this, outcomes = std::move(outcomes)] { CheckEnded(outcomes); }, Qt::QueuedConnection);
  });
  return true;
}

void ShelfWindow::CheckProgressed(int done, int total, const QString& name) {
  progress->setText(QStringLiteral("正在检查更新：%1/%2 %3").arg(done).arg(total).arg(name));
}

void ShelfWindow::CheckEnded(const std::vector<CheckOutcome>& outcomes) {
  // Posting this call was the worker's last step, so the join is short.
  if (worker_.joinable()) worker_.join();
  checking_ = false;
  checkButton->setEnabled(true);
  exportButton->setEnabled(true);
  // Written into the file as it is now: rows added or read meanwhile by another program stay.
  Shelf after;
  const std::string error = UpdateShelf(setDir_, [&](Shelf& shelf) {
    ApplyCheck(shelf, outcomes, Now());
    // Copied here because the updated shelf is at hand only inside the callback; NewsMessage needs
    // it below.
    after = shelf;
    return true;
  });
  int failed = 0, grown = 0;
  for (const CheckOutcome& o : outcomes) {
    // Each comparison adds 0 or 1. With 12 outcomes, 2 of them News and 1 Failed, the line reads
    // 12 books, 2 with new chapters, 1 not checked.
    failed += o.kind == CheckOutcome::Kind::Failed;
    grown += o.kind == CheckOutcome::Kind::News;
  }
  Reload();
  QString line = QStringLiteral("检查完毕：%1 本书，%2 本有新章节").arg(outcomes.size()).arg(grown);
  if (failed > 0) line += QStringLiteral("，%1 本没有检查到（网站没有回应）").arg(failed);
  if (!error.empty()) line += QStringLiteral("；无法写入书架：") + ShelfQ(error);
  progress->setText(line);
  emit checkFinished(NewsMessage(after));
}

void ShelfWindow::RemoveSelected() {
  const ShelfBook* b = Selected();
  if (!b) return;
  // Copied because b points into shown_, which Reload refills.
  const std::string site = b->site, address = b->address;
  const std::string error = UpdateShelf(setDir_, [&](Shelf& shelf) {
    const auto before = shelf.size();
    std::erase_if(shelf, [&](const ShelfBook& x) { return x.site == site && x.address == address; });
    // Tells UpdateShelf whether anything changed; false when the row had already gone from the
    // file.
    return shelf.size() != before;
  });
  if (!error.empty()) dialogs::Error(this, QStringLiteral("无法写入书架：") + ShelfQ(error));
  Reload();
}

// Fetches the selected book's contents again and brings up to date only those formats that already
// have an export on disk. It borrows the check's flag, thread and buttons, so it does nothing
// while a check runs, nor for a book whose site is unknown.
void ShelfWindow::UpdateExports() {
  const ShelfBook* b = Selected();
  if (!b || checking_) return;
  const Site* site = SiteByName(b->site);
  if (!site) return;
  settings_ = settingsOf_();
  checking_ = true;
  checkButton->setEnabled(false);
  exportButton->setEnabled(false);
  progress->setText(QStringLiteral("正在更新导出：") + ShelfQ(b->name));
  if (worker_.joinable()) worker_.join();
  stop_.store(false);
  worker_ = std::thread([this, site, book = *b] {
    HttpClient listClient(WithFetchLimits(HttpOptions::ChapterList(), settings_));
    listClient.SetStopFlag(&stop_);
    // The chapter list has its own client and its own folder under tmp, apart from the context the
    // exports use further down.
    ClientHarvestContext listCtx(listClient, site, settings_, appDir_ + "tmp\\shelf\\export\\");
    listCtx.SetStopFlag(&stop_);
    ExportRequest request;
    request.bookAddress = book.address;
    request.bookName = book.name;
    ContentsOutcome contents;
    QString report;
    try {
      HarvestChapterList(listCtx, *site, book.address, book.name, request.chapters, contents);
    } catch (const std::exception& e) {
      contents.kind = ContentsOutcome::Kind::NotFetched;
      contents.detail = e.what();
    }
    // Without a chapter list no export is touched.
    if (contents.kind != ContentsOutcome::Kind::Chapters) {
      report = QStringLiteral("目录页下载失败，导出没有改动：") + QString::fromStdString(contents.detail);
    } else {
      request.appearance = LoadAppearance(setDir_, settings_);
      HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
      client.SetWaitStopFlag(&stop_);
      ClientHarvestContext harvest(client, site, settings_, appDir_);
      // Adds one format's result to the report, separated by a comma. HTML with 3 new chapters and
      // TXT with none gives "HTML 新增 3 章，TXT 新增 0 章"; an update that neither finished nor failed
      // also counts as 0.
      const auto said = [&report](const QString& what, const ExportUpdate& u) {
        if (!report.isEmpty()) report += QStringLiteral("，");
        if (u.end == ExportEnd::Failed)
          report += what + QStringLiteral(" 无法写入 ") + ShelfQ(u.error);
        else
          report += what + QStringLiteral(" 新增 %1 章").arg(u.end == ExportEnd::Finished ? u.added : 0);
      };
      const std::string folder = ExportFolder(appDir_, *site, book.name);
      // The path without its extension, shared by the .txt and .epub tests below; the HTML export
      // is a folder, recognised by its index.htm.
      const std::string file = appDir_ + "download\\" + ExportFolderName(book.name);
      if (IsFile(folder + "index.htm")) said(QStringLiteral("HTML"), UpdateHtmlExport(harvest, *site, request, {}, &stop_));
      if (IsFile(file + ".txt"))
        said(QStringLiteral("TXT"), UpdateTextExport(harvest, *site, request, TextExportOptions{}, {}, &stop_));
      // Reported apart from the others: the EPUB is rebuilt as a whole, so there is no count of
      // added chapters to give.
      if (IsFile(file + ".epub")) {
        const ExportUpdate u = UpdateEpubExport(harvest, *site, request, {}, &stop_);
        if (!report.isEmpty()) report += QStringLiteral("，");
        report += u.end == ExportEnd::Finished ? QStringLiteral("EPUB 已重建") : QStringLiteral("EPUB 没有重建");
      }
      // Still empty only if none of the three exports was found, as each one found adds its part.
      if (report.isEmpty()) report = QStringLiteral("这本书还没有导出过");
    }
    // The job's end on the window's thread, reached after a failed fetch too; otherwise checking_
    // would stay set and both buttons greyed.
    QMetaObject::invokeMethod(
        this,
        [this, report] {
          if (worker_.joinable()) worker_.join();
          checking_ = false;
          checkButton->setEnabled(true);
          exportButton->setEnabled(true);
          progress->setText(QStringLiteral("导出更新：") + report);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace qb
