// The reading places of two program folders ("machines") kept in step
// through one real WebDAV server (Apache httpd with mod_dav on 127.0.0.1).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/textfile.h"
#include "support/dav_server.h"
#include "base/settings.h"
#include "sync/config.h"
#include "sync/place.h"
#include "sync/webdav.h"
#include "sync_machine.h"
#include "base/gbk.h"
#include "base/positions.h"
#include "harvest/find.h"
#include "sync/engine.h"

namespace qb::test {
namespace {

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()) << server.error(); }
  Machine NewMachine(const std::string& device) {
    return Machine(device, server.FolderUrl(), server.options().user, server.options().password);
  }
  DavServer server;
};

TEST_F(SyncTest, ReadingOnOneMachineMovesThePlaceOnTheOther) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  a.Read(5, 0.25);
  ASSERT_TRUE(a.Sync().ok);
  const auto folder = FolderPlace(server.FolderPath());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->chapter, 5);
  EXPECT_EQ(folder->device, "desk");
  EXPECT_EQ(folder->name, kBook);
  EXPECT_TRUE(folder->time.ends_with("Z")) << folder->time;

  const sync::SyncResult r = b.Sync();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.taken, 1);
  EXPECT_EQ(b.Chapter(), 5);
  ASSERT_TRUE(b.Local());
  EXPECT_DOUBLE_EQ(b.Local()->offset, 0.25);
  EXPECT_EQ(b.Local()->chapterTitle, "第6章");

  // And back: the laptop reads on, the desk follows.
  b.Read(9, 0.5);
  ASSERT_TRUE(b.Sync().ok);
  ASSERT_TRUE(a.Sync().ok);
  EXPECT_EQ(a.Chapter(), 9);
  // Nothing is left under a temporary name.
  for (const auto& f : std::filesystem::directory_iterator(server.FolderPath() / "places"))
    EXPECT_FALSE(f.path().filename().string().starts_with(".tmp")) << f.path();
}

// Both machines agree on chapter 3 first; then the desk (A) does `a`, syncs,
// the laptop (B) does `b` and syncs with the window's answer `answer`.
enum class Answer { None, Yes, No };
struct ConflictRow {
  const char* name;
  int a;  // the desk's chapter after the agreement, -1: it does not read
  int b;  // the laptop's, -1: it does not read
  Answer answer;
  bool asked;
  int bAfter;       // the laptop's chapter after its sync
  int folderAfter;  // the folder's chapter after it
};

class SyncConflictTest : public SyncTest, public ::testing::WithParamInterface<ConflictRow> {};

