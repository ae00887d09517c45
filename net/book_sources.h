// The other sources of one book, as 换源 and the per-chapter fallback find
// them: every source searched for the book's name (FindEverywhere), the rows
// of the same book (its normalised name, and author when both sides name
// one) give the candidates, the source being read left out; each candidate's
// contents are harvested and aligned with the book's own list by chapter
// numbers and normalised titles (harvest/chapter_audit.h). No Qt: the
// reader, the exports and quillbay-cli use the same code.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/chapter_borrow.h"
#include "harvest/find.h"

namespace qb {

struct Site;
class FindEverywhere;

struct SwitchCandidate {
  const Site* site = nullptr;
  std::string address;  // as the source gives it (GBK, as the reader keeps addresses)
  std::string latest;   // UTF-8, from the search until the contents arrive
  enum class State { Waiting, Ready, Failed } state = State::Waiting;
  std::string error;  // Failed: why (UTF-8)
  ListPair contents;  // Ready: the harvested contents
};

// The candidates among the rows of a search: the rows whose normalised name
// is the book's (and author, when both name one), one per site and address,
// the site and address being read left out. The author is the one of the row
// that holds the source being read, when it names one. `bookName` UTF-8,
// `currentAddress` GBK.
std::vector<SwitchCandidate> SwitchCandidates(const FindMerge& merge, const FindEverywhere& search,
                                              const std::string& bookName, const Site* currentSite,
                                              const std::string& currentAddress);

// Harvests the contents of `candidate` (Waiting) through a client of its own
// stopped by `stop`: Ready with its contents, or Failed with the reason.
void FetchCandidateContents(const Settings& settings, const std::string& appDir, const std::string& bookNameGbk,
                            SwitchCandidate& candidate, const std::atomic<bool>* stop);

// Fetches every candidate's contents at once, each on a thread of its own;
// `changed(i)` runs on that thread when candidate i is ready or failed.
class ContentsProbe final {
 public:
  ContentsProbe(Settings settings, std::string appDir, std::string bookName);
  ~ContentsProbe();  // cancels and waits
  void Start(std::vector<SwitchCandidate> candidates, std::function<void(int)> changed = {});
  void Cancel();
  void Wait();
  std::vector<SwitchCandidate> Snapshot() const;

 private:
  Settings settings_;
  std::string appDir_, bookName_;
  mutable std::mutex mutex_;
  std::vector<SwitchCandidate> candidates_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The entry of `newTitles` to show for entry `oldIndex` of `oldTitles` (UTF-8):
// the aligned chapter, else the nearest place AlignedIndex gives.
int SwitchedEntry(const std::vector<std::string>& oldTitles, int oldIndex, const std::vector<std::string>& newTitles);

// The entry of `newTitles` (UTF-8) for a chapter read on another source, known
// by its title there (UTF-8; may be empty) and its index there: the chapter
// the title aligns with, else the same index capped to the list.
int ResumedEntry(const std::string& title, int index, const std::vector<std::string>& newTitles);

// The other sources of one book, found once and kept for the run (see
// BookSourcesFor): the search runs when a chapter is first to be borrowed,
// each source's contents when it is first needed, and their alignment with
// the book's own list once per list.
class BookSources final : public ChapterBorrower {
 public:
  BookSources(Settings settings, std::string appDir, const Site& site, std::string bookAddress, std::string bookName);

  std::optional<BorrowedChapter> Borrow(const ListPair& contents, int index, const std::atomic<bool>* stop) override;
  FilledContents Fill(const ListPair& contents, const std::atomic<bool>* stop);

  // How often the other sources were searched for (at most once, unless a
  // search was stopped before it ended).
  int Searches() const;

 private:
  struct Source {
    SwitchCandidate candidate;
    // The alignment of the last own list asked about: its titles and, per entry, this source's entry.
    std::vector<std::string> alignedFrom;
    std::vector<int> alignment;
  };
  // The candidates, searched for once (false: stopped before the search ended).
  bool Find(const std::atomic<bool>* stop);
  // The source's contents, harvested once (false: they failed or were stopped).
  bool Ready(Source& source, const std::atomic<bool>* stop);

  Settings settings_;
  std::string appDir_;
  const Site& site_;
  std::string bookAddress_, bookName_;
  mutable std::mutex mutex_;
  bool found_ = false;
  int searches_ = 0;
  std::vector<Source> sources_;
};

// The book's BookSources for this run, made at the first call for the site and
// address (the name and settings of that call are kept).
std::shared_ptr<BookSources> BookSourcesFor(const Settings& settings, const std::string& appDir, const Site& site,
                                            const std::string& bookAddress, const std::string& bookName);

// What the reader and the exports borrow through: the book's BookSources when
// fetch.fallback lets its site borrow, else null.
std::shared_ptr<ChapterBorrower> FallbackFor(const Settings& settings, const std::string& appDir, const Site& site,
                                             const std::string& bookAddress, const std::string& bookName);

}  // namespace qb
