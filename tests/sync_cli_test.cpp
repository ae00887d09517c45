// `quillbay-cli sync` against a real WebDAV server: two program folders, a
// refused login, a server that goes away in the middle, and kill -9 during
// syncs in many runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "base/textfile.h"
#include "support/dav_server.h"
#include "support/run_cli.h"
#include "sync_machine.h"

// POSIX leaves it to the program to declare this; StartSync copies it for the child.
extern char** environ;

namespace qb::test {
namespace {

// A file that cannot be opened gives an empty string, so a comparison with earlier bytes fails
// instead of throwing.
std::string FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of a folder tree with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  // Keyed by the path relative to the root, so comparing two snapshots shows a file added, removed
  // or changed. A root that does not exist counts as an empty tree.
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file()) files[f.path().lexically_relative(root).string()] = FileBytes(f.path());
  return files;
}

// Each test gets its own server and scratch folder, and every Machine made here points at that one
// server, so machines exchange places only through its folder.
class SyncCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()) << server.error(); }
  Machine NewMachine(const std::string& device) {
    return Machine(device, server.FolderUrl(), server.options().user, server.options().password, true);
  }
  // An empty `password` stands for the server's real one, so a run without any password cannot be
  // set up through this or Sync.
  std::vector<std::string> Env(const std::string& password = {}) const {
    // No desktop secret store here: the password comes from the environment.
    return {"QUILLBAY_SYNC_PASSWORD=" + (password.empty() ? server.options().password : password),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  }
  CliRun Sync(Machine& m, const std::vector<std::string>& args = {"sync", "--now"},
              const std::string& password = {}) {
    return RunCli(scratch.path(), m.dir().path(), args, Env(password));
  }
  DavServer server;
  TempDir scratch;
};

// Chapters are counted from 0 in Read and Chapter but from 1 in what the command prints: Read(5)
// on the desk is reported as chapter 6 and leaves Chapter() at 5 on the laptop.
TEST_F(SyncCliTest, TwoProgramFoldersKeepTheSamePlace) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  a.Read(5, 0.4);
  CliRun r = Sync(a);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("synced: sent 1, taken 0"), std::string::npos) << r.out;

  r = Sync(b);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("took " + kBook + ": chapter 6 (第6章) from desk"), std::string::npos) << r.out;
  EXPECT_EQ(b.Chapter(), 5);

  r = Sync(b, {"sync", "--status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("device: laptop"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" ok (sent 0, taken 1)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("waiting to go out: 0"), std::string::npos) << r.out;

  // The desk goes back; the command line on the laptop keeps its own place and says so.
  a.Read(2);
  ASSERT_EQ(Sync(a).exitCode, 0);
  r = Sync(b);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The desk's 2 is newer but lies behind the laptop's 5. The run still ends with status 0, and
  // the message is the only sign that the places differ.
  EXPECT_NE(r.out.find("kept the place here"), std::string::npos) << r.out;
  EXPECT_EQ(b.Chapter(), 5);
}

TEST_F(SyncCliTest, ARefusedLoginEndsWithStatusOneAndChangesNothing) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  b.Read(1);
  // Puts a place into the server's folder first, so that the snapshot has something a wrong write
  // could change.
  ASSERT_EQ(Sync(b).exitCode, 0);
  a.Read(7);
  const auto home = Snapshot(a.dir().path());
  const auto folder = Snapshot(server.FolderPath());
  const CliRun r = Sync(a, {"sync", "--now"}, "not-the-password");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("refused the login of user \"reader\" (HTTP 401)"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(a.dir().path()), home);
  EXPECT_EQ(Snapshot(server.FolderPath()), folder);
  // The password given must not turn up in the error text.
  EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
}

TEST_F(SyncCliTest, ADamagedSyncStateLosesNoPlace) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  a.Read(6);
  // Cuts the JSON off inside an array, as a half-written file would be. The place itself is kept
  // in the positions file, so the sync can start a new state and still send chapter 6.
  std::ofstream(RealPath(sync::SyncStateFile(a.setDir())), std::ios::trunc) << "{\"places\": [";
  const CliRun r = Sync(a);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("SyncState.json is not a sync state; starting a new one"), std::string::npos) << r.err;
  EXPECT_EQ(a.Chapter(), 6);
  ASSERT_EQ(Sync(b).exitCode, 0);
  EXPECT_EQ(b.Chapter(), 6);
}

TEST_F(SyncCliTest, WithoutAPasswordItSaysWhereToPutOne) {
  Machine a = NewMachine("desk");
  a.Read(1);
  // Calls RunCli directly because Env would put the server's password in place of an empty one. A
  // variable that is set but empty has to count as no password.
  const CliRun r = RunCli(scratch.path(), a.dir().path(), {"sync", "--now"},
                          {"QUILLBAY_SYNC_PASSWORD=", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no password"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QUILLBAY_SYNC_PASSWORD"), std::string::npos) << r.err;
}

// Starts quillbay-cli sync --now for a machine and returns its process id.
pid_t StartSync(const Machine& m, const std::vector<std::string>& env) {
  // RunCli returns only when the run is over; the tests below need the process id while the sync
  // is still at work. Arguments and environment are built before the fork, and the child uses its
  // own copy of them.
  std::vector<std::string> args = {QB_CLI_PATH_FOR_TESTS, "--home", m.dir().path().string(), "sync", "--now"};
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& e : env) environment.push_back(e);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execve wants arrays of pointers that end in a null pointer. They point into the strings
    // above, which must stay unchanged until the call. If it fails, _exit ends the child without
    // running the test program's exit handlers.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Returns the raw wait status, not an exit code. Once it returns the process is gone, so the files
