// Text-list files, name/address pairs, paths, folders and the catalogue files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string ReadAll(const fs::path& p) { return ReadFileBytes(p).value_or("<missing>"); }

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  // The pairs' lock file aside, where a file system that cannot lock a folder needs one.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != kPairLockFile) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct SplitCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, SplitsAtEveryLineEnd) { EXPECT_EQ(SplitLines(GetParam().bytes), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Files, SplitLinesTest,
                         ::testing::Values(SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           SplitCase{"Lf", "a\nb\n", {"a", "b"}}, SplitCase{"Cr", "a\rb\r", {"a", "b"}},
                                           SplitCase{"NoFinalLineEnd", "a\r\nb", {"a", "b"}},
                                           SplitCase{"Mixed", "a\r\r\nb\n\nc", {"a", "", "b", "", "c"}},
                                           SplitCase{"EmptyLines", "\r\n\r\n", {"", ""}}, SplitCase{"Empty", "", {}},
                                           SplitCase{"BytesUntouched", "\xB6\xE0\t \xFF\r\n", {"\xB6\xE0\t \xFF"}},
                                           SplitCase{"EmptyLastLine", "a\r\n\r\n", {"a", ""}},
                                           SplitCase{"EmptyLastLineLf", "a\n\n", {"a", ""}},
                                           SplitCase{"NoLineEnd", "ab", {"ab"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files whose lines are longer than the sixteen bytes the splitter looks at
// at once: every kind of line end, a CR LF across two such blocks, a lone CR
// at a block's last byte, lines of every length up to forty, the result
// held against a byte-by-byte split.
Lines SplitByteByByte(std::string_view bytes) {
  Lines lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

TEST(TextFiles, LongFilesSplitAsByteByByte) {
  for (const std::string end : {"\r\n", "\n", "\r", "\n\r", "\r\r\n"}) {
    for (size_t offset = 0; offset < 17; ++offset) {
      std::string bytes(offset, 'x');
      for (size_t length = 0; length <= 40; ++length)
        bytes += std::string(length, static_cast<char>('a' + length % 26)) + end;
      ASSERT_EQ(SplitLines(bytes), SplitByteByByte(bytes)) << offset;
      bytes.resize(bytes.size() - end.size());  // the last line without its end
      ASSERT_EQ(SplitLines(bytes), SplitByteByByte(bytes)) << offset;
    }
  }
  const std::string crAtBlockEnd = std::string(15, 'a') + "\r" + "\n" + std::string(15, 'b') + "\r";
  EXPECT_EQ(SplitLines(crAtBlockEnd), (Lines{std::string(15, 'a'), std::string(15, 'b')}));
}

// LoadLines reads a file in parts of 256 KB: a CR LF, a lone CR and an empty
// line across the end of a part split as in one piece.
TEST(TextFiles, LoadLinesSplitsAcrossTheReadParts) {
  TempDir dir;
  constexpr size_t kPart = 256 << 10;
  for (const std::string tail : {"\r\nb\r\n", "\rb", "\r\r\n", "\n\nb", "\r"}) {
    for (size_t before = kPart - 3; before <= kPart + 1; ++before) {
      std::string bytes;
      while (bytes.size() + 40 < before) bytes += "0123456789012345678901234567890123456\r\n";
      bytes += std::string(before - bytes.size(), 'a') + tail;
      ASSERT_TRUE(WriteFileAtomic(dir.path() / "f", bytes));
      const auto lines = LoadLines(GbkPathText(dir.path()) + "/f");
      ASSERT_TRUE(lines);
      ASSERT_EQ(*lines, SplitByteByByte(bytes)) << before;
    }
  }
}

// CR, LF and NUL become spaces wherever they stand, also past the eight bytes looked at at once.
TEST(TextFiles, MakeOneLineBlanksEveryBreakAndNul) {
  for (size_t at = 0; at < 20; ++at) {
    for (const char c : {'\r', '\n', '\0'}) {
      std::string text = Gbk("第一章 山河旧梦 abc");  // 20 bytes
      text[at] = c;
      std::string expected = text;
      expected[at] = ' ';
      MakeOneLine(text);
      EXPECT_EQ(text, expected) << at;
    }
  }
  std::string clean = Gbk("第一章 山河旧梦");
  const std::string before = clean;
  MakeOneLine(clean);
  EXPECT_EQ(clean, before);
}

// Files are read whole whatever their size, and a folder or a missing file is no file.
TEST(TextFiles, ReadsWholeFilesOfAnySize) {
  test::TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{1} << 20}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(WriteFileAtomic(dir.path() / "f", bytes));
    EXPECT_EQ(ReadFileBytes(dir.path() / "f"), bytes) << size;
  }
  EXPECT_EQ(ReadFileBytes(dir.path()), std::nullopt);
  EXPECT_EQ(ReadFileBytes(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(LoadLines(GbkPathText(dir.path()) + "/missing"), std::nullopt);
}

TEST(TextFiles, SaveWritesCrLfAfterEveryLineAndLoadsBack) {
  TempDir dir;
  // A GBK folder name whose second byte is 0x5C must not split the path.
  const std::string folder = dir.gbk() + Gbk("乗多玩");
  ASSERT_TRUE(EnsureFolder(folder));
  const std::string file = folder + "\\" + Gbk("分类") + ".ml";
  const Lines lines = {Gbk("玄幻"), "", "x"};
  ASSERT_TRUE(SaveLines(file, lines));
  EXPECT_EQ(ReadAll(dir.path() / "乗多玩" / "分类.ml"), Gbk("玄幻") + "\r\n\r\nx\r\n");
  EXPECT_EQ(LoadLines(file), lines);
  EXPECT_EQ(LoadLines(folder + "/missing.ml"), std::nullopt);
}

TEST(TextFiles, ReplacingIsAtomicAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string file = dir.gbk() + "list.ml";
  ASSERT_TRUE(SaveLines(file, {"old", "old"}));
  ASSERT_TRUE(SaveLines(file, {"new"}));
  EXPECT_EQ(ReadAll(dir.path() / "list.ml"), "new\r\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"list.ml"});
}

TEST(TextFiles, FailedWriteKeepsWhatWasThereAndCleansUp) {
  TempDir dir;
  fs::create_directory(dir.path() / "taken");
  std::ofstream(dir.path() / "taken" / "inside") << "keep";
  EXPECT_FALSE(SaveLines(dir.gbk() + "taken", {"x"}));  // a folder stands where the file would go
  EXPECT_FALSE(SaveLines(dir.gbk() + "nofolder/x.ml", {"x"}));
  EXPECT_EQ(ReadAll(dir.path() / "taken" / "inside"), "keep");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"taken"});
}

// A file written in parts replaces its target only when committed: dropped
// before, or unable to take its place, it leaves the target as it was and no
// temporary file.
TEST(TextFiles, PartFileReplacesTheTargetOnlyWhenCommitted) {
  TempDir dir;
  const fs::path target = dir.path() / "book.txt";
  std::ofstream(target) << "old";
  {
    PartFile file(target);
    ASSERT_TRUE(file.Append("new "));
    EXPECT_EQ(ReadAll(target), "old");
  }  // dropped
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"book.txt"});
  EXPECT_EQ(ReadAll(target), "old");
  {
    PartFile file(target);
    ASSERT_TRUE(file.Append("new "));
    ASSERT_TRUE(file.Append(std::string(300000, 'x')));
    ASSERT_TRUE(file.Commit());
    EXPECT_FALSE(file.Append("late"));
  }
  EXPECT_EQ(ReadAll(target), "new " + std::string(300000, 'x'));
  fs::create_directory(dir.path() / "taken");
  PartFile blocked(dir.path() / "taken");
  ASSERT_TRUE(blocked.Append("x"));
  EXPECT_FALSE(blocked.Commit());  // a folder stands where the file would go
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"book.txt", "taken"}));
  EXPECT_FALSE(PartFile(dir.path() / "nofolder" / "x").ok());
}

