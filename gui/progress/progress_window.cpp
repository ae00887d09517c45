#include "gui/progress/progress_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace qb {

TForm4::TForm4() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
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

void TForm4::ShowFor(ProgressWork work) {
  Tag = work;
  showNormal();
}

void TForm4::Button1Click() { emit cancelClicked(); }

void TForm4::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed(event->spontaneous());
}

// Centred on the desktop each time it comes up.
void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TForm4::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) emit minimiseRequested();
}

}  // namespace qb
