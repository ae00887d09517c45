// The real program ends soon after its last window closes: it is started as a
// subprocess on the X server (scripts/test.sh starts Xvfb with icewm), its
// catalogue window is closed by Esc or by the window manager, and the process
// must be gone within 200 ms of the window going, with status 0 (a thread still
// running when its object goes would abort it). One case closes while the
// notice thread waits on a server that never answers, so that a worker that
// only notices its stop flag late would show. Without a display the cases skip,
// unless QB_REQUIRE_DISPLAY is set: then they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "demo/demo_sites.h"
#include "support/loopback_server.h"
#include "support/run_cli.h"
#include "temp_dir.h"

// Xlib last: its macros (None, Bool, Status) would spoil the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kQuickExit = 200ms;
const char kCatalogueTitle[] = "Quillbay 全本小说阅读器";
const char kReaderTitle[] = "看小说";

bool DisplayRequired() { return std::getenv("QB_REQUIRE_DISPLAY") && *std::getenv("QB_REQUIRE_DISPLAY"); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = 10ms) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// A window that went between finding it and talking to it is no fault here.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The X side: finds the program's windows by their process and title, sends
// keys and the window manager's close request, and sees a window go.
class X11 final {
 public:
  X11() : d_(XOpenDisplay(nullptr)) {
    if (d_) XSetErrorHandler(&IgnoreXErrors);
  }
  ~X11() {
    if (d_) XCloseDisplay(d_);
  }
  explicit operator bool() const { return d_ != nullptr; }

  // A viewable window of process `pid` whose title begins with `title`; 0 when none.
  Window Find(pid_t pid, const std::string& title) { return Search(DefaultRootWindow(d_), pid, title); }

  void Focus(Window w) {
    XRaiseWindow(d_, w);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(150ms);  // the program takes the focus in before the keys come
  }

  void Key(Window w, KeySym sym) {
    XKeyEvent e{};
    e.display = d_;
    e.window = w;
    e.root = DefaultRootWindow(d_);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d_, sym);
    e.type = KeyPress;
    XSendEvent(d_, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    e.type = KeyRelease;
    XSendEvent(d_, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XSync(d_, False);
  }

  // What the window manager sends when its close button is pressed.
  void CloseRequest(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XSync(d_, False);
  }

  void WatchUnmap(Window w) {
    XSelectInput(d_, w, StructureNotifyMask);
    XSync(d_, False);
  }

  // The moment the watched window was unmapped or destroyed; nullopt after `limit`.
  std::optional<Clock::time_point> WaitUnmap(Window w, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if ((e.type == UnmapNotify && e.xunmap.window == w) ||
            (e.type == DestroyNotify && e.xdestroywindow.window == w))
          return Clock::now();
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    return std::nullopt;
  }

 private:
  std::optional<unsigned long> Cardinal(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1 && format == 32)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
  }

  std::string Title(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d_, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
        data)
      title.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return title;
  }

  Window Search(Window w, pid_t pid, const std::string& title) {
    if (auto p = Cardinal(w, "_NET_WM_PID"); p && *p == static_cast<unsigned long>(pid)) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable && Title(w).rfind(title, 0) == 0) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d_, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) found = Search(children[i], pid, title);
      if (children) XFree(children);
    }
    return found;
  }

  Display* d_;
};

// The program as a subprocess; killed if a case leaves it running.
class Program final {
 public:
  Program(const fs::path& home, const fs::path& errFile) {
    std::vector<std::string> argv = {QB_PROGRAM_PATH, "--home", home.string()};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool Running() { return pid_ > 0 && !Reap(); }
  // The exit status once the process has ended; polls every millisecond up to `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    WaitFor([this] { return Reap(); }, limit, 1ms);
    return status_;
  }

