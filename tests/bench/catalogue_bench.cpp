// The catalogue window's two costs that grow with a category, each against a
// partner in the same run:
// - the start of the program (the real window, offscreen, up to its first idle
//   moment) on a folder whose category holds 100,000 books, against the same
//   start on an empty program folder;
// - loading that category's name file and filtering it ("筛选"), against
//   running `grep -F` for the same keyword on the same GBK file.
// The two of each pair run in turn (which goes first alternates); `ratio` is
// the median of the rounds' ratios (ours / reference).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/catalogue_files.h"
#include "base/catalogue_logic.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/find.h"
#include "paired_rounds.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qb::bench::InTurn;
using qb::bench::Median;
using Clock = std::chrono::steady_clock;

constexpr int kBooks = 100000;

// A folder for the run, removed at its end.
struct BenchDir {
  BenchDir() {
    std::string t = (fs::temp_directory_path() / "quillbay-catalogue-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("cannot make a folder for the benchmark");
    path = t;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);  // only the folder made above
  }
  fs::path path;
};

const fs::path& Root() {
  static const BenchDir dir;
  return dir.path;
}

std::string AppDirOf(const fs::path& home) { return qb::GbkPathText(home) + "\\"; }

// Book lines much like a list page's: title, author, state and date, in GBK.
qb::ListPair Books(int n) {
  static const char* const kSyllables[] = {"山", "河", "旧", "梦", "青", "石", "巷", "夏", "天", "凉", "茶",
                                           "风", "雪", "夜", "归", "人", "剑", "心", "长", "安", "月", "明"};
  constexpr int kCount = sizeof kSyllables / sizeof kSyllables[0];
  qb::ListPair books;
  books.names.reserve(n);
  books.addresses.reserve(n);
  for (int i = 0; i < n; ++i) {
    std::string title;
    for (int k = 0, v = i * 7919 + 17; k < 4 + i % 4; ++k, v /= kCount) title += kSyllables[v % kCount];
    books.names.push_back(qb::Gbk("《" + title + "》 作者：林知" + kSyllables[i % kCount] + " 更新：2009-0" +
                                  std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 完结"));
    books.addresses.push_back("/Book/" + std::to_string(100000 + i) + "/Index.aspx");
  }
  return books;
}

// The program folder whose saved state opens a category of kBooks books.
const fs::path& FullHome() {
  static const fs::path home = [] {
    const fs::path h = Root() / "full";
    fs::create_directories(h / "set");
    const qb::Site& site = *qb::SiteByCode(2);
    const std::string appDir = AppDirOf(h);
    const std::string category = qb::Gbk("都市");
    qb::EnsureFolder(qb::SiteFolder(appDir, site));
    if (!qb::SaveCategoryFiles(appDir, site, {{category}, {"/List/1.aspx"}}) ||
        !qb::SaveBookFiles(appDir, site, category, Books(kBooks)) ||
        !qb::SaveLines(appDir + "set\\default.0", {site.name, category + ".ml", category + ".ml.list", "2"}))
      throw std::runtime_error("cannot prepare the catalogue");
    return h;
  }();
  return home;
}

std::string BookNamesPath() { return qb::BookNamesFile(AppDirOf(FullHome()), *qb::SiteByCode(2), qb::Gbk("都市")); }

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Run {
  double untilIdleMs = 0;  // from the spawn to what the process printed (its first idle moment), if anything
  double wholeMs = 0;      // from the spawn to its end
  int status = -1;
  int books = -1;  // the second number printed: the books the window shows
};

// Runs `argv` with stdout into a pipe (or to /dev/null), environment `env`
// added to this process's own. What comes through the pipe is read as the
// probe's numbers unless `drainOnly` (a reference tool's output, read and
// dropped: grep behaves as -q when its output is /dev/null).
Run Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool readStdout,
          bool drainOnly = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText(env);
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (readStdout) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  Run run;
  const int64_t start = MonotonicNs();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  std::string out;
  if (readStdout) {
    ::close(fds[1]);
    char buffer[65536];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
  }
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  ::waitpid(pid, &run.status, 0);
  const int64_t end = MonotonicNs();
  run.wholeMs = static_cast<double>(end - start) / 1e6;
  if (!out.empty() && !drainOnly) {
    size_t used = 0;
    run.untilIdleMs = static_cast<double>(std::stoll(out, &used) - start) / 1e6;
    if (used < out.size()) run.books = std::stoi(out.substr(used));
  }
  return run;
}

// `ratio`: to the first idle moment, 100,000 books / empty folder; `whole_ratio`: the same for the whole process.
void BM_CatalogueStart_100000Books_vs_EmptyFolder(benchmark::State& state) {
  const fs::path& full = FullHome();
  const fs::path empty = Root() / "empty";
  const auto start = [&](const fs::path& home) {
    Run run = Spawn({QB_START_PROBE, "--home", home.string()}, {"QT_QPA_PLATFORM=offscreen"}, true);
    if (run.status != 0 || run.untilIdleMs <= 0) throw std::runtime_error("the program did not start");
    if (run.books != (home == full ? kBooks : 0)) throw std::runtime_error("the window shows another catalogue");
    return run;
  };
  std::vector<double> ratios, wholeRatios, fullMs, emptyMs, fullWholeMs, emptyWholeMs;
  int round = 0;
  start(full);  // the first start of a run reads the program and Qt from disk
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(empty, ec);
    fs::create_directories(empty);
    Run a, b;
    if (round++ % 2 == 0) {
      a = start(full);
      b = start(empty);
    } else {
      b = start(empty);
      a = start(full);
    }
    ratios.push_back(a.untilIdleMs / b.untilIdleMs);
    wholeRatios.push_back(a.wholeMs / b.wholeMs);
    fullMs.push_back(a.untilIdleMs);
    emptyMs.push_back(b.untilIdleMs);
    fullWholeMs.push_back(a.wholeMs);
    emptyWholeMs.push_back(b.wholeMs);
    state.SetIterationTime(a.untilIdleMs / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["whole_ratio"] = Median(wholeRatios);
  state.counters["books_idle_ms"] = Median(fullMs);
  state.counters["empty_idle_ms"] = Median(emptyMs);
  state.counters["books_whole_ms"] = Median(fullWholeMs);
  state.counters["empty_whole_ms"] = Median(emptyWholeMs);
}
BENCHMARK(BM_CatalogueStart_100000Books_vs_EmptyFolder)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// grep -F over GBK files with its output read through a pipe (with its
// output on /dev/null grep stops at the first match), in milliseconds.
double GrepMs(benchmark::State& state, const std::vector<std::string>& grep) {
  const Run run = Spawn(grep, {"LC_ALL=C"}, true, true);
  if (run.status != 0) state.SkipWithError("grep found nothing");
  return run.wholeMs;
}

// `ratio`: loading the name file and filtering it in either script (the
// first filter, which makes the folded copy of the lines) / grep -F on it.
// `filter_ms` is a later filter alone (the folded copy kept), `exact_filter_ms`
// the same filter in the keyword's script only; `fold_ms` what making the
// folded copy costs on this list (Simplified lines: few fold to anything
// else), `fold_traditional_ms` on the same list in Traditional script (every
// line folds and is kept).
void BM_CatalogueFilter_vs_GrepF(benchmark::State& state) {
  const std::string gbkPath = BookNamesPath();
  const std::string realPath = qb::RealPath(gbkPath).string();
  const std::string keyword = qb::Gbk("梦青");
  const qb::Lines loaded = *qb::LoadLines(gbkPath);
  const size_t expected = qb::FilterLines(loaded, keyword).size();
  qb::Lines traditional;
  traditional.reserve(loaded.size());
  for (const std::string& line : loaded) traditional.push_back(qb::ConvertScriptGbk(line, qb::Script::Traditional));
  const std::vector<std::string> grep = {"grep", "-F", "--", keyword, realPath};
  {
    qb::FoldedLines warm;  // the character table is worked out once per process
    if (qb::FilterLinesInAnyScript(traditional, warm, keyword).size() != expected)
      state.SkipWithError("the Traditional list kept other lines");
  }
  const auto ours = [&] {
    const auto start = Clock::now();
    const std::optional<qb::Lines> lines = qb::LoadLines(gbkPath);
    qb::FoldedLines folded;
    const std::vector<int> kept = qb::FilterLinesInAnyScript(*lines, folded, keyword);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (kept.size() != expected) state.SkipWithError("the filter kept other lines");
    return ms;
  };
  const auto reference = [&] { return GrepMs(state, grep); };
  const auto timed = [](const auto& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  qb::FoldedLines kept;
  kept.Prepare(loaded);
  std::vector<double> ratios, oursMs, grepMs, filterMs, exactMs, foldMs, foldTraditionalMs;
  int round = 0;
  for (auto _ : state) {
    const auto [a, b] = InTurn(round, ours, reference);
    filterMs.push_back(
        timed([&] { benchmark::DoNotOptimize(qb::FilterLinesInAnyScript(loaded, kept, keyword).size()); }));
    exactMs.push_back(timed([&] { benchmark::DoNotOptimize(qb::FilterLines(loaded, keyword).size()); }));
    foldMs.push_back(timed([&] {
      qb::FoldedLines f;
      f.Prepare(loaded);
      benchmark::DoNotOptimize(f.Made());
    }));
    foldTraditionalMs.push_back(timed([&] {
      qb::FoldedLines f;
      f.Prepare(traditional);
      benchmark::DoNotOptimize(f.Made());
    }));
    ratios.push_back(a / b);
    oursMs.push_back(a);
    grepMs.push_back(b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["load_filter_ms"] = Median(oursMs);
  state.counters["grep_ms"] = Median(grepMs);
  state.counters["filter_ms"] = Median(filterMs);
  state.counters["exact_filter_ms"] = Median(exactMs);
  state.counters["fold_ms"] = Median(foldMs);
  state.counters["fold_traditional_ms"] = Median(foldTraditionalMs);
  state.counters["kept"] = static_cast<double>(expected);
}
BENCHMARK(BM_CatalogueFilter_vs_GrepF)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// The stored lists of four categories of kBooks books each, in the 多玩 folder.
const fs::path& FindHome() {
  static const fs::path home = [] {
    const fs::path h = Root() / "find";
    fs::create_directories(h / "set");
    const qb::Site& site = *qb::SiteByCode(1);
    const std::string appDir = AppDirOf(h);
    qb::EnsureFolder(qb::SiteFolder(appDir, site));
    qb::ListPair categories;
    for (const char* name : {"玄幻", "武侠", "都市", "历史"}) {
      categories.names.push_back(qb::Gbk(name));
      categories.addresses.push_back("/List/1.aspx");
    }
    if (!qb::SaveCategoryFiles(appDir, site, categories)) throw std::runtime_error("cannot prepare the catalogue");
    const qb::ListPair books = Books(kBooks);
    for (const std::string& category : categories.names)
      if (!qb::SaveBookFiles(appDir, site, category, books)) throw std::runtime_error("cannot prepare the catalogue");
    return h;
  }();
  return home;
}

// `ratio`: the offline search of every site's stored lists (400,000 lines,
// the hits read for name and author with their addresses) / grep -F over the
// same name files.
void BM_FindStored400k_vs_GrepF(benchmark::State& state) {
  const std::string appDir = AppDirOf(FindHome());
  const std::string query = "梦青";
  const std::string keyword = qb::Gbk(query);
  std::vector<std::string> grep = {"grep", "-F", "--", keyword};
  for (const char* name : {"玄幻", "武侠", "都市", "历史"})
    grep.push_back(qb::RealPath(qb::BookNamesFile(appDir, *qb::SiteByCode(1), qb::Gbk(name))).string());
  size_t found = 0;
  const auto ours = [&] {
    const auto start = Clock::now();
    size_t n = 0;
    for (const qb::Site& site : qb::Sites()) n += qb::SearchStoredBooks(appDir, site, query).size();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (n == 0) state.SkipWithError("the search found nothing");
    found = n;
    return ms;
  };
  const auto reference = [&] { return GrepMs(state, grep); };
  std::vector<double> ratios, oursMs, grepMs;
  int round = 0;
  for (auto _ : state) {
    const auto [a, b] = InTurn(round, ours, reference);
    ratios.push_back(a / b);
    oursMs.push_back(a);
    grepMs.push_back(b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["find_ms"] = Median(oursMs);
  state.counters["grep_ms"] = Median(grepMs);
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_FindStored400k_vs_GrepF)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// The category's two files loaded as the window loads them, and the name file split alone.
void BM_CatalogueLoadBooks_100000(benchmark::State& state) {
  const std::string appDir = AppDirOf(FullHome());
  for (auto _ : state) {
    qb::ListPair books;
    if (qb::LoadBookFiles(appDir, *qb::SiteByCode(2), qb::Gbk("都市"), books) != qb::BookFiles::Loaded)
      state.SkipWithError("the category did not load");
    benchmark::DoNotOptimize(books.names.data());
  }
}
BENCHMARK(BM_CatalogueLoadBooks_100000)->Unit(benchmark::kMillisecond);

void BM_SplitLines_100000(benchmark::State& state) {
  const std::string bytes = *qb::ReadFileBytes(qb::RealPath(BookNamesPath()));
  for (auto _ : state) benchmark::DoNotOptimize(qb::SplitLines(bytes).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SplitLines_100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
