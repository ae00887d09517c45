/*
 * Builds the reader window, a chapter list beside a page area, and ties it to form1_: window state
 * changes are passed on to it, and closing this window shows it again.
 */
#include "reader/reader_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSplitter>

#include "catalogue/catalogue_window.h"
#include "platform/list_box.h"
#include "platform/qtext.h"

namespace qb {

TForm2::TForm2(TForm1* form1, TForm4* form4) : form1_(form1), form4_(form4) {
  setObjectName("Form2");
  setWindowTitle(QStringLiteral("Quillbay 全本小说阅读器"));
  resize(800, 600);
  auto* split = new QSplitter(this);
  ListBox1 = new ListBox(split);
  ListBox1->setObjectName("ListBox1");
  auto* page = new QLabel(split);
  page->setAlignment(Qt::AlignCenter);
  split->addWidget(ListBox1);
  split->addWidget(page);
  // Index 1 is the page, which takes the extra width when the window grows.
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
}

void TForm2::OpenBook(const std::string& address, const std::string& name) {
  // Only the two fields are set here; the list and the page stay as they are.
  BookAddress = address;
  BookName = name;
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