TEST_P(SyncConflictTest, KeepsThePlaceTheTableSays) {
  const ConflictRow& row = GetParam();
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  a.Read(3);
  ASSERT_TRUE(a.Sync().ok);
  ASSERT_TRUE(b.Sync().ok);
  ASSERT_EQ(b.Chapter(), 3);

  if (row.a >= 0) {
    a.Read(row.a);
    ASSERT_TRUE(a.Sync().ok);
  }
  if (row.b >= 0) b.Read(row.b);
  bool asked = false;
  sync::MoveBackDecider decider;
  if (row.answer != Answer::None)
    decider = [&](const sync::BookPlace& local, const sync::BookPlace& remote) {
      asked = true;
      EXPECT_GT(local.chapter, remote.chapter);
      EXPECT_EQ(remote.device, "desk");
      return row.answer == Answer::Yes;
    };
  const sync::SyncResult r = b.Sync(decider);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(asked, row.asked);
  EXPECT_EQ(b.Chapter(), row.bAfter);
  ASSERT_TRUE(FolderPlace(server.FolderPath()));
  EXPECT_EQ(FolderPlace(server.FolderPath())->chapter, row.folderAfter);
  if (row.answer == Answer::None && row.bAfter != row.folderAfter) {
    // The command line keeps its own and says so.
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("kept the place here"), std::string::npos) << r.notes[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncConflictTest,
    ::testing::Values(
        ConflictRow{"RemoteAheadAppliesAtOnce", 7, -1, Answer::Yes, false, 7, 7},
        ConflictRow{"LocalAheadIsSent", -1, 9, Answer::Yes, false, 9, 9},
        ConflictRow{"RemoteWentBackWindowSaysYes", 1, -1, Answer::Yes, true, 1, 1},
        ConflictRow{"RemoteWentBackWindowSaysNo", 1, -1, Answer::No, true, 3, 3},
        ConflictRow{"RemoteWentBackCommandLineKeepsLocal", 1, -1, Answer::None, false, 3, 1},
        ConflictRow{"BothChangedRemoteAheadWins", 8, 5, Answer::Yes, false, 8, 8},
        ConflictRow{"BothChangedRemoteBehindAsks", 2, 6, Answer::Yes, true, 2, 2},
        ConflictRow{"BothChangedRemoteBehindCommandLineKeepsLocal", 2, 6, Answer::None, false, 6, 2},
        ConflictRow{"BothReachedTheSamePlace", 5, 5, Answer::Yes, false, 5, 5}),
    [](const ::testing::TestParamInfo<ConflictRow>& info) { return std::string(info.param.name); });

TEST_F(SyncTest, AWrongPasswordIsRefusedBeforeAnythingIsWritten) {
  Machine a = NewMachine("desk");
  a.Read(2);
  a.dav().password = "wrong";
  const sync::SyncResult r = a.Sync();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, sync::DavError::Kind::Auth);
  EXPECT_NE(r.error.find("refused the login"), std::string::npos) << r.error;
  EXPECT_TRUE(std::filesystem::is_empty(server.FolderPath()));
}

TEST_F(SyncTest, PlacesWaitWhileTheServerIsAwayAndGoOutLater) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  a.Read(4);
  server.Stop();
  const sync::SyncResult down = a.Sync();
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.failure, sync::DavError::Kind::Network);
  EXPECT_EQ(sync::LoadSyncState(a.setDir()).PendingCount(), 1);
  EXPECT_EQ(a.Chapter(), 4);

  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_TRUE(a.Sync().ok);
  EXPECT_EQ(sync::LoadSyncState(a.setDir()).PendingCount(), 0);
  ASSERT_TRUE(b.Sync().ok);
  EXPECT_EQ(b.Chapter(), 4);
}

// A server that takes the connection and never answers: the read time-out
// ends the sync, and the place waits here.
TEST(SyncTimeOutTest, AServerThatNeverAnswersTimesOutAndThePlaceWaits) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, never accepted
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  Machine a("desk", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/dav/", "reader", "pass");
  a.dav().readTimeoutMs = 1000;
  a.dav().deadlineMs = 30000;
  a.Read(8);
  const std::string positions = ReadFileBytes(RealPath(PositionsFile(a.setDir()))).value_or("");
  const sync::SyncResult r = a.Sync();
  ::close(listener);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, sync::DavError::Kind::Network);
  EXPECT_NE(r.error.find("read time-out"), std::string::npos) << r.error;
  EXPECT_EQ(ReadFileBytes(RealPath(PositionsFile(a.setDir()))).value_or(""), positions);
  EXPECT_EQ(sync::LoadSyncState(a.setDir()).PendingCount(), 1);
}

TEST_F(SyncTest, AFileThatIsNoPlaceIsReplacedNotTaken) {
  Machine a = NewMachine("desk");
  a.Read(6);
  std::filesystem::create_directories(server.FolderPath() / "places");
  const auto file = server.FolderPath() / "places" / sync::PlaceFileName(kSite, kBook);
  std::ofstream(file) << "{\"name\": \"half";
  std::filesystem::permissions(file, std::filesystem::perms::all, std::filesystem::perm_options::replace);
  std::filesystem::permissions(server.FolderPath() / "places", std::filesystem::perms::all,
                               std::filesystem::perm_options::replace);
  const sync::SyncResult r = a.Sync();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(a.Chapter(), 6);
  ASSERT_TRUE(FolderPlace(server.FolderPath()));
  EXPECT_EQ(FolderPlace(server.FolderPath())->chapter, 6);
}

