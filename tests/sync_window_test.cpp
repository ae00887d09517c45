// The catalogue window's 同步 menu on a real WebDAV server: the other
// machine's place comes into the reader's position list, a place before ours
// is taken only when the user says so, a refused login changes nothing, and a
// self-signed server is used once its fingerprint was accepted.
#include <QAction>
#include <cstdlib>

#include "catalogue_fixture.h"
#include "gui/sync_menu.h"
#include "support/dav_server.h"
#include "sync_machine.h"

namespace qb::test {
namespace {

// Runs the sync action of a real catalogue window against a WebDAV server started for the test,
// while a second client, the desk, shares the same folder and login. A test usually lets the desk
// read and sync first, then starts the laptop's window, triggers the action, and looks at the
// position list, the messages and the status text. The password goes through an environment
// variable, so it has to be set before a sync runs, and the settings file holds only the address,
// user and device. Answers to dialogs are queued before the action that asks for them.
class SyncWindowTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs against a server that
    // did not start.
    ASSERT_TRUE(server.Start()) << server.error();
    ::setenv("QUILLBAY_SYNC_PASSWORD", server.options().password.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLBAY_SYNC_PASSWORD");
    CatalogueTest::TearDown();
  }
  Machine Desk() { return Machine("desk", server.FolderUrl(), server.options().user, server.options().password); }
  // `extra` is put after the last line as it stands, so it must consist of whole "key=value\n"
  // lines. The temporary stream closes at the end of its statement, so the file is complete before
  // Start().
  CatalogueWindow& StartLaptop(const std::string& extra = {}) {
    std::filesystem::create_directories(Path("set"));
    std::ofstream(Path("set/settings.ini")) << "sync.url=" << server.FolderUrl() << "\nsync.user="
                                            << server.options().user << "\nsync.device=laptop\n"
                                            << extra;
    return Start();
  }
  // The chapter the reader's position list holds for the book.
  int ListChapter() {
    for (const std::string& entry : form2().PositionEntries()) {
      Reading r;
      Mark m;
      ParseEntry(entry, r, m);
      // The entry holds the name in GBK and kBook is UTF-8, so the name is converted before
      // comparing. The first match wins; -1 means the book has no entry.
      if (GbkToUtf8(r.BookName) == kBook) return ChapterOf(r);
    }
    return -1;
  }
  // The tests look at the list right after this call without turning the event loop, so the sync
  // must be finished when trigger() returns.
  void SyncNow() { form1().syncMenu()->nowAction->trigger(); }
  DavServer server{DavServer::Options{}};
};

TEST_F(SyncWindowTest, SyncNowTakesTheOtherMachinesPlaceIntoThePositionList) {
  Machine desk = Desk();
  desk.Read(5, 0.5);
  ASSERT_TRUE(desk.Sync().ok);
  StartLaptop();
  SyncNow();
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  EXPECT_EQ(ListChapter(), 5);
  // Written at once, not only when the reader closes.
  EXPECT_NE(Read("set/AutoMark").find("『" + kBook + "』『" + kSite + "』"), std::string::npos);
  // Only the beginning and the count of places fetched are compared; the rest of the text may
  // vary.
  EXPECT_TRUE(form1().syncMenu()->StateText().startsWith(QStringLiteral("上次同步："))) << form1().syncMenu()->StateText().toStdString();
  EXPECT_TRUE(form1().syncMenu()->StateText().contains(QStringLiteral("取回 1")));
}

// One answer to the question, with the chapter expected afterwards in the laptop's list and in the
// server's folder.
struct BackRow {
  const char* name;
  bool yes;
  int listAfter;
  int folderAfter;
};
class SyncWindowBackTest : public SyncWindowTest, public ::testing::WithParamInterface<BackRow> {};

TEST_P(SyncWindowBackTest, APlaceBeforeOursIsTakenOnlyWhenTheUserSaysSo) {
  Machine desk = Desk();
  desk.Read(3);
  ASSERT_TRUE(desk.Sync().ok);
  StartLaptop();
  SyncNow();
  // The laptop must hold chapter 3 first, or the desk's chapter 1 would not be a step back.
  ASSERT_EQ(ListChapter(), 3);
  desk.Read(1);
  ASSERT_TRUE(desk.Sync().ok);
  // The question comes up inside SyncNow(), so its answer has to be waiting already.
  dialogs::QueueYesNo(GetParam().yes);
  SyncNow();
  EXPECT_EQ(ListChapter(), GetParam().listAfter);
  ASSERT_TRUE(FolderPlace(server.FolderPath()));
  EXPECT_EQ(FolderPlace(server.FolderPath())->chapter, GetParam().folderAfter);
}

// With Yes the laptop goes from 3 to 1 and the folder stays at 1. With No the laptop keeps 3 and
// its sync puts 3 over the desk's 1 in the folder.
INSTANTIATE_TEST_SUITE_P(Rows, SyncWindowBackTest,
                         ::testing::Values(BackRow{"Yes", true, 1, 1}, BackRow{"No", false, 3, 3}),
                         [](const ::testing::TestParamInfo<BackRow>& info) { return std::string(info.param.name); });

TEST_F(SyncWindowTest, ARefusedLoginSaysSoAndChangesNothing) {
  Machine desk = Desk();
  desk.Read(4);
  ASSERT_TRUE(desk.Sync().ok);
  StartLaptop();
  ::setenv("QUILLBAY_SYNC_PASSWORD", "wrong", 1);
  // The password was changed after the window started, so the login is refused only if the
  // variable is read when syncing.
  SyncNow();
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("refused the login"), std::string::npos) << messages[0];
  EXPECT_EQ(ListChapter(), -1);
  EXPECT_FALSE(Exists("set/SyncState.json"));
  EXPECT_EQ(form1().syncMenu()->StateText(), QStringLiteral("同步失败：登录被拒绝"));
}

