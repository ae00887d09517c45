/*
 * Shows a job's progress as a bar and a line of text, and passes cancel, close and minimise on as
 * signals without touching the work itself. NumbersLine composes the line, ShowNumbers keeps it
 * whole in numbers_, and ElideNumbers fits it to the label. Each resize fits it again from the
 * whole line, so a widened window regains what a narrow one cut.
 */
#include "gui/progress/progress_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "desktop/placement.h"
#include "desktop/qtext.h"
#include "harvest/harvest.h"

namespace qb {
namespace {

// ElideNumbers searches for this same text to find where the address starts, so both uses must
// keep sharing it.
const QString kFetching = QStringLiteral("正在下载：");

}  // namespace

// The count always appears; page, page total and address are left out when unset, so page 2 with
// pages 0 reads "第 2 页" alone.
QString NumbersLine(const HarvestStatus& status) {
  QStringList parts;
  if (status.page > 0) {
    parts << (status.pages > 0 ? QStringLiteral("第 %1 页，共 %2 页").arg(status.page).arg(status.pages)
                               : QStringLiteral("第 %1 页").arg(status.page));
  }
  const QString unit = status.items == HarvestStatus::Items::Books ? QStringLiteral("本") : QStringLiteral("章");
  parts << QStringLiteral("已获取 %1 %2").arg(status.count).arg(unit);
  if (!status.url.empty()) parts << kFetching + ToQ(status.url);
  return parts.join(QStringLiteral("\u3000"));
}

ProgressWindow::ProgressWindow() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName("Form4");
  setWindowTitle(QStringLiteral("数据下载中。。。。请勿打扰@_@"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  outer->addWidget(Panel1);
  auto* row = new QGridLayout(Panel1);
  Button1 = new QPushButton(QStringLiteral("取消"), Panel1);
  Button1->setObjectName("Button1");
  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setMinimumWidth(320);
  row->addWidget(Button1, 0, 0);
  row->addWidget(ProgressBar1, 0, 1);
  // Under the bar; a long address never widens the window.
  Numbers = new QLabel(Panel1);
  Numbers->setObjectName("Numbers");
  Numbers->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Numbers->setTextFormat(Qt::PlainText);
  // Holds the row at one text line while the label is still empty.
  Numbers->setMinimumHeight(Numbers->fontMetrics().height());
  row->addWidget(Numbers, 1, 0, 1, 2);
  connect(Button1, &QPushButton::clicked, this, &ProgressWindow::CancelPressed);
  adjustSize();
}

void ProgressWindow::ShowFor(ProgressWork work) {
  Tag = work;
  ShowNumbers({});
  showNormal();
}

void ProgressWindow::ShowNumbers(const QString& numbers) {
  numbers_ = numbers;
  Numbers->setToolTip(numbers_);
  ElideNumbers();
}

// The numbers stay whole; only the address after them gives way, in its middle.
void ProgressWindow::ElideNumbers() {
  const QFontMetrics metrics = Numbers->fontMetrics();
  const int width = Numbers->contentsRect().width();
  const qsizetype at = numbers_.indexOf(kFetching);
  if (at < 0 || metrics.horizontalAdvance(numbers_) <= width) return Numbers->setText(numbers_);
  const QString head = numbers_.left(at + kFetching.size());
  // With a width of 300 and a head of 220 the address gets 80 pixels; a head wider than the label
  // gives 0, not a negative width.
  const int room = std::max(0, width - metrics.horizontalAdvance(head));
  Numbers->setText(head + metrics.elidedText(numbers_.mid(head.size()), Qt::ElideMiddle, room));
}

void ProgressWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ElideNumbers();
}

void ProgressWindow::CancelPressed() { emit cancelClicked(); }

void ProgressWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // An event from the window system is spontaneous, while a close() call in the program is not.
  emit closed(event->spontaneous());
}

// Centred on the desktop each time it comes up.
void ProgressWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Centre(this);
}

void ProgressWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Restoring and maximising change the window state too, hence the second test.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) emit minimiseRequested();
}

}  // namespace qb
