// The rate of an export and the time it has left, from the moments its
// chapters were written: what the progress window and quillbay-cli show
// beside the count ("3.5 章/秒，约 3 分钟").
#pragma once

#include <deque>
#include <optional>
#include <string>

namespace qb {

class ExportRate final {
 public:
  // Chapter `done` of `total` was written at `nowMs` (a steady clock).
  void Done(int done, int total, long long nowMs);
  // Chapters a second over the last kWindowMs (all of them until then); 0
  // until two have been written.
  double PerSecond() const;
  // The time the chapters left take at that rate; nullopt without a rate.
  std::optional<long long> LeftMs() const;
  // "3.5 章/秒，约 3 分钟" (UTF-8); empty without a rate.
  std::string Text() const;

  static constexpr long long kWindowMs = 20000;

 private:
  struct Mark {
    int done;
    long long ms;
  };
  std::deque<Mark> marks_;  // the first one kept is the oldest within the window (or the start)
  int done_ = 0;
  int total_ = 0;
};

// A time left as people say it (UTF-8): "约 40 秒", "约 3 分钟", "约 1 小时 20 分钟";
// under 10 s "不到 10 秒".
std::string TimeLeftText(long long ms);

// Chapters a second with one decimal below 100: "3.5 章/秒", "120 章/秒".
std::string RateText(double perSecond);

}  // namespace qb
