#include "app/startup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <iostream>

#include "base/paths.h"
#include "demo/demo_sites.h"
#include "desktop/qtext.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/notice_banner.h"
#include "gui/progress/fetch_workers.h"
#include "gui/progress/progress_window.h"
#include "gui/reader/reader_window.h"
#include "gui/sync_menu.h"
#include "rules/rule_sites.h"

namespace qb {

StartOptions ParseCommandLine(const QStringList& arguments) {
  StartOptions options;
  bool haveArgument = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // As the last argument, "--home" has no value to take; it fails this test and ends up ignored
    // with the other "--" options.
    if (a == "--home" && i + 1 < arguments.size()) {
      options.home = std::filesystem::path(arguments[++i].toStdString());
    } else if (a.startsWith("--home=")) {
      // 7 is the length of "--home=", so "--home=/a" gives "/a".
      options.home = std::filesystem::path(a.mid(7).toStdString());
    } else if (a == "--demo") {
      options.demo = true;
    } else if (a.startsWith("--")) {
      // another option of ours; not a serial
    } else if (!haveArgument) {
      options.argument = FromQ(a);
      haveArgument = true;
    }
  }
  return options;
}

bool InstallChineseTranslations() {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  // Kept for the whole run: the application uses the translator, it does not own it.
  static QTranslator* translator = nullptr;
  if (translator) return true;
  auto loaded = std::make_unique<QTranslator>();
  if (!loaded->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  translator = loaded.release();
  QCoreApplication::installTranslator(translator);
  return true;
}

QString ApplicationTitle() { return QStringLiteral("Quillbay 全本小说") + QString(60, ' '); }

Program::Program() = default;

Program::~Program() {
  // The workers first: they end (and wait) before the windows their steps talk to go.
  workers.reset();
  banner.reset();
  delete form4;
  delete form2;
  delete form1;
}

namespace {

// The catalogue and the reader speak through signals: the catalogue opens
// books in the reader, and the reader reports when the screen changes hands.
void ConnectReader(CatalogueWindow& catalogue, ReaderWindow& reader) {
  // The 同步 menu reads the reader's book and place, and hooks its opening and close.
  if (catalogue.syncMenu()) catalogue.syncMenu()->SetReader(&reader);
  QObject::connect(&catalogue, &CatalogueWindow::bookAuthor, &reader, &ReaderWindow::TakeBookAuthor);
  QObject::connect(&catalogue, &CatalogueWindow::openBook, &reader, &ReaderWindow::OpenBook);
  QObject::connect(&catalogue, &CatalogueWindow::bookOpeningCancelled, &reader, &ReaderWindow::CancelOpening);
  QObject::connect(&catalogue, &CatalogueWindow::openSavedBook, &reader, &ReaderWindow::OpenSavedBook);
  QObject::connect(&catalogue, &CatalogueWindow::exportCancelled, &reader, &ReaderWindow::CancelExport);
  QObject::connect(&reader, &ReaderWindow::siteChosen, &catalogue, &CatalogueWindow::ReaderChoseSite);
  QObject::connect(&reader, &ReaderWindow::sourceSwitched, &catalogue, &CatalogueWindow::ReaderSwitchedSource);
  QObject::connect(&reader, &ReaderWindow::openingBook, &catalogue, &CatalogueWindow::ReaderOpeningBook);
  QObject::connect(&reader, &ReaderWindow::chapterListReady, &catalogue, &CatalogueWindow::ReaderShowsBook);
  QObject::connect(&reader, &ReaderWindow::chapterListFailed, &catalogue, &CatalogueWindow::ChapterListFailed);
  QObject::connect(&reader, &ReaderWindow::closed, &catalogue, &CatalogueWindow::ReaderClosedWindow);
  QObject::connect(&reader, &ReaderWindow::closed, &catalogue, &QWidget::show);
  QObject::connect(&reader, &ReaderWindow::forumRequested, &catalogue, [&catalogue] { catalogue.OpenForum(false); });
  QObject::connect(&reader, &ReaderWindow::exportStarted, &catalogue, &CatalogueWindow::ReaderExporting);
  QObject::connect(&reader, &ReaderWindow::exportEnded, &catalogue, &CatalogueWindow::ReaderShowsBook);
  QObject::connect(&reader, &ReaderWindow::bookClosed, &catalogue, &CatalogueWindow::ReaderClosedBook);
  QObject::connect(&reader, &ReaderWindow::minimiseRequested, &catalogue, &CatalogueWindow::ReaderMinimised);
}

}  // namespace

std::unique_ptr<Program> CreateProgram(const StartOptions& options, std::string* error) {
  auto program = std::make_unique<Program>();
  std::optional<std::filesystem::path> home = options.home;
  if (options.demo) {
    try {
      program->demo = std::make_unique<DemoSites>(DemoSites::PreferredPort());
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return nullptr;
    }
    // The sample sites get a program folder of their own (beside the program unless it is installed).
    if (!home) home = DemoHome(ProgramFolder());
  }
  auto folders = ResolveFolders(home, ProgramFolder(), error);
  if (!folders) return nullptr;
  // The sample rule sites' files, with their base on this run's port, before the site list is read.
  if (program->demo) {
    if (const std::string problem = program->demo->WriteRuleFiles(RealPath(folders->appDir + "sites\\"));
        !problem.empty()) {
      std::cerr << "quillbay: sample sites: " << problem << "\n";
    }
  }
  // The rule sites join the registry before the window builds its site menu.
  rules::LoadRuleSites(rules::RuleSitesFolder(folders->appDir),
                      rules::ReadDisabledRules(rules::DisabledRulesFile(folders->setDir)));
  program->form1 = new CatalogueWindow(*folders);
  if (program->demo) program->form1->SetSettingsOverride([demo = program->demo.get()](Settings& s) { demo->Apply(s); });
  program->form1->FormCreate(options.argument);
  CatalogueWindow& catalogue = *program->form1;
  program->form2 = new ReaderWindow({catalogue.AppDir, catalogue.SetDir, catalogue.settings, catalogue.SiteName});
  program->form4 = new ProgressWindow();
  program->workers = std::make_unique<FetchWorkers>(program->form4->ProgressBar1);
  program->banner = std::make_unique<NoticeBanner>();
  program->form2->SetPeers(program->form4, program->workers.get(), program->banner.get());
  program->form1->SetPeers(program->form2, program->form4, program->workers.get());
  ConnectReader(catalogue, *program->form2);
  return program;
}

}  // namespace qb