// A self-signed https server: refused with its fingerprint until that very
// fingerprint is accepted; another fingerprint does not open it. Once
// accepted, the name in the certificate does not count (a home server's often
// names another host).
class SyncHttpsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SyncHttpsTest, ASelfSignedServerNeedsItsFingerprintAccepted) {
  DavServer server(DavServer::Options{.https = true, .certificateHost = GetParam()});
  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_FALSE(server.fingerprint().empty());
  Machine a(std::string("desk"), server.FolderUrl(), server.options().user, server.options().password);
  a.Read(3);

  const sync::SyncResult refused = a.Sync();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.failure, sync::DavError::Kind::Certificate);
  EXPECT_EQ(refused.fingerprint, server.fingerprint());
  EXPECT_NE(refused.error.find(server.fingerprint()), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("sync.fingerprint"), std::string::npos) << refused.error;
  EXPECT_TRUE(std::filesystem::is_empty(server.FolderPath()));

  std::string other = server.fingerprint();
  other[0] = other[0] == 'A' ? 'B' : 'A';
  a.dav().acceptedFingerprint = other;
  EXPECT_EQ(a.Sync().failure, sync::DavError::Kind::Certificate);
  EXPECT_TRUE(std::filesystem::is_empty(server.FolderPath()));

  // Accepted in any common spelling (lower case, without colons).
  std::string plain;
  for (char c : server.fingerprint())
    if (c != ':') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  a.dav().acceptedFingerprint = plain;
  const sync::SyncResult accepted = a.Sync();
  ASSERT_TRUE(accepted.ok) << accepted.error;
  ASSERT_TRUE(FolderPlace(server.FolderPath()));
  EXPECT_EQ(FolderPlace(server.FolderPath())->chapter, 3);
}

