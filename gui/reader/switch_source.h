// 换源: the other sources of the book open in the reader. Every source is
// searched for the book's name (FindEverywhere); the rows of the same book
// (its normalised name, and author when both sides name one) give the
// candidates, the source being read left out; each candidate's contents are
// fetched beside the others for its chapter count and latest chapter; the
// chosen one's contents are aligned with the old list to keep the place.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/find.h"

class QLabel;
class QTableWidget;
class QTimer;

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
                                              const std::string& bookName,
                                              const Site* currentSite, const std::string& currentAddress);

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

// The window: the candidates with their chapter counts and latest chapters,
// filled as the search and the contents answer; 换到此源 (or a double click)
// accepts with chosen() set; 取消 stops everything.
class SwitchSourceWindow final : public QDialog {
 public:
  SwitchSourceWindow(QWidget* parent, Settings settings, std::string appDir, std::string bookNameGbk,
                     const Site* currentSite, std::string currentAddressGbk);
  ~SwitchSourceWindow() override;
  // The chosen candidate (its contents ready), after accept.
  const SwitchCandidate& chosen() const { return chosen_; }
  // Runs the search now (the constructor only builds the window).
  void Start();

 private:
  void Tick();
  void Choose();
  Settings settings_;
  std::string appDir_, bookName_, address_;
  const Site* site_;
  std::unique_ptr<FindEverywhere> search_;
  std::unique_ptr<ContentsProbe> probe_;
  std::vector<SwitchCandidate> shown_;
  SwitchCandidate chosen_;
  QTableWidget* table_ = nullptr;
  QLabel* state_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace qb
