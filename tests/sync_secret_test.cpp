// The sync password in a real Secret Service: a private D-Bus session with
// gnome-keyring on it, started and stopped by this test. What the window
// stores through QtKeychain the command line finds, and the other way round.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/textfile.h"
#include "support/dav_server.h"
#include "support/run_cli.h"
#include "sync/config.h"
#include "sync/keychain.h"
#include "sync/secret_store.h"
#include "sync_machine.h"
#include "temp_dir.h"

// Runs the sync password through a real keyring on a private D-Bus session. The fixture points the
// home folder, the XDG folders and the bus address into a temporary folder first, because the
// daemons, quillbay-cli and this process's own keychain calls all take them from the environment.
// One test stores the password in this process and lets the command line sync with it; the other
// feeds it to the command line and reads it back here. Both sides meet at the entry Key() names.
extern char** environ;

namespace qb::test {
namespace {

// A child process with its standard input from `input` (written, then closed).
pid_t Spawn(const std::vector<std::string>& args, const std::string& input, const std::string& log) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  // The child must not keep its copy of the write end: it would then never see the end of its
  // input, even after the parent closes its own.
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  // Both daemons share one log, and output and errors are opened separately; O_APPEND keeps them
  // from overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A failure comes back as the return value and leaves `pid` unspecified, so it is reset. Passing
  // `environ` hands the child what SetUp set.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (!input.empty()) static_cast<void>(::write(pipeFds[1], input.data(), input.size()));
  ::close(pipeFds[1]);
  return pid;
}

// Waits up to `ms` for the child to end; true with its status when it did.
bool WaitChild(pid_t pid, int ms, int& status) {
  // Polls before it checks the limit: 20 ms gives polls at 0, 10 and 20, then false. A waitpid
  // error also gives false, with no status.
  for (int waited = 0;; waited += 10) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || got < 0) return got == pid;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A service that does not end on SIGTERM within 5 s (a busy machine, a daemon
// caught mid-start) is killed: a stuck service never holds the test up.
void StopChild(pid_t& pid) {
  // kill() takes 0 and -1 as whole groups of processes, so a child that never started must not get
  // that far.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!WaitChild(pid, 5000, status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // A second call does nothing, and a number the system may have reused is not signalled.
  pid = -1;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start()) << server.error();
    const auto root = dir.path();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);
    const std::string bus = "unix:path=" + (root / "runtime" / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::unsetenv("QUILLBAY_SYNC_PASSWORD");
    const std::string log = (root / "services.log").string();
    // --nofork keeps the daemon as our direct child, so this pid is the one to stop and wait for.
    dbus = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, {}, log);
    ASSERT_GT(dbus, 0) << "dbus-daemon (scripts/setup.sh installs dbus)";
    // The socket's file shows that the bus is up. After 2 s the loop gives up silently, and the
    // probe below reports the failure.
    for (int i = 0; i < 200 && !std::filesystem::exists(root / "runtime" / "bus"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // --unlock reads the keyring's password from standard input up to its end, which Spawn's
    // closing of the pipe provides.
    keyring = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "keyring-pass",
                    log);
    ASSERT_GT(keyring, 0) << "gnome-keyring-daemon (scripts/setup.sh installs gnome-keyring)";
    // Ready once it takes a secret.
    std::string why;
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      ready = sync::StoreSecret("quillbay-test", "probe", "x", &why);
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << why << "\n" << ReadFileBytes(log).value_or("");
  }
  void TearDown() override {
    // The keyring is a client of the bus, so it ends first.
    StopChild(keyring);
    StopChild(dbus);
  }
  std::string Key() const { return sync::PasswordKey(server.options().user, server.FolderUrl()); }

  TempDir dir;
  DavServer server;
  // -1 until started: TearDown also runs after a SetUp that failed halfway.
  pid_t dbus = -1, keyring = -1;
};

// settings.ini holds no password and the environment variable is unset, so a sync that succeeds
// got it from the keyring.
TEST_F(SecretStoreTest, ThePasswordTheWindowStoresIsFoundByTheCommandLine) {
  std::string why;
  ASSERT_TRUE(sync::WriteKeychainPassword(Key(), server.options().password, &why)) << why;
  Machine a("desk", server.FolderUrl(), server.options().user, server.options().password, true);
  a.Read(4);
  TempDir scratch;
  const CliRun r = RunCli(scratch.path(), a.dir().path(), {"sync", "--now"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(FolderPlace(server.FolderPath()));
  EXPECT_EQ(FolderPlace(server.FolderPath())->chapter, 4);
  // Nowhere in the program folder.
  for (const auto& f : std::filesystem::recursive_directory_iterator(a.dir().path()))
    if (f.is_regular_file())
      EXPECT_EQ(ReadFileBytes(f.path()).value_or("").find(server.options().password), std::string::npos) << f.path();
}

TEST_F(SecretStoreTest, ThePasswordTheCommandLineStoresIsReadByTheWindow) {
  Machine a("desk", server.FolderUrl(), server.options().user, server.options().password, true);
  const std::string log = (dir.path() / "cli.log").string();
  pid_t cli = Spawn({QB_CLI_PATH_FOR_TESTS, "--home", a.dir().path().string(), "sync", "--store-password"},
                    "from the terminal\n", log);
  ASSERT_GT(cli, 0);
  int status = 0;
  if (!WaitChild(cli, 60000, status)) {
    ::kill(cli, SIGKILL);
    ::waitpid(cli, &status, 0);
    // FAIL leaves the test here and TearDown does not know this child, so it is killed and reaped
    // first.
    FAIL() << "quillbay-cli sync --store-password did not end within 60 s\n" << ReadFileBytes(log).value_or("");
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(log).value_or("");
  std::string why;
  const auto read = sync::ReadKeychainPassword(Key(), &why);
  ASSERT_TRUE(read) << why;
  // The line end that closed the input is not part of the password.
  EXPECT_EQ(*read, "from the terminal");
  // A key with no entry is no password.
  EXPECT_FALSE(sync::LookupSecret(sync::kPasswordService, "nobody@" + server.FolderUrl(), &why));
}

}  // namespace
}  // namespace qb::test

// A main of its own, because QtKeychain's jobs need a Qt application object before the first test
// runs.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