// A second synced document plugs in beside the places with a merge of its own
// (the shelf will): here a set of lines whose merge is their union. Both
// machines end with both sides' lines, and the folder's copy went up whole.
class LineSet final : public sync::SyncedDocument {
 public:
  explicit LineSet(std::set<std::string> lines) : lines(std::move(lines)) {}
  std::string RemotePath() const override { return "lines.txt"; }
  std::string Merge(const std::optional<std::string>& remote) override {
    if (remote)
      for (const std::string& l : SplitLines(*remote)) lines.insert(l);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  std::set<std::string> lines;
};

TEST_F(SyncTest, ASecondDocumentIsMergedAndSentBesideThePlaces) {
  sync::SyncState state;
  Lines positions;
  LineSet desk({"a", "b"}), laptop({"b", "c"});
  sync::SyncRequest request;
  request.dav = {server.FolderUrl(), server.options().user, server.options().password};
  request.device = "desk";
  request.documents = {&desk};
  ASSERT_TRUE(sync::Synchronise(positions, state, request).ok);
  request.device = "laptop";
  request.documents = {&laptop};
  ASSERT_TRUE(sync::Synchronise(positions, state, request).ok);
  EXPECT_EQ(laptop.lines, (std::set<std::string>{"a", "b", "c"}));
  request.device = "desk";
  request.documents = {&desk};
  ASSERT_TRUE(sync::Synchronise(positions, state, request).ok);
  EXPECT_EQ(desk.lines, (std::set<std::string>{"a", "b", "c"}));
  std::ifstream in(server.FolderPath() / "lines.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a\nb\nc\n");
  // What a killed send of this device left beside the document goes at its next sync.
  std::ofstream(server.FolderPath() / (".tmp-" + sync::Sha256Hex("desk").substr(0, 8) + "-1-lines.txt")) << "a\n";
  std::filesystem::permissions(server.FolderPath(), std::filesystem::perms::all, std::filesystem::perm_options::replace);
  ASSERT_TRUE(sync::Synchronise(positions, state, request).ok);
  for (const auto& f : std::filesystem::directory_iterator(server.FolderPath()))
    EXPECT_FALSE(f.path().filename().string().starts_with(".tmp")) << f.path();
}

INSTANTIATE_TEST_SUITE_P(CertificateFor, SyncHttpsTest, ::testing::Values("127.0.0.1", "nas.example"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "127.0.0.1" ? std::string("ThisAddress")
                                                                         : std::string("AnotherHost");
                         });

// The window writes a sync setting into settings.ini: the key's own line is
// replaced, else its commented default, else the line is appended; every
// other line stays as it was.
struct SettingRow {
  const char* name;
  const char* before;
  const char* after;
};
class WriteSettingTest : public ::testing::TestWithParam<SettingRow> {};

TEST_P(WriteSettingTest, ReplacesTheRightLine) {
  TempDir dir;
  const std::string setDir = dir.gbk();
  std::ofstream(dir.path() / "settings.ini") << GetParam().before;
  ASSERT_TRUE(sync::WriteSetting(setDir, "sync.url", "http://nas/dav/"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "settings.ini").value_or(""), GetParam().after);
  EXPECT_EQ(ParseSettings(GetParam().after).syncUrl, "http://nas/dav/");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteSettingTest,
    ::testing::Values(
        SettingRow{"OwnLine", "a=1\nsync.url=http://old/\nb=2\n", "a=1\nsync.url=http://nas/dav/\nb=2\n"},
        SettingRow{"OwnLineWinsOverTheDefault", "#sync.url=\nsync.url=http://old/\n",
                   "#sync.url=\nsync.url=http://nas/dav/\n"},
        SettingRow{"CommentedDefault", "# comment\n#sync.url=\n#sync.user=\n",
                   "# comment\nsync.url=http://nas/dav/\n#sync.user=\n"},
        SettingRow{"Appended", "a=1\n", "a=1\nsync.url=http://nas/dav/\n"},
        SettingRow{"ALongerKeyIsAnother", "sync.url-old=x\n", "sync.url-old=x\nsync.url=http://nas/dav/\n"}),
    [](const ::testing::TestParamInfo<SettingRow>& info) { return std::string(info.param.name); });

// A place another machine reached on another site than this list's entry of
// the book: the entry it adds carries the place's chapter title and time, so
// that joining the book's entries keeps the later reading (a place that only
// repeats the entry's fields changes nothing).
TEST(SyncPlaceTest, ATakenPlaceCarriesItsTitleAndTime) {
  Lines positions = {MakeEntry(Reading{Gbk("星河"), Gbk("墨香书院"), "m/1", "4", Gbk("第五章"), "1798000000", ""})};
  sync::BookPlace p;
  p.name = "星河";
  p.site = "听雨文库";
  p.address = "t/1";
  p.chapter = 9;
  p.chapterTitle = "第十章";
  p.time = "2027-01-02T19:43:59Z";
  ASSERT_TRUE(sync::ApplyPlace(positions, p));
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(GbkToUtf8(positions[1]), "『星河』『听雨文库』『t/1』『9』『第十章』『1798919039』");
  EXPECT_FALSE(sync::ApplyPlace(positions, p));
  EXPECT_EQ(JoinBookEntries(positions, [](std::string_view g) { return NormaliseBookKey(GbkToUtf8(g)); }), 1);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(GbkToUtf8(positions[0]), "『星河』『听雨文库』『t/1』『9』『第十章』『1798919039』");
}

TEST(SyncPlaceTest, RecordsReadBackAndBadOnesAreRefused) {
  sync::BookPlace p{"书", "作者", "站", "http://a/b", 12, "第十三章", 0.5, "2027-01-02T03:04:05Z", "desk"};
  const auto back = sync::FromJson(sync::ToJson(p));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->SameRecord(p));
  EXPECT_EQ(back->author, "作者");
  for (const char* bad : {"", "[]", "{\"site\":\"s\",\"chapter\":1}", "{\"name\":\"n\",\"site\":\"s\"}",
                          "{\"name\":\"n\",\"site\":\"s\",\"chapter\":-1}", "{\"name\":\"n\",\"site\":\"s\",\"chapter\":\"3\"}"}) {
    std::string why;
    EXPECT_FALSE(sync::FromJson(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

}  // namespace
}  // namespace qb::test
