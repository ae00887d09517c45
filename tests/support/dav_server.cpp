/*
 * Runs a throwaway Apache WebDAV server on the loopback interface, keeping its config, password
 * file, data and logs under one temporary directory. Construction settles the directory and the
 * port; the first Start() writes the files through Prepare(), spawns httpd and polls until the
 * port accepts a connection. Stop() ends the process but keeps the directory, so a later Start()
 * serves the same data on the same port. The destructor stops the server, then deletes the
 * directory. A pid_ above zero marks a child to be reaped.
 */
#include "dav_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "run_cli.h"

extern char** environ;

namespace qb::test {
namespace {

constexpr const char* kModules = "/usr/lib/apache2/modules/";

int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A completed TCP connect is enough. No HTTP or TLS bytes are sent, so one probe serves both
// schemes.
bool Answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

DavServer::DavServer() : DavServer(Options{}) {}

DavServer::DavServer(Options options) : options_(std::move(options)) {
  // mkdtemp replaces the XXXXXX in place, so templ holds the real path afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "quillbay-dav-XXXXXX").string();
  root_ = ::mkdtemp(templ.data()) ? templ : std::string();
  port_ = FreePort();
}

DavServer::~DavServer() {
  Stop();
  // With an error_code, remove_all reports a failed deletion instead of throwing, which would
  // terminate the program in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string DavServer::FolderUrl() const {
  return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/dav/quillbay/";
}

bool DavServer::Prepare() {
  namespace fs = std::filesystem;
  const fs::path data = root_ / "data";
  fs::create_directories(data / "quillbay");
  fs::create_directories(root_ / "run");
  // Run as root, httpd hands its requests to www-data, which must write here.
  for (const fs::path& p : {data, data / "quillbay", root_ / "run"})
    fs::permissions(p, fs::perms::all, fs::perm_options::replace);
  // mkdtemp creates the directory as 0700. Mode 0711 lets www-data pass through to data and run
  // without listing the root.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::replace);
  const std::string users = (root_ / "users").string();
  if (RunQuiet("htpasswd -bcB '" + users + "' '" + options_.user + "' '" + options_.password + "'") != 0) {
    error_ = "htpasswd failed (apache2-utils missing?)";
    return false;
  }
  fs::permissions(users, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  std::ostringstream conf;
  const std::string r = root_.string();
  conf << "ServerRoot " << r << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << port_ << "\n"
       << "PidFile " << r << "/run/httpd.pid\nDefaultRuntimeDir " << r << "/run\n"
       << "ErrorLog " << r << "/error.log\nLogLevel warn\n";
  if (::geteuid() == 0) conf << "User www-data\nGroup www-data\n";
  for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "alias",
                        "dav", "dav_fs"})
    conf << "LoadModule " << m << "_module " << kModules << "mod_" << m << ".so\n";
  if (options_.https) {
    const std::string key = r + "/server.key", cert = r + "/server.pem";
    const std::string& host = options_.certificateHost;
    const std::string names = host == "127.0.0.1" ? "IP:127.0.0.1,DNS:localhost" : "DNS:" + host;
    if (RunQuiet("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + host + " -addext subjectAltName=" +
                 names + " -keyout '" + key + "' -out '" + cert + "'") != 0) {
      error_ = "openssl could not make a certificate";
      return false;
    }
    std::FILE* f = ::popen(("openssl x509 -noout -fingerprint -sha256 -in '" + cert + "'").c_str(), "r");
    char line[256] = {};
    if (f && std::fgets(line, sizeof line, f)) {
      std::string s = line;
      // openssl prints a label, '=' and the hex pairs; only the part after '=' is kept. Without a
      // '=', npos + 1 wraps to 0 and the whole line stays.
      fingerprint_ = s.substr(s.find('=') + 1);
      while (!fingerprint_.empty() && (fingerprint_.back() == '\n' || fingerprint_.back() == '\r'))
        fingerprint_.pop_back();
    }
    if (f) ::pclose(f);
    conf << "LoadModule socache_shmcb_module " << kModules << "mod_socache_shmcb.so\n"
         << "LoadModule ssl_module " << kModules << "mod_ssl.so\n"
         << "SSLEngine on\nSSLCertificateFile " << cert << "\nSSLCertificateKeyFile " << key << "\n";
  }
  conf << "DavLockDB " << r << "/run/DavLock\n"
       << "Alias /dav " << data.string() << "\n"
       << "<Directory " << data.string() << ">\n  Dav On\n  AuthType Basic\n  AuthName \"quillbay test\"\n"
       << "  AuthUserFile " << users << "\n  Require valid-user\n</Directory>\n";
  std::ofstream(root_ / "httpd.conf") << conf.str();
  return true;
}

bool DavServer::Start() {
  if (pid_ > 0) return true;
  // prepared_ is set only on success, so a failed Prepare() is tried again by the next Start(),
  // while a restart reuses the existing files.
  if (!prepared_) {
    if (!Prepare()) return false;
    prepared_ = true;
  }
  const std::string conf = (root_ / "httpd.conf").string();
  const std::string log = (root_ / "stderr.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one log; O_APPEND stops them overwriting each other and keeps output from
  // earlier starts.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::string program = "/usr/sbin/apache2";
  // FOREGROUND stops httpd from detaching, so pid_ stays the process that Stop() signals and waits
  // for.
  std::vector<std::string> args = {program, "-f", conf, "-DFOREGROUND"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start /usr/sbin/apache2 (scripts/setup.sh installs apache2)";
    return false;
  }
  // 200 tries at 25 ms give about 5 s. A child that exits early is reaped here and pid_ cleared,
  // so Stop() cannot signal a stale pid.
  for (int i = 0; i < 200; ++i) {
    if (Answers(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "apache2 ended at start: " + ReadAll(log) + ReadAll(root_ / "error.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Stop();
  error_ = "apache2 did not answer within 5 s: " + ReadAll(log);
  return false;
}

// Waits without limit for the parent process to exit, then at most about 2 s (200 times 10 ms) for
// the port to fall silent.
void DavServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // Its workers are gone once the port is free again.
  for (int i = 0; i < 200 && Answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace qb::test
