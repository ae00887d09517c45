// The program's own start (as app/main.cpp does it: the application, the
// three windows, the catalogue window shown), ended at its first idle moment.
// Prints the CLOCK_MONOTONIC time of that moment in nanoseconds, for
// catalogue_bench to time the start from the moment it spawned the process,
// and the number of books the window shows.
#include <time.h>

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>

#include "app/startup.h"
#include "desktop/list_box.h"
#include "gui/catalogue/catalogue_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(qb::ApplicationTitle());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillbay.png")));
  QApplication::setQuitOnLastWindowClosed(false);
  qb::InstallChineseTranslations();
  std::string error;
  auto program = qb::CreateProgram(qb::ParseCommandLine(QApplication::arguments()), &error);
  if (!program) {
    std::fprintf(stderr, "catalogue_start_probe: %s\n", error.c_str());
    return 1;
  }
  program->form1->show();
  // A zero timer (a timer object, not a queued call) fires once the events
  // that the start posted (showing, laying out, the first paint) are done.
  QTimer idle;
  idle.setSingleShot(true);
  idle.setInterval(0);
  qb::CatalogueWindow* form1 = program->form1;
  QObject::connect(&idle, &QTimer::timeout, [form1] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld %d\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, form1->ListBox2->Count());
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  idle.start();
  return QApplication::exec();
}
