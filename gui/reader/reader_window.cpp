#include "gui/reader/reader_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSplitter>

#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/progress/fetch_worker.h"
#include "gui/progress/progress_window.h"
#include "desktop/list_box.h"
#include "desktop/qtext.h"

namespace qb {

TForm2::TForm2(TForm1* form1, TForm4* form4) : form1_(form1), form4_(form4) {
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

void TForm2::OpenBook(const std::string& address, const std::string& name) {
  form1_->hide();
  hide();
  form1_->TrayOwner = 4;
  if (form4_) {
    form4_->Tag = 0;
    form4_->showNormal();
  }
  ClearChapterLists();
  BookName = name;
  BookAddress = address;
  EnsureFolder(form1_->AppDir + "tmp\\");
  const Site* site = SiteByName(form1_->SiteName);
  TDownloadBar::Job job;
  job.Mode = site ? site->code : 0;
  job.ItemAddress = BookAddress;
  job.ItemName = BookName;
  job.site = site;
  form1_->StartWorker(std::move(job), [this](TDownloadBar* w, bool) { FinishChapterList(w); });
}

void TForm2::FinishChapterList(TDownloadBar* worker) {
  worker->Stop();
  TakeChapterList(worker->job().Titles);
  if (worker->job().SelectFirst && ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
  if (form4_ && form4_->isVisible()) {
    form1_->TrayOwner = 2;
    form4_->close();
    show();
  } else {
    form1_->TrayOwner = 2;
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

void TForm2::ClearChapterLists() {
  ListBox1->Clear();
  PageUrlList.clear();
}

void TForm2::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  form1_->HandleMinimise(this, 2, event);
}

void TForm2::closeEvent(QCloseEvent* event) {
  event->accept();
  form1_->show();
}

}  // namespace qb
