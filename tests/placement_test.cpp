// Every window and dialog lies inside the screen's available area, and at its
// minimum size no control overlaps another. Run once per screen size and
// scale factor (see screen_main.cpp).
#include "desktop/placement.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <functional>
#include <memory>

#include "catalogue_fixture.h"

namespace qb::test {
namespace {

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}
std::string Text(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QSize FrameSize(const QWidget& w) { return w.frameGeometry().size() - w.size(); }

// The size a window may have at most: the area less its frame.
QSize Room(const QWidget& w) { return Area().size() - FrameSize(w); }

void ExpectInside(const QWidget& w, const std::string& what) {
  EXPECT_TRUE(Area().contains(w.frameGeometry()))
      << what << ": frame " << Text(w.frameGeometry()) << " outside the area " << Text(Area());
}

void ExpectCentred(const QWidget& w, const std::string& what) {
  const QPoint off = w.frameGeometry().center() - Area().center();
  EXPECT_LE(off.manhattanLength(), 2) << what << ": frame " << Text(w.frameGeometry()) << " in " << Text(Area());
}

// The controls a user sees and handles: none may cover another or stand
// outside the window, and no button may be narrower than its caption.
void ExpectControlsApart(QWidget& window, const std::string& what) {
  std::vector<QWidget*> controls;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window)) continue;
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractScrollArea*>(w) ||
                         qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QProgressBar*>(w) ||
                         qobject_cast<QMenuBar*>(w);
    if (control) controls.push_back(w);
  }
  // Parts of a control (a scroll area's inner widgets, the menu bar's extension button) are the control.
  std::erase_if(controls, [&](QWidget* w) {
    for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
      if (std::find(controls.begin(), controls.end(), p) != controls.end()) return true;
    return false;
  });
  ASSERT_GE(controls.size(), 3u) << what;
  auto rect = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
  auto name = [](QWidget* w) { return w->objectName().toStdString() + " (" + w->metaObject()->className() + ")"; };
  for (size_t i = 0; i < controls.size(); ++i) {
    QWidget* a = controls[i];
    EXPECT_TRUE(window.rect().contains(rect(a)))
        << what << ": " << name(a) << " at " << Text(rect(a)) << " outside the window " << Text(window.size());
    EXPECT_GT(a->width(), 0) << what << ": " << name(a);
    EXPECT_GT(a->height(), 0) << what << ": " << name(a);
    if (qobject_cast<QAbstractButton*>(a)) {
      EXPECT_GE(a->width(), a->minimumSizeHint().width()) << what << ": " << name(a) << " cuts its caption";
    }
    if (qobject_cast<QAbstractScrollArea*>(a)) {
      EXPECT_GE(a->height(), a->fontMetrics().height()) << what << ": " << name(a) << " shows no line";
    }
    for (size_t j = i + 1; j < controls.size(); ++j) {
      QWidget* b = controls[j];
      EXPECT_FALSE(rect(a).intersects(rect(b)))
          << what << ": " << name(a) << " at " << Text(rect(a)) << " overlaps " << name(b) << " at " << Text(rect(b));
    }
  }
}

class WindowsOnScreen : public CatalogueTest {};

// The catalogue keeps its 677 × 706 where the screen has room for it, and is
// centred; on a smaller screen it shrinks to the area, never below its minimum.
TEST_F(WindowsOnScreen, CatalogueFitsTheAreaAndIsCentred) {
  CatalogueWindow& f = Start();
  f.show();
  Settle();
  ExpectInside(f, "catalogue");
  const QSize room = Room(f);
  EXPECT_EQ(f.size(), QSize(677, 706).boundedTo(room).expandedTo(f.minimumSize())) << "room " << Text(room);
  EXPECT_TRUE(f.minimumSize().width() <= room.width() && f.minimumSize().height() <= room.height())
      << "minimum " << Text(f.minimumSize()) << ", room " << Text(room);
  ExpectCentred(f, "catalogue");
  // Shown again after the reader, it is still inside.
  f.hide();
  f.move(Area().right() - 50, Area().bottom() - 50);
  f.show();
  Settle();
  ExpectInside(f, "catalogue shown again");
}

