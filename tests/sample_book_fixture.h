// The program on the bundled sample sites with the reader opened on one of
// their books, for the tests of the reader and of what it does.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <functional>

#include "catalogue_fixture.h"
#include "demo/demo_sites.h"

namespace qb::test {

class SampleBookTest : public CatalogueTest {
 protected:
  DemoSites sites;

  // The catalogue on the sample sites, with the reader opened on the
  // 小说阅读网 sample book 20001 ("《书》") and its first page shown.
  // `settings` may change the settings once they name the sample sites;
  // `beforeOpen` runs once the site is chosen, before the book opens.
  ReaderWindow& OpenSampleBook(const std::function<void(Settings&)>& settings = {},
                         const std::function<void()>& beforeOpen = {}) {
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);
    if (settings) settings(f.settings);
    f.SiteCommand(2);
    f.ListBox2->SetItems({Gbk("《书》")});
    f.BookURLList = {"20001"};
    f.ListBox2->SetItemIndex(0);
    if (beforeOpen) beforeOpen();
    QSignalSpy shown(&form2(), &ReaderWindow::pageShown);
    f.OpenClicked();
    WaitFor([&] { return shown.count() > 0; });
    return form2();
  }

  // Runs the main thread's events until `done` holds (`ms` at most).
  template <class Done>
  static void WaitFor(Done done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done()) << "timed out";
  }
};

}  // namespace qb::test
