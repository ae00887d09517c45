// The helper of scripts/kill_test.sh: writes the reader's position files over
// and over (to be killed at a random moment), and looks at what a killed run
// left once the next run has started.
//
//   kill_probe free-port
//   kill_probe seed-positions APPDIR MARKFILE     generation 0 of every file
//   kill_probe write-positions APPDIR MARKFILE    generations 1, 2, ... until killed
//   kill_probe check-positions APPDIR MARKFILE    starts as the program does, then checks
//   kill_probe check-cache APPDIR                 every chapter-cache entry whole
//   kill_probe check-epub FILE                    a whole EPUB container
//   kill_probe temporaries DIR                    lists what a write left below DIR
//
// Paths are UTF-8. A check prints one line and exits 0 when all is whole, 1
// when something is split, lost or half written (the line says what).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/positions.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/chapter_cache.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

constexpr int kBooks = 5;  // book entries of AutoMark besides the last-read one

Folders FoldersOf(const std::string& appDir) {
  const std::string app = GbkPathText(appDir) + "\\";
  return {app, app + "set\\", app + "see\\"};
}

// The book of generation g: its titles and addresses name the generation, and
// their number and the selected index change with it.
ReaderBook BookOf(long g) {
  ReaderBook book;
  const long count = 20 + (g % 13) * 7;
  for (long i = 0; i < count; ++i) {
    book.chapters.names.push_back(std::to_string(g) + ":" + std::to_string(i) + Gbk(" 第") + std::to_string(i) +
                                  Gbk("章"));
    book.chapters.addresses.push_back(std::to_string(g) + ":" + std::to_string(i) + ".html");
  }
  book.selectedIndex = static_cast<int>(g % count);
  book.siteName = Gbk("多玩");
  return book;
}

// The generation a loaded book is whole for; -1 when its files are not of one generation.
long GenerationOf(const ReaderBook& book) {
  if (book.chapters.names.empty()) return -1;
  const std::string& first = book.chapters.names[0];
  const size_t colon = first.find(':');
  if (colon == std::string::npos) return -1;
  const std::optional<int> g = ParseDecimal(first.substr(0, colon));
  if (!g || *g < 0) return -1;
  const ReaderBook expected = BookOf(*g);
  if (book.chapters.names != expected.chapters.names || book.chapters.addresses != expected.chapters.addresses ||
      book.selectedIndex != expected.selectedIndex || book.siteName != expected.siteName)
    return -1;
  return *g;
}

std::string BookEntry(int k) {
  return MakeEntry(Gbk("书") + std::to_string(k), Gbk("多玩"), "book/" + std::to_string(k) + "/", std::to_string(k));
}

// What the reader writes when it closes after reading generation g's book
// through book entry g % kBooks, as the window does: AutoMark, then default.1-3
// and FontAndColor.web; then the saved position as "保存" writes it.
bool WriteGeneration(const Folders& folders, const std::string& markFile, Lines& list, long g) {
  Reading reading{Gbk("书"), Gbk("多玩"), "book/" + std::to_string(g) + "/", std::to_string(g)};
  Mark mark;
  mark.LinkedEntry = std::to_string(g % kBooks);
  mark.CurrentEntry = static_cast<int>(g % kBooks);
  Lines next = list;
  if (!SaveLastRead(folders.setDir, next, reading, mark).empty()) return false;
  list = std::move(next);
  const ReaderBook book = BookOf(g);
  Appearance appearance = DefaultAppearance(DefaultSettings());
  appearance.toolbarPosition = static_cast<int>(g % 2);
  if (!SaveReaderState(folders.setDir, book, appearance).empty()) return false;
  return SavePositionFile(markFile, book).empty();
}

int SeedPositions(const std::string& appDir, const std::string& mark) {
  const Folders folders = FoldersOf(appDir);
  if (!EnsureFolder(folders.setDir)) return 1;
  Lines list;
  for (int k = 0; k < kBooks; ++k) list.push_back(BookEntry(k));
  return WriteGeneration(folders, GbkPathText(mark), list, 0) ? 0 : 1;
}

int WritePositions(const std::string& appDir, const std::string& mark) {
  const Folders folders = FoldersOf(appDir);
  std::string error;
  Lines list = LoadPositions(folders.setDir, &error);
  if (!error.empty() || list.empty()) {
    std::cerr << "kill_probe: AutoMark: " << GbkToUtf8(error) << "\n";
    return 1;
  }
  for (long g = 1;; ++g) {
    if (!WriteGeneration(folders, GbkPathText(mark), list, g)) {
      std::cerr << "kill_probe: a write failed at generation " << g << "\n";
      return 1;
    }
  }
}

// The files below `dir` that a write leaves only while it runs: temporaries and journals.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp.") != std::string::npos || name == kCommitJournal)
      found.push_back(fs::relative(it->path(), dir).string());
  }
  return found;
}