// The reader starts maximised; restored, its frame is inside the area too.
TEST_F(WindowsOnScreen, ReaderStartsMaximisedAndRestoresInside) {
  Start();
  ReaderWindow& reader = form2();
  reader.show();
  Settle();
  EXPECT_TRUE(reader.isMaximized());
  ExpectInside(reader, "maximised reader");
  const QSize room = Room(reader);
  EXPECT_TRUE(reader.minimumSize().width() <= room.width() && reader.minimumSize().height() <= room.height())
      << "minimum " << Text(reader.minimumSize()) << ", room " << Text(room);
  reader.showNormal();
  Settle();
  EXPECT_FALSE(reader.isMaximized());
  ExpectInside(reader, "restored reader");
  EXPECT_EQ(reader.size(), QSize(1000, 720).boundedTo(room).expandedTo(reader.minimumSize()));
}

TEST_F(WindowsOnScreen, ProgressWindowIsCentredInside) {
  Start();
  form4().ShowFor(ProgressWork::BookList);
  Settle();
  ExpectInside(form4(), "progress window");
  ExpectCentred(form4(), "progress window");
}

// Qt's own dialogs come up over the catalogue and inside the area; one whose
// minimum is larger than the area keeps its title bar on the screen.
TEST_F(WindowsOnScreen, DialogsAreKeptInside) {
  CatalogueWindow& f = Start();
  f.show();
  Settle();
  const std::vector<std::pair<std::string, std::function<QDialog*()>>> dialogs = {
      {"message", [&] { return new QMessageBox(QMessageBox::Information, "提醒", QString(300, u'书'), {}, &f); }},
      {"prompt", [&] { return new QInputDialog(&f); }},
      {"file", [&] { return new QFileDialog(&f, "打开", QString(), "皮肤文件 (*.skn)"); }},
      {"colour", [&] { return new QColorDialog(Qt::red, &f); }},
      {"font", [&] { return new QFontDialog(&f); }},
  };
  for (const auto& [what, make] : dialogs) {
    std::unique_ptr<QDialog> dialog(make());
    dialog->show();
    Settle();
    const QRect frame = dialog->frameGeometry();
    EXPECT_TRUE(Area().contains(frame.topLeft())) << what << ": " << Text(frame) << " in " << Text(Area());
    const QSize room = Room(*dialog);
    if (dialog->minimumSizeHint().width() <= room.width() && dialog->minimumSizeHint().height() <= room.height())
      ExpectInside(*dialog, what);
    dialog->close();
  }
}

struct MinimumCase {
  const char* name;
  std::function<QWidget&(CatalogueWindow&, ReaderWindow&, ProgressWindow&)> show;
};

class MinimumSizeTest : public WindowsOnScreen, public ::testing::WithParamInterface<MinimumCase> {};

// Asked to be tiny, each window stops at its minimum, which fits the area,
// and there no control covers another or is cut off.
TEST_P(MinimumSizeTest, NoControlsOverlap) {
  CatalogueWindow& f = Start();
  QWidget& window = GetParam().show(f, form2(), form4());
  window.showNormal();
  Settle();
  window.resize(1, 1);
  Settle();
  EXPECT_EQ(window.size(), window.minimumSize());
  const QSize room = Room(window);
  EXPECT_TRUE(window.width() <= room.width() && window.height() <= room.height())
      << "minimum " << Text(window.size()) << ", room " << Text(room);
  ExpectControlsApart(window, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MinimumSizeTest,
    ::testing::Values(MinimumCase{"Catalogue",
                                  [](CatalogueWindow& f, ReaderWindow&, ProgressWindow&) -> QWidget& {
                                    f.ListBox1->SetItems({Gbk("玄幻")});
                                    f.ListBox2->SetItems({Gbk("《书》\t\t\t【作者】")});
                                    return f;
                                  }},
                      MinimumCase{"CatalogueWatchList",
                                  [](CatalogueWindow& f, ReaderWindow&, ProgressWindow&) -> QWidget& {
                                    f.WatchListMode();
                                    return f;
                                  }},
                      MinimumCase{"Reader", [](CatalogueWindow&, ReaderWindow& r, ProgressWindow&) -> QWidget& { return r; }},
                      MinimumCase{"Progress",
                                  [](CatalogueWindow&, ReaderWindow&, ProgressWindow& p) -> QWidget& {
                                    p.ShowFor(ProgressWork::BookList);
                                    p.ShowNumbers(QStringLiteral(
                                        "第 2 页，共 5 页　已获取 40 本　正在下载：http://127.0.0.1/list/2.html"));
                                    return p;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::test
