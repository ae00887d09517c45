/*
 * Speaks WebDAV over libcurl: each public method goes through Request, which builds the URL, and
 * then Perform, which runs one transfer on the client's single handle. Perform turns transfer
 * failures into DavError, Request handles certificates and refused logins, and the methods judge
 * the remaining HTTP statuses. When a certificate fails the normal check, Request reads it over a
 * separate connection, compares its fingerprint with the accepted one and repeats the request with
 * that key pinned. The pin then holds for the rest of the client's life.
 */
#include "sync/webdav.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <mutex>

namespace qb::sync {
namespace {

void GlobalInit() {
  static std::once_flag once;
  // call_once lets clients be made on several threads while libcurl's global set-up runs just
  // once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  long long maxBytes = 0;
  bool tooLarge = false;
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* s = static_cast<Sink*>(self);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past the cap: with a cap of 10 and 8 bytes
    // held, a piece of 3 is refused whole. A cap of 0 means no limit.
    if (s->maxBytes > 0 && static_cast<long long>(s->body.size() + n) > s->maxBytes) {
      s->tooLarge = true;
      return 0;  // ends the transfer
    }
    s->body.append(data, n);
    return n;
  }
};

// The settings every request shares: no proxy, http and https only, the time-outs.
void CommonSettings(CURL* c, const DavOptions& o) {
  // Keeps libcurl's time-outs from using signals, which would not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so the login stays with the configured server; its 3xx status
  // reaches the calling method, which reports it as unexpected.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillbay-sync/1");
  // A value of 0 or less leaves libcurl's own default in place.
  if (o.connectTimeoutMs > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
  if (o.deadlineMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.deadlineMs);
}

// No byte in either direction for readTimeoutMs: the server has gone quiet,
// and the transfer ends (libcurl's low-speed check waits far longer before
// the first byte).
struct Quiet {
  using Clock = std::chrono::steady_clock;
  long readTimeoutMs = 0;
  const std::atomic<bool>* stop = nullptr;
  bool stopped = false;
  Clock::time_point last = Clock::now();
  // No real count equals -1, so the first call, even with 0 bytes moved, sets the clock going from
  // that moment.
  curl_off_t seen = -1;
  bool timedOut = false;
  static int OnProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* q = static_cast<Quiet*>(self);
    // Returning non-zero makes libcurl abort the transfer. Perform reads the flags afterwards to
    // tell a stop from a time-out, since libcurl's code is the same for both.
    if (q->stop && q->stop->load()) {
      q->stopped = true;
      return 1;
    }
    const auto now = Clock::now();
    // Bytes sent and received are added up, so a slow upload counts as life just as a download
    // does. With a limit of 5000 ms, a transfer that moves one byte every 4 seconds goes on; only
    // the overall deadline ends it.
    if (down + up != q->seen) {
      q->seen = down + up;
      q->last = now;
      return 0;
    }
    if (q->readTimeoutMs > 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - q->last).count() > q->readTimeoutMs) {
      q->timedOut = true;
      return 1;
    }
    return 0;
  }
  // libcurl keeps a pointer to this object, so it must outlive the transfer and must not move.
  void Watch(CURL* c) {
    // The progress function is called only when NOPROGRESS is off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Quiet::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  }
};

bool IsCertificateError(CURLcode rc) { return rc == CURLE_PEER_FAILED_VERIFICATION; }

// Decodes %XX, so "a%20b" becomes "a b"; a percent sign without two hex digits after it is kept as
// it stands.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string CertificateFingerprint(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return {};
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = X509_digest(cert, EVP_sha256(), digest, &length) == 1;
  X509_free(cert);
  if (!ok) return {};
  // Upper-case pairs joined by colons, the form NormaliseFingerprint gives: Request compares the
  // two as plain strings.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string PublicKeyPin(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return {};
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return {};
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer, which is freed below. The key
  // structure belongs to the certificate, so it is encoded before the certificate is freed.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  X509_free(cert);
  if (length <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // Base64 turns every 3 bytes, rounded up, into 4 characters, plus the closing zero: the 32 bytes
  // of SHA-256 take 44.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(digestLength));
  // The form libcurl expects for a pinned key: the hash of the whole public key structure, not of
  // the certificate.
  return "sha256//" + std::string(reinterpret_cast<char*>(base64));
}

// Keeps the hex digits and sets the colons anew, so "ab0c", "ab 0c" and "AB:0C" all become
// "AB:0C".
std::string NormaliseFingerprint(std::string_view text) {
  std::string hex;
  for (const char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i && i % 2 == 0) out += ':';
    out += hex[i];
  }
  return out;
}

