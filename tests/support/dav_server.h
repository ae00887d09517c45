// A real WebDAV server for the sync tests: Apache httpd with mod_dav and Basic
// authentication on 127.0.0.1 and a free port, run from a configuration of its
// own in a temporary folder and stopped by its process id. With https it
// serves a self-signed certificate made for 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qb::test {

class DavServer final {
 public:
  struct Options {
    bool https = false;
    // The host the https certificate is made for; another name than
    // 127.0.0.1 makes one that does not fit the address the tests use.
    std::string certificateHost = "127.0.0.1";
    std::string user = "reader";
    std::string password = "s3cret-pass";
  };
  DavServer();
  explicit DavServer(Options options);
  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  // Starts (again) on the same port and folder; false when it did not come up
  // (error() says why, with the server's log).
  bool Start();
  // Stops at once (SIGTERM: requests in flight are cut off) and waits for it.
  void Stop();
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // The folder the program is pointed at: http(s)://127.0.0.1:PORT/dav/quillbay/
  std::string FolderUrl() const;
  // The files of that folder on disk.
  std::filesystem::path FolderPath() const { return root_ / "data" / "quillbay"; }
  // The SHA-256 fingerprint of the https certificate, "AB:CD:…".
  const std::string& fingerprint() const { return fingerprint_; }
  const Options& options() const { return options_; }

 private:
  bool Prepare();
  Options options_;
  std::filesystem::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
  std::string fingerprint_;
  bool prepared_ = false;
};

}  // namespace qb::test
