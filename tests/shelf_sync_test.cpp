// The shelf kept in the sync folder: the merge of two shelves edited apart
// (a table), and two program folders against one real WebDAV server.
#include "shelf/shelf_sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/gbk.h"
#include "sync_machine.h"
#include "support/dav_server.h"

namespace qb::test {
namespace {

// All rows are on one site, and the name is made from the address. Two addresses thus give two
// differently named books, which are not joined as one book when a shelf is loaded. The defaults
// matter to the merge cases: readAt 10 is older than the removals in the table.
ShelfBook Book(const char* address, int64_t readAt = 10, int entries = 5, int readEntry = 1) {
  ShelfBook b;
  b.site = Gbk("墨香书院");
  b.address = address;
  b.name = Gbk("书") + address;
  b.readAt = readAt;
  b.entries = entries;
  b.readEntry = readEntry;
  b.latestTitle = Gbk("第") + std::to_string(entries) + Gbk("章");
  return b;
}

// A set drops order and duplicates, so tests using it check which books are there, not how the
// rows are arranged.
std::set<std::string> Addresses(const Shelf& shelf) {
  std::set<std::string> out;
  for (const ShelfBook& b : shelf) out.insert(b.address);
  return out;
}

// The key is the site's name, a tab and the address, the form in which a SyncedShelf lists its
// removals.
std::string Key(const char* address) { return Book(address).Key(); }

struct MergeCase {
  const char* name;
  Shelf local;
  // The base is the state this machine and the folder last agreed on, and the remote is what the
  // folder holds now. No value means there is no such file or it cannot be read, which differs
  // from an empty shelf.
  std::optional<SyncedShelf> base, remote;
  std::set<std::string> books;    // the merged shelf's addresses
  std::set<std::string> removed;  // the addresses the folder remembers as removed
};

class ShelfMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ShelfMerge, KeepsAdditionsAndRemembersRemovals) {
  const MergeCase& c = GetParam();
  // The 1000 is larger than every reading and removal time in the table.
  const SyncedShelf merged = MergeShelves(c.local, c.base, c.remote, 1000);
  EXPECT_EQ(Addresses(merged.books), c.books);
  std::set<std::string> removed;
  // Cuts the site and the tab off the key, leaving the address that the case lists.
  for (const auto& [key, at] : merged.removed) removed.insert(key.substr(key.find('\t') + 1));
  EXPECT_EQ(removed, c.removed);
  // What the folder gets reads back the same.
  const auto again = ShelfFromJson(ShelfToJson(merged));
  ASSERT_TRUE(again);
  EXPECT_EQ(Addresses(again->books), c.books);
  EXPECT_EQ(again->removed, merged.removed);
}

// A book in the base but gone from one side counts as removed there. Where a removal is on record,
// the times decide: read at 200 against a removal at 300 the book goes, read at 400 it stays and
// the removal is forgotten. A missing remote is not taken as a removal of everything.
INSTANTIATE_TEST_SUITE_P(
    Table, ShelfMerge,
    ::testing::Values(
        MergeCase{"FirstSyncNoFolderFile", {Book("a")}, std::nullopt, std::nullopt, {"a"}, {}},
        MergeCase{"AdditionsOnBothSidesJoin", {Book("a")}, SyncedShelf{}, SyncedShelf{{Book("b")}, {}}, {"a", "b"}, {}},
        MergeCase{"RemovedHereIsRemembered",
                  {Book("b")},
                  SyncedShelf{{Book("a"), Book("b")}, {}},
                  SyncedShelf{{Book("a"), Book("b")}, {}},
                  {"b"},
                  {"a"}},
        MergeCase{"RemovedElsewhereLeavesHere",
                  {Book("a"), Book("b")},
                  SyncedShelf{{Book("a"), Book("b")}, {}},
                  SyncedShelf{{Book("b")}, {{Key("a"), 500}}},
                  {"b"},
                  {"a"}},
        MergeCase{"AnOldCopyDoesNotBringItBack",
                  {Book("a", 200)},
                  std::nullopt,
                  SyncedShelf{{}, {{Key("a"), 300}}},
                  {},
                  {"a"}},
        MergeCase{"AddedAgainAfterItsRemovalStays",
                  {Book("a", 400)},
                  SyncedShelf{{}, {{Key("a"), 300}}},
                  SyncedShelf{{}, {{Key("a"), 300}}},
                  {"a"},
                  {}},
        MergeCase{"ADamagedOrMissingFolderFileKeepsTheShelf",
                  {Book("a"), Book("b")},
                  SyncedShelf{{Book("a"), Book("b")}, {}},
                  std::nullopt,
                  {"a", "b"},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each side is ahead in one respect. The reading comes from the row read at 200 (entry 5), while
// the contents come from the row with 8 entries, and its latest title with them. The cover is
// taken from the one row that has it.
TEST(ShelfMergeRow, TakesTheLaterReadingAndTheLongerContents) {
  ShelfBook here = Book("a", 100, 8, 3), there = Book("a", 200, 6, 5);
  there.readTitle = Gbk("第6章");
  there.cover = "http://x/c.png";
  const SyncedShelf merged = MergeShelves({here}, SyncedShelf{{Book("a")}, {}}, SyncedShelf{{there}, {}}, 1000);
  ASSERT_EQ(merged.books.size(), 1u);
  const ShelfBook& b = merged.books[0];
  EXPECT_EQ(b.readEntry, 5);
  EXPECT_EQ(b.readTitle, Gbk("第6章"));
  EXPECT_EQ(b.readAt, 200);
  EXPECT_EQ(b.entries, 8);
  EXPECT_EQ(b.latestTitle, Gbk("第8章"));
  EXPECT_EQ(b.cover, "http://x/c.png");
  EXPECT_FALSE(ShelfFromJson("not json"));
  // Valid JSON that is not a shelf is refused as well, so it is not read as an empty shelf.
  EXPECT_FALSE(ShelfFromJson("{\"places\": []}"));
}

class ShelfSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()) << server.error(); }
  Machine NewMachine(const std::string& device) {
    return Machine(device, server.FolderUrl(), server.options().user, server.options().password);
  }
  // ASSERT_TRUE leaves only this function when it fails: the test is marked as failed but goes on.
  static void Put(const Machine& m, const Shelf& shelf) { ASSERT_TRUE(SaveShelf(m.setDir(), shelf)); }
  // A shelf that cannot be read gives an empty set here, the same as an empty one.
  static std::set<std::string> On(const Machine& m) { return Addresses(LoadShelf(m.setDir()).value_or(Shelf{})); }
  // Makes a new ShelfDocument for each run, so nothing is carried over in it between syncs. The
  // shelf itself must report no problem even when the sync fails, as with a stopped server.
  static sync::SyncResult Sync(Machine& m) {
    ShelfDocument shelf(m.setDir());
    sync::SyncResult r = m.Sync({}, {&shelf});
    EXPECT_EQ(shelf.problem(), "");
    return r;
  }
  DavServer server;
};

TEST_F(ShelfSyncTest, TwoMachinesShareAdditionsAndRemovals) {
  Machine desk = NewMachine("desk"), laptop = NewMachine("laptop");
  Put(desk, {Book("a"), Book("b")});
  Put(laptop, {Book("c")});
  // The desk sends a and b, the laptop joins its c to them and sends all three, and the desk needs
  // a second sync to get c.
  ASSERT_TRUE(Sync(desk).ok);
  ASSERT_TRUE(Sync(laptop).ok);
  ASSERT_TRUE(Sync(desk).ok);
  EXPECT_EQ(On(desk), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(On(laptop), (std::set<std::string>{"a", "b", "c"}));

  // Removed on the desk: the laptop's copy goes too, and the folder remembers.
  Shelf shelf = *LoadShelf(desk.setDir());
  // The first row is a, as the expectations below rely on.
  shelf.erase(shelf.begin());
  Put(desk, shelf);
  ASSERT_TRUE(Sync(desk).ok);
  ASSERT_TRUE(Sync(laptop).ok);
  EXPECT_EQ(On(laptop), (std::set<std::string>{"b", "c"}));
  std::ifstream in(server.FolderPath() / "shelf.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto folder = ShelfFromJson(text);
  ASSERT_TRUE(folder) << text;
  EXPECT_EQ(folder->removed.count(Key("a")), 1u);

  // A third machine restoring an old shelf with the removed book does not bring it back.
  Machine old = NewMachine("old");
  // The copy was read at 5, long before the removal, and this machine has no base yet. Only the
  // removal kept in the folder can tell that the book is not a new addition.
  ShelfBook stale = Book("a", 5);
  Put(old, {stale});
  ASSERT_TRUE(Sync(old).ok);
  EXPECT_EQ(On(old), (std::set<std::string>{"b", "c"}));
}

// The desk reads a shared book on another site: its row moves there, and the
// laptop, which knew the book under the first site, ends with the one row on
// the new site (the old key goes as a removal), also after syncing again.
TEST_F(ShelfSyncTest, ABookReadOnAnotherSiteStaysOneRowOnEveryMachine) {
  Machine desk = NewMachine("desk"), laptop = NewMachine("laptop");
  Put(desk, {Book("a"), Book("b")});
  ASSERT_TRUE(Sync(desk).ok);
  ASSERT_TRUE(Sync(laptop).ok);
  ASSERT_EQ(On(laptop), (std::set<std::string>{"a", "b"}));

  ASSERT_EQ(UpdateShelf(desk.setDir(), [&](Shelf& shelf) {
              // The name is that of book a, which is how the row is found although site and
              // address are new. The time 50 is later than the row's 10.
              NoteReading(shelf, ReaderState{Gbk("听雨文库"), "t/a", Book("a").name, 2, Lines(7, Gbk("章"))}, 50);
              return true;
            }),
            "");
  ASSERT_EQ(On(desk), (std::set<std::string>{"t/a", "b"}));
  // The second round would show an old row that one machine had kept and sent back.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Sync(desk).ok);
    ASSERT_TRUE(Sync(laptop).ok);
  }
  EXPECT_EQ(On(desk), (std::set<std::string>{"t/a", "b"}));
  EXPECT_EQ(On(laptop), (std::set<std::string>{"t/a", "b"}));
  const Shelf there = *LoadShelf(laptop.setDir());
  for (const ShelfBook& b : there)
    if (b.address == "t/a") EXPECT_EQ(b.readEntry, 2);
}

TEST_F(ShelfSyncTest, AFailedSendAgreesOnNothing) {
  Machine desk = NewMachine("desk");
  Put(desk, {Book("a")});
  server.Stop();
  EXPECT_FALSE(Sync(desk).ok);
  // A base names what the folder is known to hold. Written after a failed send, it would list a
  // book that the folder never got, and the next merge would start from a false agreement.
  EXPECT_FALSE(std::filesystem::exists(RealPath(ShelfSyncBaseFile(desk.setDir()))));
  EXPECT_EQ(On(desk), (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace qb::test
