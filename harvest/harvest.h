// What a harvest needs from around it. The harvests themselves (categories,
// book lists, chapter lists) are functions of the site's files under harvest/;
// the fetch worker, the windows and quillbay-cli supply this context.
#pragma once

#include <memory>
#include <string>

namespace qb {

struct Settings;

// A page asked for before it is needed, so that it downloads while the page
// before it is cut. Destroying one that was not taken waits for its fetch.
class PageAhead {
 public:
  virtual ~PageAhead() = default;
  // The page, with FetchPage's rules: a non-empty body replaces `page`, an
  // empty one leaves it; a failed fetch throws FetchError here. Once only.
  virtual void Take(std::string& page) = 0;
};

class HarvestContext {
 public:
  virtual ~HarvestContext() = default;

  // GETs a page of a site (decoded from UTF-8 for the site that sends UTF-8,
  // as FetchSitePage does). A non-empty body replaces `page`; an empty one
  // leaves it. Throws FetchError on failure.
  virtual void FetchPage(const std::string& url, std::string& page) = 0;
  // Starts fetching `url` for a later Take. The fetch may run on another
  // thread at once; this default fetches when the page is taken.
  virtual std::unique_ptr<PageAhead> FetchPageAhead(const std::string& url);
  // GETs bytes as they come (no decoding), with the same rules.
  virtual void FetchRaw(const std::string& url, std::string& body) = 0;
  // Downloads into a file (GBK path): the file is deleted first and absent after a failure.
  virtual bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) = 0;

  // The progress bar (range 0..max, one step adds `by`).
  virtual void SetBarMax(int max) = 0;
  virtual void SetBarPosition(int position) = 0;
  virtual void StepBar(int by) = 0;

  // True once the worker was stopped: the harvest ends at once, writes no file
  // and changes nothing more.
  virtual bool Stopped() const = 0;

  virtual const Settings& settings() const = 0;
  // AppDir, a GBK text ending in a backslash.
  virtual const std::string& appDir() const = 0;
};

}  // namespace qb
