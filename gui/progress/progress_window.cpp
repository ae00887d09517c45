#include "gui/progress/progress_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "base/gbk.h"
#include "gui/catalogue/catalogue_window.h"
#include "desktop/dialogs.h"
#include "desktop/list_box.h"
#include "desktop/qtext.h"
#include "gui/reader/reader_window.h"

namespace qb {

TForm4::TForm4(TForm1* form1) : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), form1_(form1) {
  setObjectName("Form4");
  setWindowTitle(QStringLiteral("数据下载中。。。。请勿打扰@_@"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  outer->addWidget(Panel1);
  auto* row = new QHBoxLayout(Panel1);
  Button1 = new QPushButton(QStringLiteral("取消"), Panel1);
  Button1->setObjectName("Button1");
  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setMinimumWidth(320);
  row->addWidget(Button1);
  row->addWidget(ProgressBar1);
  connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
  adjustSize();
}

void TForm4::Button1Click() {
  form1_->StopCurrentWorker();
  form1_->TrayOwner = 1;
  if (Tag == 0) {
    if (form2_) form2_->ClearChapterLists();
    if (form2_) form2_->hide();
    close();
    return;
  }
  form1_->ListBox2->Clear();
  form1_->BookURLList.clear();
  dialogs::Message(this, QStringLiteral("更新已取消，需要重新装载数据！"));
  close();
  form1_->ReloadCurrentSite();
}

void TForm4::closeEvent(QCloseEvent* event) {
  event->accept();
  // Closing through the title bar sends the program into the tray while the work goes on.
  if (event->spontaneous()) form1_->TrayOwner = 4;
  if (form1_->TrayOwner == 1) {
    form1_->show();
  } else if (form1_->TrayOwner == 4) {
    QTimer::singleShot(0, form1_, [f = form1_] { f->HideToTray(); });
  }
}

// Centred on the desktop each time it comes up.
void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TForm4::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  form1_->HandleMinimise(this, 4, event);
}

}  // namespace qb