DavClient::DavClient(DavOptions options) : options_(std::move(options)) {
  GlobalInit();
  // Paths are simply appended to the folder, so it must end in a slash.
  if (options_.folder.empty() || options_.folder.back() != '/') options_.folder += '/';
  options_.acceptedFingerprint = NormaliseFingerprint(options_.acceptedFingerprint);
  // A null handle is not reported here; the first request throws for it.
  curl_ = curl_easy_init();
}

DavClient::~DavClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

DavClient::Answer DavClient::Perform(const std::string& method, const std::string& url, std::string_view body,
                                     const std::vector<std::string>& headers, bool pinned) {
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) throw DavError(DavError::Kind::Network, "libcurl could not be started");
  if (options_.stop && options_.stop->load()) throw DavError(DavError::Kind::Network, "stopped");
  // Clears the options of the previous request, such as its method and body, but keeps open
  // connections for reuse. Everything must therefore be set again below.
  curl_easy_reset(c);
  CommonSettings(c, options_);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(c, CURLOPT_USERNAME, options_.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, options_.password.c_str());
  if (pinned) {
    // The accepted certificate's key is the only one taken: libcurl checks it
    // in the handshake, before a byte of the request (or the password) is
    // sent. The system's authorities and the name in the certificate do not
    // count then: a home server's certificate often names another host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, pinnedKey_.c_str());
  }
  // An empty Expect header keeps libcurl from asking for a "100 Continue" and waiting for it
  // before it sends a body.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The size must be set before the body: COPYPOSTFIELDS copies at once and by this size, which
    // also lets the temporary string go after the call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
  }
  Sink sink;
  sink.maxBytes = options_.maxBytes;
  Quiet quiet;
  quiet.readTimeoutMs = options_.readTimeoutMs;
  quiet.stop = options_.stop;
  quiet.Watch(c);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Sink::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    // Without a pin this sends Request to look at the certificate; with one it means that the
    // server showed another key.
    if (IsCertificateError(rc) || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
      throw DavError(DavError::Kind::Certificate, error[0] ? error : curl_easy_strerror(rc));
    // The flags are asked before libcurl's own text, which would say only that a callback ended
    // the transfer or that writing failed.
    if (quiet.stopped) throw DavError(DavError::Kind::Network, "stopped");
    if (quiet.timedOut)
      throw DavError(DavError::Kind::Network,
                     "no answer for " + std::to_string(options_.readTimeoutMs) + " ms (read time-out)");
    if (sink.tooLarge)
      throw DavError(DavError::Kind::Server, "the server's answer is larger than " +
                                                 std::to_string(options_.maxBytes) + " bytes");
    std::string why = curl_easy_strerror(rc);
    if (error[0] && why != error) why += std::string(" (") + error + ")";
    throw DavError(DavError::Kind::Network, why);
  }
  Answer a;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(sink.body);
  return a;
}

