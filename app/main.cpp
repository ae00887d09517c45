#include <QApplication>
#include <QIcon>
#include <iostream>

#include "app/startup.h"
#include "gui/catalogue/catalogue_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(qb::ApplicationTitle());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillbay.png")));
  QApplication::setQuitOnLastWindowClosed(false);  // closing the catalogue window ends the program
  qb::InstallChineseTranslations();                 // without the files, Qt's boxes stay in English

  std::string error;
  auto program = qb::CreateProgram(qb::ParseCommandLine(QApplication::arguments()), &error);
  if (!program) {
    std::cerr << "quillbay: " << error << "\n";
    return 1;
  }
  program->form1->show();
  return QApplication::exec();
}