 private:
  bool Reap() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

enum class Close { kEsc, kWindowManager };

struct ExitCase {
  const char* name;
  bool readABookFirst;  // open the first book, go back: the notice fetch then hangs
  Close by;
};

class QuickExit : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    if (!x_) {
      if (DisplayRequired()) {
        FAIL() << "needs an X server (DISPLAY), and QB_REQUIRE_DISPLAY is set";
      }
      GTEST_SKIP() << "needs an X server (DISPLAY)";
    }
    // The sample sites serve the catalogue and the books; the notice page never answers.
    Settings s;
    demo_.Apply(s);
    const std::string settings = "site1.base=" + s.site1Base + "\nsite1.search=" + s.site1Search +
                                 "\nsite2.base=" + s.site2Base + "\nsite3.base=" + s.site3Base +
                                 "\nsite3.forum-host=" + s.site3ForumHost + "\nsite4.base=" + s.site4Base +
                                 "\ncounter.base=" + s.counterBase + "\nforum.address=" + s.forumAddress +
                                 "\nnotice.base=" + hang_.Url("/hang") + "\n";
    fs::create_directories(home_.path() / "set");
    std::ofstream(home_.path() / "set" / "settings.ini", std::ios::binary) << settings;
  }

  // The catalogue of 小说阅读网 with its first category's books, shown at start.
  void MakeCatalogue() {
    auto categories = test::RunCli(scratch_.path(), home_.path(), {"categories", "小说阅读网"});
    ASSERT_EQ(categories.exitCode, 0) << categories.err;
    const std::string first = categories.out.substr(0, categories.out.find('\t'));
    auto books = test::RunCli(scratch_.path(), home_.path(), {"books", "小说阅读网", first});
    ASSERT_EQ(books.exitCode, 0) << books.err;
    const std::string cat = Gbk(first) + ".ml";
    ASSERT_TRUE(SaveLines(home_.gbk() + "set\\default.0", {Gbk("小说阅读网"), cat, cat + ".list", "2"}));
  }

  bool NoticeRequested() const {
    for (const std::string& t : hang_.Targets()) {
      if (t.rfind("/hang", 0) == 0) return true;
    }
    return false;
  }

  Window WaitWindow(Program& program, const char* title) {
    Window w = 0;
    WaitFor([&] { return (w = x_.Find(program.pid(), title)) != 0 || !program.Running(); }, 15s);
    return w;
  }

  test::TempDir home_, scratch_;
  X11 x_;
  DemoSites demo_{0};
  test::LoopbackServer hang_;
};

TEST_P(QuickExit, TheProcessEndsSoonAfterTheCatalogueWindowCloses) {
  const ExitCase& c = GetParam();
  if (c.readABookFirst) {
    ASSERT_NO_FATAL_FAILURE(MakeCatalogue());
  }
  const fs::path errFile = scratch_.path() / "quillbay.stderr";
  Program program(home_.path(), errFile);
  ASSERT_GT(program.pid(), 0);
  Window catalogue = WaitWindow(program, kCatalogueTitle);
  ASSERT_NE(catalogue, 0u) << "no catalogue window; the program said:\n" << ReadFile(errFile);

  if (c.readABookFirst) {
    // Tab takes the keys from the categories to the books; Enter opens the selected one.
    x_.Focus(catalogue);
    x_.Key(catalogue, XK_Tab);
    x_.Key(catalogue, XK_Return);
    Window reader = WaitWindow(program, kReaderTitle);
    ASSERT_NE(reader, 0u) << "the reader did not open; the program said:\n" << ReadFile(errFile);
    ASSERT_TRUE(WaitFor([&] { return NoticeRequested(); }, 5s)) << "the notice was not fetched";
    // Esc closes the reader (again, should the first one come while the page is still presented).
    catalogue = 0;
    for (int i = 0; i < 20 && !catalogue && program.Running(); ++i) {
      x_.Focus(reader);
      x_.Key(reader, XK_Escape);
      WaitFor([&] { return (catalogue = x_.Find(program.pid(), kCatalogueTitle)) != 0; }, 500ms);
    }
    ASSERT_NE(catalogue, 0u) << "the catalogue did not come back";
  }

  x_.WatchUnmap(catalogue);
  if (c.by == Close::kEsc) {
    x_.Focus(catalogue);
    x_.Key(catalogue, XK_Escape);
  } else {
    x_.CloseRequest(catalogue);
  }
  const auto gone = x_.WaitUnmap(catalogue, 5s);
  ASSERT_TRUE(gone) << "the catalogue window did not close";
  const auto status = program.WaitExit(5s);
  const auto ended = Clock::now();
  ASSERT_TRUE(status) << "the program still runs 5 s after its window closed";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *gone).count();
  RecordProperty("exit_ms", static_cast<int>(ms));
  EXPECT_LT(ended - *gone, kQuickExit) << "the process lived on for " << ms << " ms";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "; the program said:\n"
                                                               << ReadFile(errFile);
  EXPECT_EQ(ReadFile(errFile).find("QThread: Destroyed while thread"), std::string::npos) << ReadFile(errFile);
  if (c.readABookFirst) {
    // The state was written on close: the site shown is restored next time.
    auto state = LoadLines(home_.gbk() + "set\\default.0");
    ASSERT_TRUE(state && !state->empty());
    EXPECT_EQ((*state)[0], Gbk("小说阅读网"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuickExit,
                         ::testing::Values(ExitCase{"EscOnAFreshStart", false, Close::kEsc},
                                           ExitCase{"WindowManagerCloseOnAFreshStart", false, Close::kWindowManager},
                                           ExitCase{"EscAfterReadingWhileTheNoticeHangs", true, Close::kEsc},
                                           ExitCase{"WindowManagerCloseAfterReadingWhileTheNoticeHangs", true,
                                                    Close::kWindowManager}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