// Uses a handle of its own, on which no user or password is ever set. When the connection fails or
// gives no certificate, pem stays as passed in; Request passes it empty and takes an empty
// fingerprint as failure.
void DavClient::ProbeCertificate(std::string& pem, std::string& fingerprint) {
  CURL* c = curl_easy_init();
  if (!c) throw DavError(DavError::Kind::Network, "libcurl could not be started");
  CommonSettings(c, options_);
  // Only to read the certificate: no credentials are sent, and nothing of the answer is used.
  curl_easy_setopt(c, CURLOPT_URL, options_.folder.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
  const CURLcode rc = curl_easy_perform(c);
  curl_certinfo* info = nullptr;
  if (rc == CURLE_OK && curl_easy_getinfo(c, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
    // Entry 0 is the server's own certificate; the others of its chain are not looked at. Its PEM
    // text is in the field that starts with "Cert:".
    for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
      const std::string_view field = s->data;
      if (field.starts_with("Cert:")) pem = std::string(field.substr(5));
    }
  }
  curl_easy_cleanup(c);
  fingerprint = CertificateFingerprint(pem);
}

DavClient::Answer DavClient::Request(const std::string& method, const std::string& path, std::string_view body,
                                     const std::vector<std::string>& headers) {
  // The path is not escaped, so callers must pass one that can stand in a URL as it is.
  const std::string url = options_.folder + path;
  Answer a;
  try {
    a = Perform(method, url, body, headers, !pinnedKey_.empty());
  } catch (const DavError& e) {
    // With a pin already set there is no second probe: a changed key ends the request instead of
    // being looked up anew.
    if (e.kind != DavError::Kind::Certificate || !pinnedKey_.empty()) throw;
    std::string pem, fingerprint;
    ProbeCertificate(pem, fingerprint);
    if (fingerprint.empty())
      throw DavError(DavError::Kind::Certificate,
                     std::string("the server's certificate is not trusted (") + e.what() +
                         ") and could not be read");
    // The empty fingerprint was dealt with above, so an unset accepted fingerprint can never match
    // here.
    if (fingerprint != options_.acceptedFingerprint)
      throw DavError(DavError::Kind::Certificate,
                     "the server's certificate is not trusted (" + std::string(e.what()) +
                         "); its SHA-256 fingerprint is " + fingerprint +
                         ". Only if that is your server's own certificate, accept it (同步 menu, or sync.fingerprint "
                         "in settings.ini)",
                     fingerprint);
    pinnedKey_ = PublicKeyPin(pem);
    if (pinnedKey_.empty())
      throw DavError(DavError::Kind::Certificate, "the server's certificate holds no key that can be read");
    // The repeat checks the key again in its own handshake, so a server that shows a different one
    // than the probe saw is refused.
    a = Perform(method, url, body, headers, true);
  }
  // Checked here for every method, so that a refused login is told apart from other server errors.
  if (a.status == 401 || a.status == 403)
    throw DavError(DavError::Kind::Auth, "the server refused the login of user \"" + options_.user + "\" (HTTP " +
                                             std::to_string(a.status) + "): check sync.user and the password");
  return a;
}

namespace {
[[noreturn]] void Unexpected(const std::string& method, const std::string& path, long status) {
  std::string why = method + " " + path + ": HTTP " + std::to_string(status);
  // A plain web server answers WebDAV's own methods so.
  if (status == 405 || status == 501) why += " (is sync.url a WebDAV folder?)";
  if (status == 409) why += " (does the folder of sync.url exist?)";
  throw DavError(DavError::Kind::Server, why);
}
}  // namespace

bool DavClient::Get(const std::string& path, std::string& body) {
  Answer a = Request("GET", path, {}, {});
  // A missing file is an ordinary answer, and body is left untouched; Synchronise takes it as a
  // book the folder does not have yet.
  if (a.status == 404) return false;
  if (a.status != 200) Unexpected("GET", path, a.status);
  body = std::move(a.body);
  return true;
}

void DavClient::Put(const std::string& path, std::string_view body) {
  const Answer a = Request("PUT", path, body, {"Content-Type: application/json"});
  // Servers differ in the status they give for a created and for a replaced file, so all three
  // count as success.
  if (a.status != 200 && a.status != 201 && a.status != 204) Unexpected("PUT", path, a.status);
}

void DavClient::Move(const std::string& from, const std::string& to) {
  // The destination has to be a full URL, hence the folder in front. "Overwrite: T" lets the move
  // replace the file of an earlier sync; 201 then means a new file and 204 a replaced one.
  const Answer a = Request("MOVE", from, {}, {"Destination: " + options_.folder + to, "Overwrite: T"});
  if (a.status != 201 && a.status != 204) Unexpected("MOVE", from, a.status);
}

void DavClient::MakeFolder(const std::string& path) {
  const Answer a = Request("MKCOL", path, {}, {});
  // 405: the folder is there already.
  if (a.status != 201 && a.status != 405) Unexpected("MKCOL", path, a.status);
}

void DavClient::Delete(const std::string& path) {
  const Answer a = Request("DELETE", path, {}, {});
  // 404 counts as done: the file is gone either way.
  if (a.status != 200 && a.status != 204 && a.status != 404) Unexpected("DELETE", path, a.status);
}

std::vector<std::string> DavClient::List(const std::string& path) {
  static constexpr std::string_view kAsk =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>\n";
  const Answer a = Request("PROPFIND", path, kAsk, {"Depth: 1", "Content-Type: application/xml"});
  // A folder that does not exist lists as empty, which is what leads Synchronise to create it.
  if (a.status == 404) return {};
  if (a.status != 207) Unexpected("PROPFIND", path, a.status);
  // Each response names one member by its href; a collection's ends in "/".
  std::vector<std::string> names;
  const std::string& b = a.body;
  // Looks for the end of the tag name, so any namespace prefix works: "<D:href>", "<d:href>" and
  // "<href>" are all found.
  for (size_t at = 0; (at = b.find("href>", at)) != std::string::npos;) {
    const size_t open = b.rfind('<', at);
    at += 5;
    // "</D:href>" contains the same text; the slash after its "<" tells it apart.
    if (open == std::string::npos || (open + 1 < b.size() && b[open + 1] == '/')) continue;  // a closing tag
    const size_t end = b.find('<', at);
    if (end == std::string::npos) break;
    std::string href = PercentDecode(std::string_view(b).substr(at, end - at));
    at = end;
    // Drops subfolders and the listed folder itself, which a depth of 1 includes in the answer.
    if (href.empty() || href.back() == '/') continue;
    // Keeps the last part: "/dav/places/b-1.json" gives "b-1.json". Without a slash rfind gives
    // npos, and npos + 1 is 0, so the whole text is kept.
    names.push_back(href.substr(href.rfind('/') + 1));
  }
  return names;
}

}  // namespace qb::sync