int CheckPositions(const std::string& appDir, const std::string& mark) {
  const Folders folders = FoldersOf(appDir);
  const fs::path markFolder = fs::path(mark).parent_path();
  // Whether the kill fell inside a write of a set: its journal is there.
  const bool defaultJournal = fs::exists(RealPath(folders.setDir) / kCommitJournal);
  const bool markJournal = fs::exists(markFolder / kCommitJournal);
  // The next start: the program's sweep (the saved position's folder is not
  // one of the program's; its load completes what a killed save left).
  RemoveStaleTemporaries(folders);
  std::vector<std::string> faults;

  const std::optional<ReaderBook> lastRead = LoadReaderBook(folders.setDir);
  const long lastGen = lastRead ? GenerationOf(*lastRead) : -2;
  if (lastGen < 0) faults.push_back(lastRead ? "default.1-3 split" : "default.1-3 lost");
  std::string error;
  const std::optional<ReaderBook> saved = LoadPositionFile(GbkPathText(mark), &error);
  const long savedGen = saved ? GenerationOf(*saved) : -2;
  if (savedGen < 0) faults.push_back(saved ? "saved position split" : "saved position lost: " + GbkToUtf8(error));

  error.clear();
  const Lines list = LoadPositions(folders.setDir, &error);
  long autoGen = -1;
  bool entriesWhole = list.size() == kBooks + 1 && error.empty();
  for (int k = 0; entriesWhole && k < kBooks; ++k) entriesWhole = list[static_cast<size_t>(k)] == BookEntry(k);
  if (entriesWhole) {
    // "K『上次阅读。。』『多玩』『book/G/』『G』" with K = G % kBooks.
    Reading r;
    Mark m;
    ParseEntry(list[kBooks], r, m);
    const std::optional<int> g = ParseDecimal(r.ChapterIndex);
    if (g && *g >= 0 && r.BookName == LastReadName() && r.BookAddress == "book/" + std::to_string(*g) + "/" &&
        m.LinkedEntry == std::to_string(*g % kBooks))
      autoGen = *g;
  }
  if (autoGen < 0) faults.push_back("AutoMark lost or damaged");

  error.clear();
  LoadAppearance(folders.setDir, DefaultSettings(), &error);
  const std::optional<Lines> appearance = LoadLines(folders.setDir + "FontAndColor.web");
  if (!error.empty() || !appearance || appearance->size() != 15) faults.push_back("FontAndColor.web damaged");

  for (const fs::path& dir : {RealPath(folders.setDir), markFolder})
    for (const std::string& t : Temporaries(dir)) faults.push_back("left behind: " + t);

  std::cout << (faults.empty() ? "ok" : "FAULT") << " default=" << lastGen << " mark=" << savedGen
            << " automark=" << autoGen << (defaultJournal ? " default-journal" : "")
            << (markJournal ? " mark-journal" : "");
  for (const std::string& f : faults) std::cout << " | " << f;
  std::cout << "\n";
  return faults.empty() ? 0 : 1;
}

// Every entry of the chapter cache decodes (its header's size and checksum
// hold); what the cache's sweep has not removed yet is counted apart.
int CheckCache(const std::string& appDir) {
  const fs::path root = RealPath(ChapterCacheRoot(GbkPathText(appDir) + "\\"));
  int entries = 0, bad = 0;
  long long bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".page") continue;
    const std::optional<std::string> entry = ReadFileBytes(it->path());
    const size_t head = entry ? entry->find('\n') : std::string::npos;
    const size_t urlEnd = head == std::string::npos ? head : entry->find('\n', head + 1);
    ++entries;
    bytes += entry ? static_cast<long long>(entry->size()) : 0;
    if (urlEnd == std::string::npos || !DecodeCacheEntry(*entry, entry->substr(head + 1, urlEnd - head - 1))) {
      ++bad;
      std::cout << "FAULT half cache entry " << it->path().string() << "\n";
    }
  }
  std::cout << (bad == 0 ? "ok" : "FAULT") << " cache entries=" << entries << " bytes=" << bytes
            << " temporaries=" << Temporaries(root).size() << "\n";
  return bad == 0 ? 0 : 1;
}

int CheckEpub(const std::string& file) {
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  bool whole = zip != nullptr;
  // Every member read to its end: the checksums are checked as they are read.
  for (zip_int64_t i = 0; whole && i < zip_get_num_entries(zip, 0); ++i) {
    zip_file_t* member = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!member) {
      whole = false;
      break;
    }
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(member, buffer, sizeof buffer)) > 0) {
    }
    whole = n == 0 && zip_fclose(member) == 0;
  }
  if (zip) zip_discard(zip);
  std::cout << (whole ? "ok" : "FAULT") << " epub " << file << "\n";
  return whole ? 0 : 1;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    return 1;
  std::cout << ntohs(addr.sin_port) << "\n";
  ::close(fd);
  return 0;
}

}  // namespace
}  // namespace qb

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto is = [&args](const char* command, size_t operands) {
    return !args.empty() && args[0] == command && args.size() == operands + 1;
  };
  if (is("free-port", 0)) return qb::FreePort();
  if (is("seed-positions", 2)) return qb::SeedPositions(args[1], args[2]);
  if (is("write-positions", 2)) return qb::WritePositions(args[1], args[2]);
  if (is("check-positions", 2)) return qb::CheckPositions(args[1], args[2]);
  if (is("check-cache", 1)) return qb::CheckCache(args[1]);
  if (is("check-epub", 1)) return qb::CheckEpub(args[1]);
  if (is("temporaries", 1)) {
    for (const std::string& t : qb::Temporaries(args[1])) std::cout << t << "\n";
    return 0;
  }
  std::cerr << "kill_probe: unknown command (see the head of kill_probe.cpp)\n";
  return 2;
}