TEST(TextFiles, PairIsWrittenAndLoadedTogether) {
  TempDir dir;
  const std::string names = dir.gbk() + "a.ml";
  const std::string addresses = dir.gbk() + "a.ml.list";
  const ListPair pair{{"n1", "n2"}, {"u1"}};  // unequal lengths are kept, not repaired
  ASSERT_TRUE(SavePair(names, addresses, pair));
  auto loaded = LoadPair(names, addresses);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->names, pair.names);
  EXPECT_EQ(loaded->addresses, pair.addresses);

  ASSERT_TRUE(RemoveFile(addresses));
  EXPECT_EQ(LoadPair(names, addresses), std::nullopt);

  // When the second file cannot be written, the first one is not replaced either.
  fs::create_directory(dir.path() / "a.ml.list");
  EXPECT_FALSE(SavePair(names, addresses, ListPair{{"changed"}, {"changed"}}));
  EXPECT_EQ(ReadAll(dir.path() / "a.ml"), "n1\r\nn2\r\n");
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"a.ml", "a.ml.list"}));
}

// Four processes write one pair over and over while this one reads it: every
// pair read is one writer's whole pair (writer w writes w * 10 lines "nW"/"aW").
TEST(TextFiles, ConcurrentWritersNeverMixTheirPairs) {
  TempDir dir;
  const std::string names = dir.gbk() + "c.ml";
  const std::string addresses = names + ".list";
  ASSERT_TRUE(SavePair(names, addresses, {{"n0"}, {"a0"}}));
  constexpr int kWriters = 4;
  constexpr int kRounds = 200;
  std::vector<pid_t> writers;
  for (int w = 1; w <= kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const ListPair pair{Lines(static_cast<size_t>(w) * 10, "n" + std::to_string(w)),
                          Lines(static_cast<size_t>(w) * 10, "a" + std::to_string(w))};
      for (int r = 0; r < kRounds; ++r) {
        if (!SavePair(names, addresses, pair)) ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  int reads = 0, mixed = 0;
  const auto whole = [](const ListPair& p) {
    if (p.names.empty() || p.names.size() != p.addresses.size()) return false;
    const std::string tag = p.names[0].substr(1);
    for (size_t i = 0; i < p.names.size(); ++i) {
      if (p.names[i] != "n" + tag || p.addresses[i] != "a" + tag) return false;
    }
    return tag == "0" || p.names.size() == static_cast<size_t>(std::stoi(tag)) * 10;
  };
  for (int running = kWriters; running > 0;) {
    if (auto pair = LoadPair(names, addresses)) {
      ++reads;
      if (!whole(*pair)) ++mixed;
    }
    int status = 0;
    for (pid_t& pid : writers) {
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        pid = 0;
        --running;
      }
    }
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

// Writes that cannot be done fail, and the files that were there stay whole:
// a name too long for the file system, a folder that is a file, and a disk
// that fills up (a file-size limit stands in for it, in a child process).
TEST(TextFiles, FailedWritesKeepThePreviousFiles) {
  TempDir dir;
  const std::string names = dir.gbk() + "c.ml";
  const std::string addresses = names + ".list";
  const ListPair old{{"old"}, {"1"}};
  ASSERT_TRUE(SavePair(names, addresses, old));

  const std::string tooLong = dir.gbk() + std::string(300, 'x') + ".ml";
  EXPECT_FALSE(SavePair(tooLong, tooLong + ".list", old));
  EXPECT_FALSE(SaveLines(names + "/inside", {"x"}));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const ListPair big{Lines(2000, "a long line of the new list"), Lines(2000, "2")};
    ::_exit(SavePair(names, addresses, big) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  EXPECT_EQ(ReadAll(dir.path() / "c.ml"), "old\r\n");
  EXPECT_EQ(ReadAll(dir.path() / "c.ml.list"), "1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"c.ml", "c.ml.list"}));
}

// Temporary files of a process that is gone go at the next start; those of a
// living process and every other file stay.
TEST(TextFiles, StaleTemporariesOfGoneProcessesAreRemoved) {
  TempDir dir;
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  const std::string mine = std::to_string(::getpid());
  for (const std::string& name : std::vector<std::string>{
           "a.ml.tmp." + std::to_string(gone) + ".3", "a.ml.list.tmp." + std::to_string(gone) + ".4.old",
           "a.ml.tmp." + mine + ".1", "a.ml", "notes.tmp.x.1", "b.tmp.12"})
    std::ofstream(dir.path() / name) << "x";
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 2);
  EXPECT_EQ(FilesIn(dir.path()),
            (std::vector<std::string>{"a.ml", "a.ml.tmp." + mine + ".1", "b.tmp.12", "notes.tmp.x.1"}));
}

// --- sets of files cut short by a kill ------------------------------------------

// Every name in the folder, hidden ones too, sorted.
std::vector<std::string> AllFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int stepToEndAt = -1;
void EndAtStep(int step) {
  if (step == stepToEndAt) ::_exit(0);
}

// Runs SaveFileSet in a child process that ends right after `step`, as a kill
// there would end it (no destructor runs, nothing is cleaned up). False when
// the write never reached that step.
bool WriteCutShortAt(int step, const std::vector<std::string>& paths, const std::vector<Lines>& contents) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    stepToEndAt = step;
    SetCommitStepHookForTests(EndAtStep);
    static_cast<void>(SaveFileSet(paths, contents));
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Who comes next after the kill: the start's sweep, a loader, another writer.
enum class Next { Start, Load, Write };

struct CutCase {
  size_t files;  // 2: a pair; 3: like default.1-3 or a saved position
  int step;      // see SetCommitStepHookForTests: 2 is the journal in place
  Next next;
};

std::string CutCaseText(const CutCase& c) {
  const char* next[] = {"Start", "Load", "Write"};
  return (c.files == 2 ? "Pair" : "Three") + std::string("Step") + std::to_string(c.step) +
         next[static_cast<int>(c.next)];
}
void PrintTo(const CutCase& c, std::ostream* os) { *os << CutCaseText(c); }
std::string CutCaseName(const ::testing::TestParamInfo<CutCase>& info) { return CutCaseText(info.param); }

class CutShortWriteTest : public ::testing::TestWithParam<CutCase> {
 protected:
  // Generation g of the set: each file names the generation on every line, and
  // the files' lengths differ between generations.
  std::vector<Lines> Generation(int g) const {
    std::vector<Lines> set;
    for (size_t f = 0; f < GetParam().files; ++f)
      set.push_back(Lines(static_cast<size_t>(g) * 3 + f, "g" + std::to_string(g) + "-" + std::to_string(f)));
    return set;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths = {dir.gbk() + "c.ml", dir.gbk() + "c.ml.list", dir.gbk() + "c.ml.set"};
    paths.resize(GetParam().files);
    return paths;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names = {"c.ml", "c.ml.list", "c.ml.set"};
    names.resize(GetParam().files);
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
};

// Wherever the kill falls, whoever comes next finds one write's whole set:
// the old one while the journal was not in place yet, the new one from then
// on (the renames left are done from the journal), and nothing else is left.
TEST_P(CutShortWriteTest, NextFindsOneWholeSet) {
  const CutCase& c = GetParam();
  ASSERT_TRUE(SaveFileSet(Paths(), Generation(1)));
  ASSERT_TRUE(WriteCutShortAt(c.step, Paths(), Generation(2)));
  const int expected = c.step < 2 ? 1 : 2;
  switch (c.next) {
    case Next::Start:
      RemoveStaleTemporaries(dir.path());
      break;
    case Next::Load: {
      const LoadedFiles loaded = LoadFileSet(Paths());
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded.files, Generation(expected));
      break;
    }
    case Next::Write:
      ASSERT_TRUE(SaveFileSet(Paths(), Generation(3)));
      break;
  }
  const LoadedFiles after = LoadFileSet(Paths());
  ASSERT_TRUE(after);
  EXPECT_EQ(after.files, Generation(c.next == Next::Write ? 3 : expected));
  // What a load leaves of a write killed before its journal, the start removes.
  RemoveStaleTemporaries(dir.path());
  EXPECT_EQ(AllFilesIn(dir.path()), Names());
}

std::vector<CutCase> CutCases() {
  std::vector<CutCase> cases;
  for (size_t files : {2u, 3u})
    for (int step = 0; step <= 3 + static_cast<int>(files); ++step)
      for (Next next : {Next::Start, Next::Load, Next::Write}) cases.push_back({files, step, next});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, CutShortWriteTest, ::testing::ValuesIn(CutCases()), CutCaseName);

// A normal write leaves exactly its files: the journal is gone at the end,
// and the folder lock leaves no file.
TEST(TextFiles, ASetWriteLeavesOnlyItsFiles) {
  TempDir dir;
  ASSERT_TRUE(SaveFileSet({dir.gbk() + "b", dir.gbk() + "a", dir.gbk() + "c"}, {{"1"}, {"2"}, {}}));
  EXPECT_EQ(AllFilesIn(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ReadAll(dir.path() / "b"), "1\r\n");
  EXPECT_EQ(ReadAll(dir.path() / "c"), "");
}

// A set prepared in two steps: until its commit the old files stay as they
// were; a set dropped uncommitted leaves nothing; two sets prepared side by
// side and committed in turn each give their own files, and once dropped no
// temporary file or second name of an old file is left.
TEST(TextFiles, ASetWrittenInTwoStepsChangesNothingUntilItsCommit) {
  TempDir dir;
  const std::vector<std::string> first = {dir.gbk() + "a", dir.gbk() + "a.list"};
  const std::vector<std::string> second = {dir.gbk() + "b", dir.gbk() + "b.list"};
  ASSERT_TRUE(SaveFileSet(first, {{"old"}, {"1"}}));
  {
    FileSetWrite dropped(first, {"new\r\n", "2\r\n"});
    ASSERT_TRUE(dropped.prepared());
  }
  EXPECT_EQ(ReadAll(dir.path() / "a"), "old\r\n");
  EXPECT_EQ(AllFilesIn(dir.path()), (std::vector<std::string>{"a", "a.list"}));
  {
    FileSetWrite one(first, {"new\r\n", "2\r\n"});
    FileSetWrite two(second, {"b\r\n", "3\r\n"});
    ASSERT_TRUE(one.prepared() && two.prepared());
    EXPECT_EQ(ReadAll(dir.path() / "a"), "old\r\n");
    ASSERT_TRUE(one.Commit());
    EXPECT_FALSE(one.Commit()) << "a set commits once";
    ASSERT_TRUE(two.Commit());
  }
  EXPECT_EQ(ReadAll(dir.path() / "a"), "new\r\n");
  EXPECT_EQ(ReadAll(dir.path() / "a.list"), "2\r\n");
  EXPECT_EQ(ReadAll(dir.path() / "b.list"), "3\r\n");
  EXPECT_EQ(AllFilesIn(dir.path()), (std::vector<std::string>{"a", "a.list", "b", "b.list"}));
}

// A set whose file cannot be written beside its target is not prepared, says
// which file, commits nothing and leaves no temporary file.
TEST(TextFiles, ASetThatCannotBePreparedCommitsNothing) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.gbk() + "a", dir.gbk() + "none/b"};
  FileSetWrite write(paths, {"1\r\n", "2\r\n"});
  EXPECT_FALSE(write.prepared());
  EXPECT_EQ(write.failed(), 1u);
  size_t failed = 9;
  EXPECT_FALSE(write.Commit(&failed));
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(AllFilesIn(dir.path()), std::vector<std::string>{});
}

// A write that was cut short and cannot be completed now (a folder stands
// where a file goes) is kept, not swept, and no loader takes the half set
// meanwhile; once the way is free the next load completes it.
TEST(TextFiles, AnInterruptedWriteThatCannotBeCompletedIsKeptAndNotTakenHalf) {
  TempDir dir;
  const std::string names = dir.gbk() + "c.ml", addresses = names + ".list";
  ASSERT_TRUE(SavePair(names, addresses, {{"old"}, {"1"}}));
  ASSERT_TRUE(WriteCutShortAt(3, {names, addresses}, {{"new", "new"}, {"2", "2"}}));  // names renamed
  fs::remove(dir.path() / "c.ml.list");
  fs::create_directory(dir.path() / "c.ml.list");
  RemoveStaleTemporaries(dir.path());
  const LoadedFiles loaded = LoadFileSet({names, addresses});
  EXPECT_EQ(loaded.problem, ReadProblem::Unfinished);
  EXPECT_EQ(LoadPair(names, addresses), std::nullopt);
  EXPECT_FALSE(SavePair(names, addresses, {{"other"}, {"3"}}));  // nor is it written over

  fs::remove(dir.path() / "c.ml.list");
  const std::optional<ListPair> pair = LoadPair(names, addresses);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->names, (Lines{"new", "new"}));
  EXPECT_EQ(pair->addresses, (Lines{"2", "2"}));
  RemoveStaleTemporaries(dir.path());
  EXPECT_EQ(AllFilesIn(dir.path()), (std::vector<std::string>{"c.ml", "c.ml.list"}));
}

// A journal this program did not write renames nothing: not a file outside
// the folder, not a file that is not a temporary of its target. It goes.
struct ForeignJournalCase {
  const char* name;
  std::string text;
};

class ForeignJournalTest : public ::testing::TestWithParam<ForeignJournalCase> {};

TEST_P(ForeignJournalTest, RenamesNothingAndGoes) {
  TempDir dir;
  fs::create_directory(dir.path() / "in");
  const std::string names = dir.gbk() + "in/c.ml", addresses = names + ".list";
  ASSERT_TRUE(SavePair(names, addresses, {{"n"}, {"a"}}));
  std::ofstream(dir.path() / "victim") << "keep";
  std::ofstream(dir.path() / "in" / "c.ml.other") << "keep";
  test::WriteFile(dir.path() / "in" / kCommitJournal, GetParam().text);
  const std::optional<ListPair> pair = LoadPair(names, addresses);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->names, Lines{"n"});
  EXPECT_EQ(pair->addresses, Lines{"a"});
  EXPECT_EQ(ReadAll(dir.path() / "victim"), "keep");
  EXPECT_EQ(AllFilesIn(dir.path() / "in"), (std::vector<std::string>{"c.ml", "c.ml.list", "c.ml.other"}));
}

std::string Journal(const std::string& target, const std::string& temporary, const std::string& tail = "end\n") {
  const auto name = [](const std::string& n) { return std::to_string(n.size()) + ":" + n + "\n"; };
  return "quillbay commit 1\nwriter 1\nfiles 1\n" + name(target) + name(temporary) + name("") + tail;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignJournalTest,
    ::testing::Values(ForeignJournalCase{"Empty", ""}, ForeignJournalCase{"Garbage", "rename everything\n"},
                      ForeignJournalCase{"OutOfTheFolder", Journal("c.ml", "../victim")},
                      ForeignJournalCase{"IntoAnotherFolder", Journal("../victim", "../victim.tmp.1.1")},
                      ForeignJournalCase{"NotATemporaryOfItsTarget", Journal("c.ml", "c.ml.other")},
                      ForeignJournalCase{"CutShort", Journal("c.ml", "c.ml.tmp.1.1", "")},
                      ForeignJournalCase{"LengthPastTheEnd", "quillbay commit 1\nwriter 1\nfiles 1\n999:c.ml\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file larger than the reader takes is not read at all: a sparse file of
// 3 GiB costs no memory and no time.
struct LimitCase {
  const char* name;
  unsigned long long size;
  size_t limit;
  bool read;
};

class ReadLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadLimitTest, LargerFilesAreNotRead) {
  const LimitCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.path() / "f";
  std::ofstream(file) << "";
  fs::resize_file(file, c.size);
  ReadProblem problem = ReadProblem::None;
  const std::optional<std::string> bytes = ReadFileBytes(file, c.limit, &problem);
  EXPECT_EQ(bytes.has_value(), c.read);
  EXPECT_EQ(problem, c.read ? ReadProblem::None : ReadProblem::TooLarge);
  if (bytes) {
    EXPECT_EQ(bytes->size(), c.size);
  }
  const std::optional<Lines> lines = LoadLines(GbkPathText(file), c.limit, &problem);
  EXPECT_EQ(lines.has_value(), c.read);
  EXPECT_EQ(problem, c.read ? ReadProblem::None : ReadProblem::TooLarge);
  EXPECT_EQ(ReadableFile(file, c.limit, &problem), c.read);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadLimitTest,
                         ::testing::Values(LimitCase{"BelowTheLimit", 999, 1000, true},
                                           LimitCase{"AtTheLimit", 1000, 1000, true},
                                           LimitCase{"OneByteOver", 1001, 1000, false},
                                           LimitCase{"EmptyWithNoRoom", 0, 0, true},
                                           LimitCase{"ThreeGibibytes", 3ULL << 30, 64 << 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFiles, AMissingFileIsToldFromAnUnreadableOne) {
  TempDir dir;
  ReadProblem problem = ReadProblem::None;
  EXPECT_FALSE(ReadFileBytes(dir.path() / "none", 100, &problem));
  EXPECT_EQ(problem, ReadProblem::Missing);
  EXPECT_FALSE(LoadLines(dir.gbk(), 100, &problem));  // a folder
  EXPECT_EQ(problem, ReadProblem::Unreadable);
  const LoadedFiles loaded = LoadFileSet({dir.gbk() + "a", dir.gbk() + "b"});
  EXPECT_EQ(loaded.problem, ReadProblem::Missing);
  EXPECT_EQ(loaded.failed, 0u);
}

struct PathCase {
  const char* name;
  std::string gbk;
  std::string real;  // UTF-8
};

class RealPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RealPathTest, DecodesFirstThenMapsBackslashes) { EXPECT_EQ(RealPath(GetParam().gbk).string(), GetParam().real); }

INSTANTIATE_TEST_SUITE_P(Paths, RealPathTest,
                         ::testing::Values(PathCase{"Mixed", "/home/q\\set\\default.0", "/home/q/set/default.0"},
                                           PathCase{"SiteFolder", "/q\\" + Gbk("多玩") + "/fenlei.ml",
                                                    "/q/多玩/fenlei.ml"},
                                           PathCase{"TrailByte5C", "/q\\" + Gbk("乗") + "\\x", "/q/乗/x"}),
                         [](const auto& info) { return std::string(info.param.name); });

class SafeComponentTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafeComponentTest, KeepsTheNameInsideItsFolder) { EXPECT_EQ(SafeComponent(GetParam().gbk), GetParam().real); }

INSTANTIATE_TEST_SUITE_P(
    Paths, SafeComponentTest,
    ::testing::Values(PathCase{"Plain", Gbk("玄幻奇幻"), Gbk("玄幻奇幻")},
                      PathCase{"Slash", "../../etc/x", ".._.._etc_x"}, PathCase{"Backslash", "a\\b", "a_b"},
                      PathCase{"Nul", std::string("a\0b", 3), "a_b"}, PathCase{"TrailByte5CKept", Gbk("乗"), Gbk("乗")},
                      PathCase{"LeadThenRealBackslash", "\x81\\", "\x81\\"},
                      PathCase{"InvalidLeadThenSlash", "\xFF/", "__"},
                      // 0xA1 0x5C is no character: decoded, the "\\" would stand alone.
                      PathCase{"LeadWithoutCharacterThenBackslash", "a\xA1\\b", "a__b"},
                      PathCase{"TruncatedLeadAtTheEnd", Gbk("书") + "\xB5", Gbk("书") + "_"}, PathCase{"Dot", ".", "_"},
                      PathCase{"DotDot", "..", "_"}, PathCase{"DotsAndName", "..a", "..a"}, PathCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Folders, HomeOptionWins) {
  TempDir dir;
  std::string error;
  auto f = ResolveFolders(dir.path() / "new home", dir.path(), &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->appDir, GbkPathText(dir.path() / "new home") + "\\");
  EXPECT_EQ(f->setDir, f->appDir + "set\\");
  EXPECT_EQ(f->seeDir, f->appDir + "see\\");
  EXPECT_TRUE(fs::is_directory(dir.path() / "new home"));
  EXPECT_FALSE(fs::exists(dir.path() / "new home" / "set"));  // SetDir and SeeDir are created at start-up
}

TEST(Folders, ProgramFolderWhenWritableElseUserData) {
  TempDir program, home;
  std::string error;
  auto f = ResolveFolders(std::nullopt, program.path(), &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->appDir, program.gbk());

  // A folder the program cannot write to (one that is gone serves when the test runs as root).
  const fs::path unwritable = ::geteuid() == 0 ? program.path() / "gone" : program.path();
  if (::geteuid() != 0) fs::permissions(program.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  f = ResolveFolders(std::nullopt, unwritable, &error);
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->appDir, GbkPathText(home.path() / ".local/share/quillbay") + "\\");
}

// An installed program's bin folder (beside share/quillbay/) holds other
// programs: the catalogue goes to the user's data folder even where the folder
// is writable (as for root), and so does the sample sites' demo-home.
TEST(Folders, AnInstalledProgramKeepsItsFilesInTheUserDataFolder) {
  TempDir prefix, portable, home;
  fs::create_directories(prefix.path() / "bin");
  fs::create_directories(prefix.path() / "share" / "quillbay");
  fs::create_directories(portable.path() / "bin");
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  std::string error;
  auto installed = ResolveFolders(std::nullopt, prefix.path() / "bin", &error);
  auto unpacked = ResolveFolders(std::nullopt, portable.path() / "bin", &error);
  const fs::path installedDemo = DemoHome(prefix.path() / "bin");
  const fs::path unpackedDemo = DemoHome(portable.path() / "bin");
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(installed && unpacked) << error;
  EXPECT_EQ(installed->appDir, GbkPathText(home.path() / ".local/share/quillbay") + "\\");
  EXPECT_EQ(installedDemo, home.path() / ".local/share/quillbay" / "demo-home");
  EXPECT_FALSE(fs::exists(prefix.path() / "bin" / "set"));
  // A bin folder with no share/quillbay/ beside it is a program folder like any other.
  EXPECT_EQ(unpacked->appDir, GbkPathText(portable.path() / "bin") + "\\");
  EXPECT_EQ(unpackedDemo, portable.path() / "bin" / "demo-home");
}

TEST(CatalogueFiles, CategoryPairPerSite) {
  TempDir dir;
  const std::string app = dir.gbk();
  const Site& duowan = *SiteByCode(1);
  const Site& xs8 = *SiteByCode(3);
  ASSERT_TRUE(EnsureFolder(SiteFolder(app, duowan)));
  ASSERT_TRUE(EnsureFolder(SiteFolder(app, xs8)));

  ASSERT_TRUE(SaveCategoryFiles(app, duowan, {{Gbk("所有分类")}, {"http://x/include/finish/all_1.html"}}));
  EXPECT_TRUE(fs::exists(dir.path() / "多玩" / "fenlei.ml.list"));

  // 言情小说吧 keeps no category address file: none is written or read.
  ASSERT_TRUE(SaveCategoryFiles(app, xs8, {{"5000", "10000"}, {}}));
  EXPECT_EQ(FilesIn(dir.path() / "言情小说吧"), std::vector<std::string>{"fenlei.ml"});
  auto cats = LoadCategoryFiles(app, xs8);
  ASSERT_TRUE(cats);
  EXPECT_EQ(cats->names, (Lines{"5000", "10000"}));

  EXPECT_EQ(LoadCategoryFiles(app, *SiteByCode(4)), std::nullopt);  // no catalogue yet
}

TEST(CatalogueFiles, BookPairStates) {
  TempDir dir;
  const std::string app = dir.gbk();
  const Site& site = *SiteByCode(2);
  ASSERT_TRUE(EnsureFolder(SiteFolder(app, site)));
  ListPair books;

  // Categories but no book files yet: an empty book list, not an error.
  EXPECT_EQ(LoadBookFiles(app, site, Gbk("武侠"), books), BookFiles::Missing);
  EXPECT_TRUE(books.names.empty());

  ASSERT_TRUE(SaveBookFiles(app, site, Gbk("武侠"), {{Gbk("《书》")}, {"123"}}));
  EXPECT_EQ(ReadAll(dir.path() / "小说阅读网" / "武侠.ml.list"), "123\r\n");
  EXPECT_EQ(LoadBookFiles(app, site, Gbk("武侠"), books), BookFiles::Loaded);
  EXPECT_EQ(books.addresses, Lines{"123"});

  // The name file without its address file is a file error.
  fs::remove(dir.path() / "小说阅读网" / "武侠.ml.list");
  EXPECT_EQ(LoadBookFiles(app, site, Gbk("武侠"), books), BookFiles::Error);

  // A category name from a site cannot lead out of the site folder.
  ASSERT_TRUE(SaveBookFiles(app, site, "../../evil", {{"a"}, {"b"}}));
  EXPECT_TRUE(fs::exists(dir.path() / "小说阅读网" / ".._.._evil.ml"));
  EXPECT_EQ(LoadBookFiles(app, site, "../../evil", books), BookFiles::Loaded);
}

// A category called fenlei wrote its books over the category pair; found while
// writing fuzz_catalogue's rule that a category's files are never those.
TEST(CatalogueFiles, ACategoryCalledFenleiKeepsTheCategoryFiles) {
  TempDir dir;
  const std::string app = dir.gbk();
  const Site& site = *SiteByCode(1);
  ASSERT_TRUE(EnsureFolder(SiteFolder(app, site)));
  const ListPair categories{{"fenlei", "fenlei_"}, {"a", "b"}};
  ASSERT_TRUE(SaveCategoryFiles(app, site, categories));
  ASSERT_TRUE(SaveBookFiles(app, site, "fenlei", {{Gbk("《甲》")}, {"1"}}));
  ASSERT_TRUE(SaveBookFiles(app, site, "fenlei_", {{Gbk("《乙》")}, {"2"}}));
  const auto back = LoadCategoryFiles(app, site);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->names, categories.names);
  EXPECT_EQ(back->addresses, categories.addresses);
  ListPair books;
  ASSERT_EQ(LoadBookFiles(app, site, "fenlei", books), BookFiles::Loaded);
  EXPECT_EQ(books.addresses, Lines{"1"});
  ASSERT_EQ(LoadBookFiles(app, site, "fenlei_", books), BookFiles::Loaded);
  EXPECT_EQ(books.addresses, Lines{"2"});
  EXPECT_TRUE(fs::exists(dir.path() / "多玩" / "fenlei_.ml"));
  EXPECT_TRUE(fs::exists(dir.path() / "多玩" / "fenlei__.ml"));
}

// Found by fuzz_catalogue: a category whose file name fitted but whose
// temporary (".tmp.PID.N.old" more) did not could be read and never written,
// and a longer one not even created. Long names are cut at a character and
// told apart by a hash of the whole name.
TEST(CatalogueFiles, ALongCategoryNameStillGetsItsFiles) {
  TempDir dir;
  const std::string app = dir.gbk();
  const Site& site = *SiteByCode(2);
  ASSERT_TRUE(EnsureFolder(SiteFolder(app, site)));
  std::string one, other;
  for (int i = 0; i < 80; ++i) one += Gbk("长");  // 240 bytes in UTF-8
  other = one + Gbk("名");
  ASSERT_TRUE(SaveBookFiles(app, site, one, {{Gbk("《甲》")}, {"1"}}));
  ASSERT_TRUE(SaveBookFiles(app, site, other, {{Gbk("《乙》")}, {"2"}}));
  ListPair books;
  ASSERT_EQ(LoadBookFiles(app, site, one, books), BookFiles::Loaded);
  EXPECT_EQ(books.addresses, Lines{"1"});
  ASSERT_EQ(LoadBookFiles(app, site, other, books), BookFiles::Loaded);
  EXPECT_EQ(books.addresses, Lines{"2"});
  const std::string name = RealPath(BookAddressesFile(app, site, one)).filename().string();
  EXPECT_LE(name.size(), 190u);
  EXPECT_EQ(name.substr(0, 9), "长长长");  // whole characters first
  // A name that fits keeps its plain file name.
  EXPECT_EQ(RealPath(BookNamesFile(app, site, Gbk("武侠"))).filename().string(), "武侠.ml");
}

TEST(Sites, TableAndLookups) {
  ASSERT_GE(Sites().size(), 4u);
  for (const auto& s : Sites()) {
    EXPECT_EQ(SiteByCode(s.code), &s);
    EXPECT_EQ(SiteByName(s.name), &s);
  }
  EXPECT_EQ(SiteByName(Gbk("多玩 ")), nullptr);  // byte-exact
  EXPECT_EQ(SiteByCode(0), nullptr);
  EXPECT_EQ(SiteByCode(9), nullptr);
  EXPECT_FALSE(SiteByCode(3)->categoryAddressFile);
  EXPECT_EQ(SiteByArgument("飞库"), SiteByCode(4));
  EXPECT_EQ(SiteByArgument("3"), SiteByCode(3));
  // The table is in the order of the site menu: the four first sites, then
  // any compiled site added after them.
  std::vector<std::string> menu;
  for (const Site& s : Sites()) menu.push_back(GbkToUtf8(s.caption));
  menu.resize(4);
  EXPECT_EQ(menu, (std::vector<std::string>{"多玩文学博客", "*飞库手机电子书", "小说阅读网", "言情小说吧"}));
}

}  // namespace
}  // namespace qb
