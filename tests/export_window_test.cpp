// The reader after an export, on a real X server with a window manager
// (scripts/test.sh: Xvfb and icewm): it comes back maximised when it was, and
// with its own place and size when it was not, and the page's 800-pixel
// column has no horizontal scroll bar. The window manager takes a hidden
// window's maximised state away, which the offscreen platform never does.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "desktop/page_view.h"
#include "sample_book_fixture.h"

namespace qb::test {
namespace {

bool DisplayRequired() { return !qEnvironmentVariableIsEmpty("QB_REQUIRE_DISPLAY"); }

#define QB_NEEDS_X11()                                                                                           \
  do {                                                                                                           \
    if (QGuiApplication::platformName() != "xcb") {                                                              \
      if (DisplayRequired()) FAIL() << "needs an X server (QT_QPA_PLATFORM=xcb), and QB_REQUIRE_DISPLAY is set"; \
      GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";                                                 \
    }                                                                                                            \
  } while (false)

class ExportWindowTest : public SampleBookTest {
 protected:
  // Runs the events until the window's frame, state and size have not changed for a while.
  static void Settle(QWidget& w) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    QRect frame = w.frameGeometry();
    Qt::WindowStates state = w.windowState();
    QElapsedTimer quiet, all;
    quiet.start();
    all.start();
    while (quiet.elapsed() < 400 && all.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (w.frameGeometry() != frame || w.windowState() != state) {
        frame = w.frameGeometry();
        state = w.windowState();
        quiet.restart();
      }
    }
  }
  // F11, answered Yes in a real question box owned by the reader (its
  // closing takes part in what the window manager does), then the export.
  void ExportAndWait(ReaderWindow& r) {
    QSignalSpy ended(&r, &ReaderWindow::exportEnded);
    dialogs::SetTestMode(false);
    QTimer::singleShot(300, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        for (QAbstractButton* b : box->buttons())
          if (box->buttonRole(b) == QMessageBox::YesRole) b->click();
      }
    });
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &f11);
    dialogs::SetTestMode(true);
    WaitFor([&] { return ended.count() > 0; });
    Settle(r);
    Messages();  // where the book went
  }
};

TEST_F(ExportWindowTest, AMaximisedReaderComesBackMaximisedAtItsSize) {
  QB_NEEDS_X11();
  ReaderWindow& r = OpenSampleBook([](Settings& s) { s.fetchGapMs = "20"; });
  Settle(r);
  ASSERT_TRUE(r.windowState() & Qt::WindowMaximized);
  const QSize size = r.size();
  const QRect frame = r.frameGeometry();
  EXPECT_FALSE(r.WebBrowser1->horizontalScrollBar()->isVisible());

  ExportAndWait(r);
  EXPECT_TRUE(r.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(r.size(), size);
  EXPECT_EQ(r.frameGeometry(), frame);
  EXPECT_EQ(r.centralWidget()->width(), size.width());
  EXPECT_FALSE(r.WebBrowser1->horizontalScrollBar()->isVisible());
  r.hide();
}

TEST_F(ExportWindowTest, AReaderOfItsOwnSizeComesBackInItsPlace) {
  QB_NEEDS_X11();
  ReaderWindow& r = OpenSampleBook();
  Settle(r);
  r.showNormal();
  Settle(r);
  r.setGeometry(QRect(QPoint(120, 90), QSize(1100, 760)));
  Settle(r);
  ASSERT_FALSE(r.windowState() & Qt::WindowMaximized);
  const QRect geometry = r.geometry();

  ExportAndWait(r);
  EXPECT_FALSE(r.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(r.geometry(), geometry);
  EXPECT_FALSE(r.WebBrowser1->horizontalScrollBar()->isVisible());
  r.hide();
}

}  // namespace
}  // namespace qb::test