// can be checked without a sync still writing to them.
int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Every place file of the folder is a whole record. Temporaries (ours, and
// the server's own of a PUT cut short) are never read as places.
void ExpectWholeFiles(const std::filesystem::path& folder, const std::string& when) {
  // A run cut short early may not have created the folder yet, which is no error.
  if (!std::filesystem::exists(folder / "places")) return;
  for (const auto& f : std::filesystem::directory_iterator(folder / "places")) {
    const std::string name = f.path().filename().string();
    if (!name.starts_with("b-") || !name.ends_with(".json")) continue;
    std::string why;
    EXPECT_TRUE(sync::FromJson(FileBytes(f.path()), &why)) << when << ": " << name << ": " << why;
  }
}

TEST_F(SyncCliTest, TheServerGoingAwayMidwayLosesNothing) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  constexpr int kBooks = 30;
  // Each book gets a chapter of its own (book 0 at 1, book 29 at 30), so a place stored under the
  // wrong book would show at the end.
  for (int i = 0; i < kBooks; ++i) a.Read(i + 1, 0, "书" + std::to_string(i));
  const std::string positions = FileBytes(RealPath(PositionsFile(a.setDir())));
  // The fixed seed gives the same series of delays in every run of the test, though not the same
  // moment within the sync.
  std::mt19937 random(29);
  for (int round = 0; round < 12; ++round) {
    ASSERT_TRUE(server.Start()) << server.error();
    const pid_t pid = StartSync(a, Env());
    // Stops the server 0 to 79 ms after the start, so it may go before the first request, between
    // two of them or after the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    server.Stop();
    Wait(pid);
    // Only the desk has read anything, so there is nothing to take and its positions file must
    // stay the same to the byte, whether the sync failed or not.
    EXPECT_EQ(FileBytes(RealPath(PositionsFile(a.setDir()))), positions) << "round " << round;
    ExpectWholeFiles(server.FolderPath(), "round " + std::to_string(round));
  }
  ASSERT_TRUE(server.Start()) << server.error();
  CliRun r = Sync(a);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Sync(b);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The laptop read nothing itself: every chapter found here came through the server's folder.
  for (int i = 0; i < kBooks; ++i) EXPECT_EQ(b.Chapter("书" + std::to_string(i)), i + 1) << i;
}

TEST_F(SyncCliTest, KillNineDuringSyncsNeverLosesAPlaceOrBreaksAFile) {
  Machine a = NewMachine("desk"), b = NewMachine("laptop");
  std::mt19937 random(2029);
  // QB_SYNC_KILL_RUNS for a longer run (the sync_kill_test target: 1000).
  const char* runs = std::getenv("QB_SYNC_KILL_RUNS");
  // Unset, zero, negative or non-numeric values all give 200 runs.
  const int kRuns = runs && std::atoi(runs) > 0 ? std::atoi(runs) : 200;
  int chapter = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::string when = "run " + std::to_string(run);
    // The desk moves on in even runs, and the laptop syncs in runs 2, 5, 8 and so on. In run 2 the
    // desk therefore has a new place that is not sent before run 3 at the earliest, so kills also
    // hit syncs with older places about.
    if (run % 2 == 0) a.Read(++chapter, (run % 10) / 10.0);
    Machine& m = run % 3 == 2 ? b : a;
    const pid_t pid = StartSync(m, Env());
    // Up to 60 ms, so some syncs may be over before the kill. The signal then does no harm: the
    // process id is not given out again until Wait has collected it.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(pid, SIGKILL);
    Wait(pid);
    // The desk's place is never lost, whatever was cut short.
    std::string problem;
    // Loaded only for the problem it reports: a positions file left half-written would show here.
    static_cast<void>(LoadPositions(a.setDir(), &problem));
    ASSERT_EQ(problem, "") << when;
    ASSERT_EQ(a.Chapter(), chapter) << when;
    static_cast<void>(LoadPositions(b.setDir(), &problem));
    ASSERT_EQ(problem, "") << when;
    // The laptop and the folder may lag behind after a cut, but a chapter above the desk's latest
    // could only come from damaged data, as nobody else reads.
    EXPECT_LE(b.Chapter(), chapter) << when;
    ExpectWholeFiles(server.FolderPath(), when);
    if (const auto p = FolderPlace(server.FolderPath())) EXPECT_LE(p->chapter, chapter) << when;
  }
  // The order matters: the desk sends its latest place first, then the laptop takes it. Both runs
  // are left to finish, which the check for leftover temporaries below relies on.
  ASSERT_EQ(Sync(a).exitCode, 0);
  ASSERT_EQ(Sync(b).exitCode, 0);
  EXPECT_EQ(b.Chapter(), chapter);
  ASSERT_TRUE(FolderPlace(server.FolderPath()));
  EXPECT_EQ(FolderPlace(server.FolderPath())->chapter, chapter);
  // What the killed runs left under temporary names went with the next whole sync of each machine.
  for (const auto& f : std::filesystem::directory_iterator(server.FolderPath() / "places"))
    EXPECT_FALSE(f.path().filename().string().starts_with(".tmp")) << f.path();
}

}  // namespace
}  // namespace qb::test
