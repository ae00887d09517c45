// The bookshelf: its file, the rows across the reader's opening, reading and
// closing, two programs writing it at once, and the news check against the
// sample sites (no news, news, a source down, a book open meanwhile).
#include "shelf/shelf.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/positions.h"
#include "base/settings.h"
#include "demo/demo_sites.h"
#include "shelf/shelf_check.h"
#include "shelf_books.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// --- the file -------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string line;  // GBK
  bool row;          // read as a row
  std::string bookName;
  int readEntry, entries, seen;
};

class ShelfLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ShelfLineTest, ReadsTheFields) {
  const LineCase& c = GetParam();
  const std::optional<ShelfBook> b = ParseShelfLine(c.line);
  ASSERT_EQ(b.has_value(), c.row);
  if (!b) return;
  EXPECT_EQ(b->name, c.bookName);
  EXPECT_EQ(b->readEntry, c.readEntry);
  EXPECT_EQ(b->entries, c.entries);
  EXPECT_EQ(b->seenEntries, c.seen);
  // What was read is written back the same and read again the same.
  EXPECT_EQ(FormatShelfLine(*ParseShelfLine(FormatShelfLine(*b))), FormatShelfLine(*b));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShelfLineTest,
    ::testing::Values(
        LineCase{"WholeRow", Gbk("多玩\tbook/1/\t书\t作者\t5\t第六章\t12\t第十二章\t100\t200\t10\t"), true, Gbk("书"), 5,
                 12, 10},
        // The key fields alone: a row added by hand in an editor.
        LineCase{"KeyFieldsOnly", Gbk("多玩\tbook/1/\t书"), true, Gbk("书"), -1, 0, 0},
        // A later version's extra fields are ignored.
        LineCase{"ExtraFields", Gbk("多玩\tbook/1/\t书\t\t1\t\t3\t\t0\t0\t3\t\tmore\tand more"), true, Gbk("书"), 1, 3, 3},
        LineCase{"NumbersThatAreNone", Gbk("多玩\tbook/1/\t书\t\tx\t\t-7\t\tlate\t\t"), true, Gbk("书"), -1, 0, 0},
        // A name with a character GBK lacks (GB18030, four bytes).
        LineCase{"FourByteCharacter", "site\taddr\t\x81\x30\x89\x37", true, "\x81\x30\x89\x37", -1, 0, 0},
        // A NUL reads as the space it is written as, so the row read is the row written back.
        LineCase{"NulInAField", std::string("s\ta\tx\0y", 7), true, "x y", -1, 0, 0},
        LineCase{"TwoFields", "多玩\tbook/1/", false, "", 0, 0, 0},
        LineCase{"EmptyAddress", "多玩\t\t书", false, "", 0, 0, 0}, LineCase{"Empty", "", false, "", 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShelfFileTest, FieldsNeverCarryTheSeparatorOrALineEnd) {
  test::TempDir dir;
  Shelf shelf;
  AddBook(shelf, "s", "a", "one\ttwo\r\nthree").readTitle = "t\tt";
  ASSERT_TRUE(SaveShelf(dir.gbk(), shelf));
  const std::optional<Shelf> back = LoadShelf(dir.gbk());
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ((*back)[0].name, "one two  three");
  EXPECT_EQ((*back)[0].readTitle, "t t");
  EXPECT_EQ(test::ReadFile(dir.path() / "shelf.txt"), "s\ta\tone two  three\t\t-1\tt t\t0\t\t0\t0\t0\t\r\n");
}

TEST(ShelfFileTest, AMissingFileIsAnEmptyShelfAndAFolderInItsPlaceAnError) {
  test::TempDir dir;
  std::string error;
  EXPECT_TRUE(LoadShelf(dir.gbk(), &error)->empty());
  fs::create_directory(dir.path() / "shelf.txt");
  EXPECT_FALSE(LoadShelf(dir.gbk(), &error));
  EXPECT_NE(error.find("shelf.txt"), std::string::npos);
  // An update of an unreadable shelf writes nothing.
  EXPECT_NE(UpdateShelf(dir.gbk(), [](Shelf& s) { return AddBook(s, "s", "a", "n"), true; }), "");
  EXPECT_TRUE(fs::is_directory(dir.path() / "shelf.txt"));
}

// --- rows across the reader's opening, reading and closing ----------------------

Lines Titles(int n) {
  Lines titles;
  for (int i = 0; i < n; ++i) titles.push_back("chapter " + std::to_string(i));
  return titles;
}

TEST(ShelfRowTest, FollowsOpeningReadingAndClosing) {
  Shelf shelf;
  ReaderState state{"site", "book/1/", "book", -1, Titles(10)};
  NoteReading(shelf, state, 100);  // opened
  ASSERT_EQ(shelf.size(), 1u);
  EXPECT_EQ(shelf[0].readEntry, -1);
  EXPECT_EQ(shelf[0].entries, 10);
  EXPECT_EQ(shelf[0].latestTitle, "chapter 9");
  EXPECT_EQ(shelf[0].foundAt, 100);
  EXPECT_EQ(shelf[0].NewEntries(), 0);

  state.entry = 4;  // read up to entry 4, then closed
  NoteReading(shelf, state, 200);
  ASSERT_EQ(shelf.size(), 1u);
  EXPECT_EQ(shelf[0].readEntry, 4);
  EXPECT_EQ(shelf[0].readTitle, "chapter 4");
  EXPECT_EQ(shelf[0].Following(), 5);
  EXPECT_EQ(shelf[0].readAt, 200);
  EXPECT_EQ(shelf[0].foundAt, 100);  // nothing new

  // A check finds two more entries: news, the reading stays.
  ApplyCheck(shelf, {{"site", "book/1/", CheckOutcome::Kind::News, 12, 2, "chapter 11", "", ""}}, 300);
  EXPECT_EQ(shelf[0].NewEntries(), 2);
  EXPECT_EQ(shelf[0].Following(), 7);
  EXPECT_EQ(shelf[0].readEntry, 4);
  EXPECT_EQ(shelf[0].latestTitle, "chapter 11");
  EXPECT_EQ(shelf[0].foundAt, 300);

  // Closed by a reader that had the book open since before the check (10
  // entries): the news found meanwhile stays news.
  state.entry = 9;
  NoteReading(shelf, state, 400);
  EXPECT_EQ(shelf[0].entries, 12);
  EXPECT_EQ(shelf[0].NewEntries(), 2);
  EXPECT_EQ(shelf[0].readEntry, 9);

  // Opened again: the reader has all 12, nothing is news any more.
  state.titles = Titles(12);
  NoteReading(shelf, state, 500);
  EXPECT_EQ(shelf[0].NewEntries(), 0);
  EXPECT_EQ(shelf[0].readEntry, 9);
  EXPECT_EQ(shelf[0].Following(), 2);
}

TEST(ShelfRowTest, SortsByLastReadOrLastUpdateAndFiltersNews) {
  Shelf shelf;
  for (int i = 0; i < 3; ++i) {
    ShelfBook& b = AddBook(shelf, "s", std::to_string(i), "book" + std::to_string(i));
    b.readAt = 10 + i;         // 2 read last
    b.foundAt = 30 - i;        // 0 updated last
    b.entries = b.seenEntries = 5;
  }
  shelf[1].entries = 7;
  const auto names = [](const std::vector<const ShelfBook*>& rows) {
    std::vector<std::string> out;
    for (const ShelfBook* b : rows) out.push_back(b->name);
    return out;
  };
  EXPECT_EQ(names(SortedShelf(shelf, ShelfOrder::LastRead, false)),
            (std::vector<std::string>{"book2", "book1", "book0"}));
  EXPECT_EQ(names(SortedShelf(shelf, ShelfOrder::LastUpdate, false)),
            (std::vector<std::string>{"book0", "book1", "book2"}));
  EXPECT_EQ(names(SortedShelf(shelf, ShelfOrder::LastRead, true)), std::vector<std::string>{"book1"});
  EXPECT_EQ(NewsMessage(shelf), Utf8ToGbk("1 本书有更新"));
  EXPECT_EQ(RemoveBooksNamed(shelf, "book1"), 1);
  EXPECT_EQ(NewsMessage(shelf), "");
}

// --- one book from several sites ---------------------------------------------------

// "site|address|name|author|readAt|cover" (UTF-8; the sites are any names).
ShelfBook Row(const std::string& shorthand) {
  std::vector<std::string> f;
  for (size_t from = 0;;) {
    const size_t bar = shorthand.find('|', from);
    f.push_back(shorthand.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  f.resize(6);
  ShelfBook b;
  b.site = Gbk(f[0]);
  b.address = f[1];
  b.name = Gbk(f[2]);
  b.author = Gbk(f[3]);
  b.readAt = f[4].empty() ? 0 : std::stoll(f[4]);
  b.cover = f[5];
  return b;
}

struct JoinRowsCase {
  const char* label;
  std::vector<std::string> before, after;
};

class JoinShelfRowsTest : public ::testing::TestWithParam<JoinRowsCase> {};

// Rows of one book are joined when the shelf is read, so every list of the
// shelf (the window, quillbay-cli shelf, the check) shows the book once; the
// file keeps its lines until the next change writes it.
TEST_P(JoinShelfRowsTest, OneRowPerBookWhenRead) {
  const JoinRowsCase& c = GetParam();
  test::TempDir dir;
  Shelf before, expected;
  for (const auto& shorthand : c.before) before.push_back(Row(shorthand));
  for (const auto& shorthand : c.after) expected.push_back(Row(shorthand));
  ASSERT_TRUE(SaveShelf(dir.gbk(), before));
  const std::optional<Shelf> loaded = LoadShelf(dir.gbk());
  ASSERT_TRUE(loaded);
  std::vector<std::string> got, want;
  for (const ShelfBook& b : *loaded) got.push_back(GbkToUtf8(FormatShelfLine(b)));
  for (const ShelfBook& b : expected) want.push_back(GbkToUtf8(FormatShelfLine(b)));
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JoinShelfRowsTest,
    ::testing::Values(
        // The later reading's row, where the book's first row stood.
        JoinRowsCase{"SameBookOnTwoSites",
                     {"墨香书院|m/1|星河||100", "多玩|d/9|别的书||50", "听雨文库|t/1|星河||200"},
                     {"听雨文库|t/1|星河||200", "多玩|d/9|别的书||50"}},
        JoinRowsCase{"TraditionalName",
                     {"墨香书院|m/1|剑来风云||300", "听雨文库|t/1|劍來風雲||200"},
                     {"墨香书院|m/1|剑来风云||300"}},
        JoinRowsCase{"AuthorAndCoverOfTheOtherRowAreKept",
                     {"墨香书院|m/1|星河|林某|100|c.jpg", "听雨文库|t/1|星河||200|"},
                     {"听雨文库|t/1|星河|林某|200|c.jpg"}},
        JoinRowsCase{"DifferentAuthorsStayApart",
                     {"墨香书院|m/1|星河|林某|100", "听雨文库|t/1|星河|沈某|200"},
                     {"墨香书院|m/1|星河|林某|100", "听雨文库|t/1|星河|沈某|200"}},
        JoinRowsCase{"ARowWithoutAuthorBetweenTwoAuthorsStays",
                     {"墨香书院|m/1|星河|林某|100", "听雨文库|t/1|星河||200", "多玩|d/1|星河|沈某|300"},
                     {"墨香书院|m/1|星河|林某|100", "听雨文库|t/1|星河||200", "多玩|d/1|星河|沈某|300"}},
        JoinRowsCase{"ABookTwiceOnOneSiteLeavesTheOtherSitesRowAlone",
                     {"墨香书院|m/1|星河||100", "墨香书院|m/2|星河||150", "听雨文库|t/1|星河||200"},
                     {"墨香书院|m/1|星河||100", "墨香书院|m/2|星河||150", "听雨文库|t/1|星河||200"}},
        JoinRowsCase{"TwoBooksOfOneNameOnOneSiteStayApart",
                     {"墨香书院|m/1|星河||100", "墨香书院|m/2|星河||200"},
                     {"墨香书院|m/1|星河||100", "墨香书院|m/2|星河||200"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The reader reading a shelved book on another site: the one row follows it
// there (no second row), and its counts are those of the new site's contents,
// without news.
TEST(ShelfRowTest, ReadingTheBookOnAnotherSiteMovesItsRow) {
  Shelf shelf = {Row("墨香书院|m/1|星河|林某|100|c.jpg"), Row("多玩|d/9|别的书||50")};
  shelf[0].readEntry = 30;
  shelf[0].entries = 40;
  shelf[0].seenEntries = 38;
  shelf[0].latestTitle = Gbk("第四十章");
  const ReaderState there{Gbk("听雨文库"), "t/1", Gbk("星河"), 27, Lines(35, Gbk("章"))};
  NoteReading(shelf, there, 500);
  ASSERT_EQ(shelf.size(), 2u);
  const ShelfBook& b = shelf[0];
  EXPECT_EQ(b.Key(), Gbk("听雨文库") + "\tt/1");
  EXPECT_EQ(b.readEntry, 27);
  EXPECT_EQ(b.entries, 35);
  EXPECT_EQ(b.NewEntries(), 0);
  EXPECT_EQ(b.Following(), 7);
  EXPECT_EQ(b.author, Gbk("林某"));
  EXPECT_EQ(b.cover, "c.jpg");
  EXPECT_EQ(b.readAt, 500);
  // The same reading again finds the row by its new key.
  NoteReading(shelf, there, 600);
  EXPECT_EQ(shelf.size(), 2u);
  EXPECT_EQ(shelf[0].readAt, 600);
}

// --- two programs at once ---------------------------------------------------------

TEST(ShelfFileTest, TwoProgramsWritingAtOnceLoseNoRow) {
  test::TempDir dir;
  constexpr int kRows = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each program adds its rows one write at a time, reading the file each time.
      for (int i = 0; i < kRows; ++i) {
        const std::string address = std::to_string(p) + "/" + std::to_string(i);
        if (!UpdateShelf(dir.gbk(), [&](Shelf& s) { return AddBook(s, "site", address, "n"), true; }).empty())
          ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::optional<Shelf> shelf = LoadShelf(dir.gbk());
  ASSERT_TRUE(shelf);
  std::set<std::string> keys;
  for (const ShelfBook& b : *shelf) keys.insert(b.address);
  EXPECT_EQ(keys.size(), 2u * kRows);
  // No temporary of the atomic writes is left.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "shelf.txt" || e.path().filename() == "shelf.txt.lock") << e.path();
}

// --- the news check against the sample sites ---------------------------------------

// One server and its two rule sites for the whole program: the rule sites keep
// the base they were loaded with.
class SampleShelf : public ::testing::Environment {
 public:
  void SetUp() override {
    demo = std::make_unique<DemoSites>();
    test::LoadSampleRuleSites(*demo, dir.path());
  }
  void TearDown() override { demo.reset(); }
  static std::unique_ptr<DemoSites> demo;
  test::TempDir dir;
};
std::unique_ptr<DemoSites> SampleShelf::demo;
const auto* const kSampleShelf = ::testing::AddGlobalTestEnvironment(new SampleShelf);

// Sets QUILLBAY_DEMO_EXTRA_CHAPTERS while it lives.
class ExtraChapters final {
 public:
  explicit ExtraChapters(const std::string& value) { ::setenv("QUILLBAY_DEMO_EXTRA_CHAPTERS", value.c_str(), 1); }
  ~ExtraChapters() { ::unsetenv("QUILLBAY_DEMO_EXTRA_CHAPTERS"); }
};

class ShelfCheckTest : public ::testing::Test {
 protected:
  ShelfCheckTest() { SampleShelf::demo->Apply(settings); }
  // One book of each sample site, checked once so that the shelf knows its contents.
  Shelf KnownShelf() {
    Shelf shelf;
    for (const int code : test::kSampleSites) shelf.push_back(test::SampleRow(*SampleShelf::demo, code, 2));
    const std::vector<CheckOutcome> first = CheckShelf(shelf, settings, dir.gbk());
    for (const CheckOutcome& o : first) EXPECT_EQ(o.kind, CheckOutcome::Kind::Unchanged) << o.error;
    ApplyCheck(shelf, first, 100);
    return shelf;
  }
  std::string ExtraFor(int code, int add) {
    const int number = demo::BookAt(code, 2).number;
    return std::to_string(code) + ":" + std::to_string(number) + "=" + std::to_string(add);
  }
  test::TempDir dir;
  Settings settings = DefaultSettings();
};

TEST_F(ShelfCheckTest, AHandAddedBookGetsItsContentsWithoutNews) {
  Shelf shelf = {test::SampleRow(*SampleShelf::demo, 1, 0)};
  const std::vector<CheckOutcome> out = CheckShelf(shelf, settings, dir.gbk());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, CheckOutcome::Kind::Unchanged);
  EXPECT_EQ(out[0].entries, demo::BookAt(1, 0).chapters);
  ApplyCheck(shelf, out, 100);
  EXPECT_EQ(shelf[0].entries, out[0].entries);
  EXPECT_EQ(shelf[0].NewEntries(), 0);
  EXPECT_EQ(shelf[0].latestTitle, Utf8ToGbk(demo::ChapterTitle(demo::BookAt(1, 0), demo::BookAt(1, 0).chapters)));
}

struct CheckCase {
  const char* name;
  int grownSite;  // the site whose book gets chapters (0: none)
  int added;
  int downSite;  // the site whose server is unreachable (0: none)
};

class ShelfCheckTableTest : public ShelfCheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ShelfCheckTableTest, ReportsEachBook) {
  const CheckCase& c = GetParam();
  Shelf shelf = KnownShelf();
  const Shelf before = shelf;
  ExtraChapters extra(c.grownSite ? ExtraFor(c.grownSite, c.added) : "");
  Settings s = settings;
  Shelf checked = shelf;
  if (c.downSite) {
    // A port nobody listens on: the site's own base for a built-in site, the address for a rule site.
    const std::string closed = "http://127.0.0.1:1";
    const Site* site = test::SampleSite(c.downSite);
    if (site->base) {
      s.*(site->base) = closed;
    } else {
      for (ShelfBook& b : checked)
        if (b.site == site->name) b.address = closed + "/moxiang/book/1/";
    }
  }
  std::vector<CheckProgress> steps;
  std::mutex mutex;
  CheckOptions options;
  options.progress = [&](const CheckProgress& p) {
    std::lock_guard lock(mutex);
    steps.push_back(p);
  };
  std::vector<CheckOutcome> out = CheckShelf(checked, s, dir.gbk(), options);
  ASSERT_EQ(out.size(), shelf.size());
  ASSERT_EQ(steps.size(), shelf.size());  // a progress line per book
  EXPECT_EQ(steps.back().done, static_cast<int>(shelf.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    const int code = test::kSampleSites[i];
    SCOPED_TRACE(code);
    if (code == c.downSite) {
      EXPECT_EQ(out[i].kind, CheckOutcome::Kind::Failed);
      EXPECT_NE(out[i].error, "");
      out[i].address = shelf[i].address;  // applied to the real row: it must stay as it was
    } else if (code == c.grownSite) {
      EXPECT_EQ(out[i].kind, CheckOutcome::Kind::News) << out[i].error;
      EXPECT_EQ(out[i].added, c.added);
      EXPECT_EQ(out[i].entries, shelf[i].entries + c.added);
    } else {
      EXPECT_EQ(out[i].kind, CheckOutcome::Kind::Unchanged) << out[i].error;
      EXPECT_EQ(out[i].entries, shelf[i].entries);
    }
  }
  ApplyCheck(shelf, out, 200);
  for (size_t i = 0; i < shelf.size(); ++i) {
    const int code = test::kSampleSites[i];
    EXPECT_EQ(shelf[i].NewEntries(), code == c.grownSite ? c.added : 0) << code;
    EXPECT_EQ(shelf[i].readEntry, before[i].readEntry);  // a check never moves a position
    // The rule sites' book pages give a cover, taken from the page the harvest fetched anyway.
    if (code != c.downSite) EXPECT_EQ(shelf[i].cover.ends_with("cover.png"), code >= demo::kMoxiangSite) << shelf[i].cover;
    if (code == c.downSite) EXPECT_EQ(FormatShelfLine(shelf[i]), FormatShelfLine(before[i]));
  }
  EXPECT_EQ(NewsMessage(shelf), c.grownSite ? Utf8ToGbk("1 本书有更新") : "");
}

INSTANTIATE_TEST_SUITE_P(Books, ShelfCheckTableTest,
                         ::testing::Values(CheckCase{"NoNews", 0, 0, 0}, CheckCase{"NewsOnDuowan", 1, 1, 0},
                                           CheckCase{"NewsOnYanqing", 3, 2, 0}, CheckCase{"NewsOnFeiku", 4, 3, 0},
                                           CheckCase{"NewsOnYuedu", 2, 1, 0},
                                           CheckCase{"NewsOnARuleSite", demo::kMoxiangSite, 5, 0},
                                           CheckCase{"NewsOnTheOtherRuleSite", demo::kTingyuSite, 1, 0},
                                           CheckCase{"ABuiltInSourceDown", 0, 0, 4},
                                           CheckCase{"ARuleSourceDownBesideNews", 1, 2, demo::kMoxiangSite}),
                         [](const auto& info) { return std::string(info.param.name); });

// The books of one host go at most fetch.concurrency at once: a server in
// front of the sample 多玩 that answers after 40 ms counts the requests in
// flight.
TEST_F(ShelfCheckTest, KeepsTheHostsLimitOfRequestsAtOnce) {
  httplib::Server front;
  std::atomic<int> inFlight{0}, most{0};
  const int demoPort = SampleShelf::demo->port();
  front.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    const int now = ++inFlight;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    httplib::Client demo("127.0.0.1", demoPort);
    const auto got = demo.Get(req.path);
    if (got) {
      res.status = got->status;
      res.set_content(got->body, got->get_header_value("Content-Type"));
    } else {
      res.status = 502;
    }
    --inFlight;
  });
  const int port = front.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { front.listen_after_bind(); });
  while (!front.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The larger first: the host's pace, shared by the program, starts at the
  // limit and comes down at once, but grows back only with good answers.
  for (const int concurrency : {3, 1}) {
    SCOPED_TRACE(concurrency);
    most = 0;
    Settings s = settings;
    s.site1Base = "http://127.0.0.1:" + std::to_string(port) + "/duowan";
    s.fetchConcurrency = std::to_string(concurrency);
    Shelf shelf;
    for (int i = 0; i < 9; ++i) shelf.push_back(test::SampleRow(*SampleShelf::demo, 1, i));
    for (const CheckOutcome& o : CheckShelf(shelf, s, dir.gbk())) EXPECT_EQ(o.kind, CheckOutcome::Kind::Unchanged) << o.error;
    EXPECT_EQ(most.load(), concurrency);
  }
  front.stop();
  serving.join();
}

// A book open in the reader while it is checked: the check works on its own
// rows, so the reader's position list and its files stay as they are; the
// row shows the news.
TEST_F(ShelfCheckTest, ABookOpenMeanwhileKeepsItsPositionAndFiles) {
  Shelf shelf = KnownShelf();
  ReaderState open{shelf[0].site, shelf[0].address, shelf[0].name, 3, {}};
  for (int i = 0; i < shelf[0].entries; ++i) open.titles.push_back("t" + std::to_string(i));
  NoteReading(shelf, open, 150);
  ASSERT_TRUE(SaveShelf(dir.gbk(), shelf));
  Lines positions = {MakeEntry(shelf[0].name, shelf[0].site, shelf[0].address, "3")};
  ASSERT_EQ(SavePositions(dir.gbk(), positions), "");
  const std::string autoMark = test::ReadFile(dir.path() / "AutoMark");

  ExtraChapters extra(ExtraFor(1, 4));
  const std::vector<CheckOutcome> out = CheckShelf(shelf, settings, dir.gbk());
  ASSERT_EQ(UpdateShelf(dir.gbk(), [&](Shelf& s) { return ApplyCheck(s, out, 200), true; }), "");
  // The reader closes after the check with the list it had.
  ASSERT_EQ(UpdateShelf(dir.gbk(), [&](Shelf& s) { return NoteReading(s, open, 300), true; }), "");
  const Shelf after = *LoadShelf(dir.gbk());
  EXPECT_EQ(after[0].readEntry, 3);
  EXPECT_EQ(after[0].NewEntries(), 4);
  EXPECT_EQ(test::ReadFile(dir.path() / "AutoMark"), autoMark);
}

}  // namespace
}  // namespace qb
