#include "gui/reader/reader_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSplitter>

#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "desktop/list_box.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/progress/fetch_workers.h"
#include "gui/progress/progress_window.h"

namespace qb {

TForm2::TForm2(const TForm1& form1) : form1_(form1) {
  setObjectName("Form2");
  setWindowTitle(QStringLiteral("看小说") + QString(6, ' ') + "@_@" + QString(11, ' ') +
                 QStringLiteral("(Quillbay全本小说阅读器 当前版本V1.4.2)") + QString(11, ' '));
  resize(800, 600);
  auto* split = new QSplitter(this);
  ListBox1 = new ListBox(split);
  ListBox1->setObjectName("ListBox1");
  auto* page = new QLabel(split);
  page->setAlignment(Qt::AlignCenter);
  split->addWidget(ListBox1);
  split->addWidget(page);
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
}

void TForm2::SetPeers(TForm4* form4, FetchWorkers* workers) {
  form4_ = form4;
  workers_ = workers;
}

void TForm2::OpenBook(const std::string& address, const std::string& name) {
  emit openingBook();
  hide();
  if (form4_) form4_->ShowFor(ProgressWork::ChapterList);
  ClearChapterLists();
  BookName = name;
  BookAddress = address;
  EnsureFolder(form1_.AppDir + "tmp\\");
  TDownloadBar::Job job;
  job.site = SiteByName(form1_.SiteName);
  job.Mode = job.site ? JobKind::ChapterList : JobKind::Nothing;
  job.ItemAddress = BookAddress;
  job.ItemName = BookName;
  job.Folder = form1_.AppDir;
  job.settings = form1_.settings;
  if (!workers_) return;
  workers_->Start(
      std::move(job), [this](TDownloadBar* w, bool) { FinishChapterList(w); },
      [this](TDownloadBar* w, bool) {
        w->Stop();
        TakeChapterList(w->job().Titles);
        emit chapterListFailed();
      });
}

void TForm2::FinishChapterList(TDownloadBar* worker) {
  worker->Stop();
  TakeChapterList(worker->job().Titles);
  if (worker->job().SelectFirst && ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
  emit chapterListReady();
  if (form4_ && form4_->isVisible()) {
    form4_->close();
    show();
  }
  ShowCurrentChapter();
}

void TForm2::TakeChapterList(ListPair& chapters) {
  ListBox1->SetItems(std::move(chapters.names));
  PageUrlList = std::move(chapters.addresses);
}

void TForm2::ShowCurrentChapter() {
  if (ListBox1->ItemIndex() < 0) {
    if (ListBox1->Count() == 0) return;
    ListBox1->SetItemIndex(0);
  }
  ChapterIndex = ListBox1->ItemIndex();
}

void TForm2::CancelOpening() {
  ClearChapterLists();
  hide();
}

void TForm2::ClearChapterLists() {
  ListBox1->Clear();
  PageUrlList.clear();
}

void TForm2::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) emit minimiseRequested();
}

void TForm2::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}

}  // namespace qb
