// A small WebDAV client over libcurl: the requests the sync makes of one
// folder (GET, PUT, MOVE, MKCOL, DELETE, PROPFIND), with Basic
// authentication, the fetch time-outs and body cap of the settings, no proxy,
// http and https only.
//
// https is verified against the system's certificate authorities. A server
// whose certificate they do not vouch for (a home server's self-signed one)
// is refused, with its SHA-256 fingerprint in the error, unless that very
// fingerprint was accepted (sync.fingerprint): that certificate's key is then
// the only one taken for the folder.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qb::sync {

struct DavOptions {
  std::string folder;  // the folder's address, ending in "/"
  std::string user;
  std::string password;
  std::string acceptedFingerprint;  // "AB:CD:…" (SHA-256 of the certificate), or empty
  long connectTimeoutMs = 10000;
  long readTimeoutMs = 20000;  // no byte for this long ends a request
  long deadlineMs = 60000;     // a request not done by then fails
  long long maxBytes = 1 << 20;  // a place file is small: anything larger is refused
  // While set, a request in progress is aborted and new ones fail at once
  // (the window's background sync when the program ends).
  const std::atomic<bool>* stop = nullptr;
};

class DavError final : public std::runtime_error {
 public:
  enum class Kind { Network, Auth, Certificate, Server };
  DavError(Kind kind, const std::string& what, std::string fingerprint = {})
      : std::runtime_error(what), kind(kind), fingerprint(std::move(fingerprint)) {}
  Kind kind;
  std::string fingerprint;  // Certificate: the server's, for the user to accept
};

class DavClient final {
 public:
  explicit DavClient(DavOptions options);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  // Paths are relative to the folder ("places/b-….json"). Throws DavError.
  // The body of a file; false when there is none (404).
  bool Get(const std::string& path, std::string& body);
  void Put(const std::string& path, std::string_view body);
  // Renames within the folder, replacing the target: a reader of the folder
  // sees the old file or the new one, never half of one.
  void Move(const std::string& from, const std::string& to);
  // Creates a sub-folder; one that is there already is fine.
  void MakeFolder(const std::string& path);
  // Deletes a file; one that is not there is fine.
  void Delete(const std::string& path);
  // The names of the files directly inside a sub-folder ("" the folder itself);
  // none when it is missing.
  std::vector<std::string> List(const std::string& path);

  const DavOptions& options() const { return options_; }

 private:
  struct Answer {
    long status = 0;
    std::string body;
  };
  Answer Request(const std::string& method, const std::string& path, std::string_view body,
                 const std::vector<std::string>& headers);
  Answer Perform(const std::string& method, const std::string& url, std::string_view body,
                 const std::vector<std::string>& headers, bool pinned);
  // The server's leaf certificate, fetched without verification, as PEM with its fingerprint.
  void ProbeCertificate(std::string& pem, std::string& fingerprint);
  DavOptions options_;
  std::string pinnedKey_;  // "sha256//…" of the accepted certificate's key, once seen and matched
  void* curl_ = nullptr;
};

// "AB:CD:…": the SHA-256 of a certificate's DER bytes, from its PEM text.
std::string CertificateFingerprint(std::string_view pem);
// "sha256//BASE64": the SHA-256 of a certificate's public key (its DER
// SubjectPublicKeyInfo), as libcurl pins a key; empty when it cannot be read.
std::string PublicKeyPin(std::string_view pem);
// The same fingerprint written in any common way ("ab cd", "abcd", "AB:CD") as "AB:CD:…".
std::string NormaliseFingerprint(std::string_view text);

}  // namespace qb::sync
