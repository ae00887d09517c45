// 换源: the other sources of the book open in the reader, found as
// net/book_sources.h finds them (the candidates, their contents fetched
// beside each other for the chapter count and latest chapter); the chosen
// one's contents are aligned with the old list to keep the place.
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
#include "net/book_sources.h"

class QLabel;
class QTableWidget;
class QTimer;

namespace qb {

struct Site;
class FindEverywhere;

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
