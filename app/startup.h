// Program start: the command line, the folders and the three windows.
#pragma once

#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qb {

class DemoSites;
class FetchWorkers;
class NoticeBanner;
class CatalogueWindow;
class ReaderWindow;
class ProgressWindow;

struct StartOptions {
  std::optional<std::filesystem::path> home;  // --home DIR
  std::string argument;                       // the first other argument (GBK): a serial to search
  bool demo = false;                          // --demo: run on the bundled sample sites
};

// Options of our own start with "--"; the first other argument is the serial search.
StartOptions ParseCommandLine(const QStringList& arguments);

// The application title shown in the task bar and on message boxes.
QString ApplicationTitle();

// Loads Qt's own Chinese texts (standard buttons, file and input dialogs) into
// the application, so that every box and dialog speaks Chinese like the rest
// of the program; false when the translation files are not installed (the
// English texts stay then). Chinese (China) becomes the default locale in any
// case, also when the system's locale is C: the file types a file dialog
// lists, and the forms of numbers and dates in Qt's widgets, follow it.
bool InstallChineseTranslations();

// The three windows, created in their fixed order: the catalogue window first
// (it fixes the folders the other two read), then the reader, then the progress window.
struct Program {
  CatalogueWindow* form1 = nullptr;
  ReaderWindow* form2 = nullptr;
  ProgressWindow* form4 = nullptr;
  std::unique_ptr<FetchWorkers> workers;  // the fetch workers' one owner
  std::unique_ptr<NoticeBanner> banner;   // BannerHtml and the notice threads
  std::unique_ptr<DemoSites> demo;        // the sample sites of a --demo run
  Program();
  ~Program();
};

// Creates the windows; nullptr (and *error) when the folders cannot be used.
std::unique_ptr<Program> CreateProgram(const StartOptions& options, std::string* error);

}  // namespace qb