TEST_F(SyncWindowTest, ALockedPositionListIsLeftAlone) {
  Machine desk = Desk();
  desk.Read(4);
  ASSERT_TRUE(desk.Sync().ok);
  StartLaptop();
  form2().PopMarkLockTag = 1;
  SyncNow();
  EXPECT_EQ(Messages(), std::vector<std::string>{"列表已锁定！"});
  EXPECT_EQ(ListChapter(), -1);
  form2().PopMarkLockTag = 0;
  SyncNow();
  // The same place still arrives once the lock is gone, so the locked attempt must not record it
  // as already taken.
  EXPECT_EQ(ListChapter(), 4);
}

TEST_F(SyncWindowTest, TheSettingsGoIntoSettingsIniButNotThePassword) {
  Start();
  // The answers are used in the order queued: address, user, password.
  dialogs::QueueText(QString::fromStdString(server.FolderUrl()));
  dialogs::QueueText(QStringLiteral("reader"));
  dialogs::QueueText(QString());  // the password unchanged: it comes from the environment here
  form1().syncMenu()->settingsAction->trigger();
  const std::string ini = Read("set/settings.ini");
  // The line breaks on both sides make sure that a whole line matches, not part of a longer value.
  EXPECT_NE(ini.find("\nsync.url=" + server.FolderUrl() + "\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nsync.user=reader\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find(server.options().password), std::string::npos);
  Machine desk = Desk();
  desk.Read(2);
  ASSERT_TRUE(desk.Sync().ok);
  // No restart in between: the window has to sync with the settings just entered.
  SyncNow();
  EXPECT_EQ(ListChapter(), 2);
}

TEST(SyncWindowHttpsTest, ASelfSignedServerIsUsedOnceItsFingerprintIsAccepted) {
  DavServer server(DavServer::Options{.https = true});
  ASSERT_TRUE(server.Start()) << server.error();
  Machine desk("desk", server.FolderUrl(), server.options().user, server.options().password);
  // The desk knows the certificate beforehand, so only the window's own sync has to ask about it.
  desk.dav().acceptedFingerprint = server.fingerprint();
  desk.Read(6);
  ASSERT_TRUE(desk.Sync().ok);

  TempDir home;
  std::filesystem::create_directories(home.path() / "set");
  std::ofstream(home.path() / "set" / "settings.ini")
      << "sync.url=" << server.FolderUrl() << "\nsync.user=" << server.options().user << "\n";
  ::setenv("QUILLBAY_SYNC_PASSWORD", server.options().password.c_str(), 1);
  // Answers and messages left by an earlier test would otherwise be used here and upset the count
  // at the end.
  dialogs::ClearQueues();
  dialogs::TakeMessages();
  StartOptions options;
  options.home = home.path();
  std::string error;
  auto program = CreateProgram(options, &error);
  ASSERT_TRUE(program) << error;
  SyncMenu& menu = *program->form1->syncMenu();

  dialogs::QueueYesNo(false);
  menu.nowAction->trigger();
  EXPECT_EQ(menu.StateText(), QStringLiteral("同步失败：证书未被接受"));
  // A refusal is not remembered: the next sync asks again, and this time the answer is yes.
  dialogs::QueueYesNo(true);
  menu.nowAction->trigger();
  EXPECT_TRUE(menu.StateText().startsWith(QStringLiteral("上次同步："))) << menu.StateText().toStdString();
  const std::string ini = ReadFileBytes(home.path() / "set" / "settings.ini").value_or("");
  EXPECT_NE(ini.find("sync.fingerprint=" + server.fingerprint()), std::string::npos) << ini;
  EXPECT_EQ(ini.find(server.options().password), std::string::npos);
  // Both queued answers were used, so each of the two syncs did ask.
  EXPECT_EQ(dialogs::PendingAnswers(), 0);
  // The program goes before the variable it reads is removed; `menu` must not be used after this.
  program.reset();
  ::unsetenv("QUILLBAY_SYNC_PASSWORD");
}

}  // namespace
}  // namespace qb::test
