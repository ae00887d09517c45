// What a harvest needs from around it. The harvests themselves (categories,
// book lists, chapter lists) are functions of the site's files under harvest/;
// the fetch worker, the windows and quillbay-cli supply this context.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

struct Settings;

// A fetch that did not deliver: no connection, a time-out, an HTTP error status,
// a redirect that may not be followed, a broken or stopped transfer.
class FetchError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a harvest stands, for a line of numbers beside the bar.
struct HarvestStatus {
  enum class Items { Books, Chapters };
  Items items = Items::Books;
  int page = 0;      // the list page in hand, from 1; 0 for a harvest of one page
  int pages = 0;     // how many list pages there are; 0 while that is not known
  size_t count = 0;  // books (new ones, for an update that adds) or chapters so far
  std::string url;   // the address being fetched; empty between fetches and at the end
};

// How a page's bytes are decoded before they are cut: the cutters take GBK.
enum class PageEncoding { Gbk, Utf8 };

// One request a site declares for a stage: what is asked for and how the
// answer is read. The pipeline makes it through HarvestContext::Fetch.
struct PageRequest {
  std::string url;
  std::string method = "GET";
  std::string body;                                          // sent with a POST
  std::vector<std::pair<std::string, std::string>> headers;  // sent beside the client's own
  PageEncoding encoding = PageEncoding::Gbk;
  // The site's own pace (a rule site's): the least time between two requests
  // to its host, kept beside fetch.gap-ms (the larger counts), and the most
  // requests to it in flight at once (0: fetch.concurrency alone).
  long gapMs = 0;
  int perHost = 0;
};

// Takes a body piece by piece, as it arrives.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A body begins (again, when a fetch is tried once more: the pieces before
  // are void). `announced`: its Content-Length, -1 when it has none.
  virtual void Begin(long long announced) = 0;
  virtual void Piece(std::string_view bytes) = 0;
};

class HarvestContext {
 public:
  virtual ~HarvestContext() = default;

  // GETs a page of a site (decoded from UTF-8 for the site that sends UTF-8,
  // as FetchSitePage does). A non-empty body replaces `page`; an empty one
  // leaves it. Throws FetchError on failure.
  virtual void FetchPage(const std::string& url, std::string& page) = 0;
  // GETs bytes as they come (no decoding), with the same rules.
  virtual void FetchRaw(const std::string& url, std::string& body) = 0;
  // The same GET with the body handed to `sink` as it arrives; the pieces
  // count only when this returns. Here: FetchRaw, its body one piece, its
  // size not announced (a wrapper that overrides FetchRaw keeps what it does).
  virtual void FetchRawPieces(const std::string& url, BodySink& sink);
  // Makes a declared request, the bytes as they come into `body` (emptied
  // first). A plain GET is FetchRaw; a context that cannot send a method,
  // body or headers other than that throws FetchError, as for any request
  // that does not deliver.
  virtual void Fetch(const PageRequest& request, std::string& body);
  // Fetch, with `meanwhile` (emptied once run) run on this thread: while the
  // answer is awaited where the context can, else (this default) before the
  // request. Where it was not run (no request went out) it is left for the
  // caller; an exception from it leaves through here.
  virtual void FetchWhile(const PageRequest& request, std::string& body, std::function<void()>& meanwhile) {
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    Fetch(request, body);
  }
  // The Content-Type of the answer to the last Fetch; empty when it is not known.
  virtual std::string LastContentType() const { return {}; }
  // Downloads into a file (GBK path) with the same client and stop flag: the
  // file is deleted first and absent after a failure.
  [[nodiscard]] virtual bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) = 0;

  // The progress bar (range 0..max, one step adds `by`).
  virtual void SetBarMax(int max) = 0;
  virtual void SetBarPosition(int position) = 0;
  virtual void StepBar(int by) = 0;

  // Where the harvest stands: before each page it fetches and when it ends.
  // Called on the harvest's own thread; the bar's movements stay as they are.
  virtual void OnStatus(const HarvestStatus& /*status*/) {}

  // True once the worker was stopped: the harvest ends at once, writes no file
  // and changes nothing more.
  virtual bool Stopped() const = 0;
  // The flag behind Stopped(), for work that makes clients of its own (a
  // chapter borrowed from another source); null when there is none.
  virtual const std::atomic<bool>* StopFlag() const { return nullptr; }

  virtual const Settings& settings() const = 0;
  // AppDir, a GBK text ending in a backslash.
  virtual const std::string& appDir() const = 0;

  // True when Stopped(), settings() and appDir() may be called from other
  // threads while the harvest runs: the harvest may then cut and write files
  // beside the thread that fetches, and fetch from a thread of its own as well
  // as from the caller's, one fetch at a time (never two at once). The bar and
  // the status stay on the caller's thread.
  virtual bool AllowsWorkBeside() const { return false; }

  // One of `slots` contexts that fetch pages of the same site at once (an
  // export's look-ahead with fetch.concurrency above 1): the same site,
  // settings, folder and stop flag over a client of its own, which shares the
  // host's limit of requests in flight (HostPace). Its bar and status go
  // nowhere. Null where the context cannot be split (then one fetch at a time).
  class FetchSlot {
   public:
    virtual ~FetchSlot() = default;
    virtual HarvestContext& context() = 0;
    // Ends its transfer in progress at once (the slot is dropped after it).
    virtual void Abort() = 0;
  };
  virtual std::unique_ptr<FetchSlot> NewFetchSlot(int /*slots*/) { return nullptr; }
};

// Passes everything to another context: a wrapper that watches or guards the
// fetches overrides those and nothing else, so no call is lost on the way.
// It splits into no slots of its own (NewFetchSlot stays null).
class ForwardingContext : public HarvestContext {
 public:
  explicit ForwardingContext(HarvestContext& inner) : inner_(inner) {}

  void FetchPage(const std::string& url, std::string& page) override { inner_.FetchPage(url, page); }
  void FetchRaw(const std::string& url, std::string& body) override { inner_.FetchRaw(url, body); }
  void Fetch(const PageRequest& request, std::string& body) override { inner_.Fetch(request, body); }
  void FetchWhile(const PageRequest& request, std::string& body, std::function<void()>& meanwhile) override {
    inner_.FetchWhile(request, body, meanwhile);
  }
  std::string LastContentType() const override { return inner_.LastContentType(); }
  [[nodiscard]] bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    return inner_.SaveUrlToFile(url, gbkFile);
  }
  void SetBarMax(int max) override { inner_.SetBarMax(max); }
  void SetBarPosition(int position) override { inner_.SetBarPosition(position); }
  void StepBar(int by) override { inner_.StepBar(by); }
  void OnStatus(const HarvestStatus& status) override { inner_.OnStatus(status); }
  bool Stopped() const override { return inner_.Stopped(); }
  const std::atomic<bool>* StopFlag() const override { return inner_.StopFlag(); }
  const Settings& settings() const override { return inner_.settings(); }
  const std::string& appDir() const override { return inner_.appDir(); }
  bool AllowsWorkBeside() const override { return inner_.AllowsWorkBeside(); }

 protected:
  HarvestContext& inner_;
};

}  // namespace qb
