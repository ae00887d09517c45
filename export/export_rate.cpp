/*
 * Estimates an export's speed and remaining time from (count, time) marks and words both for
 * display. Done feeds the marks, PerSecond takes the slope from the oldest to the newest, and
 * LeftMs and Text build on that slope. The clock is the caller's, so times must not run backwards.
 */
#include "export/export_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qb {

void ExportRate::Done(int done, int total, long long nowMs) {
  done_ = done;
  total_ = total;
  marks_.push_back({done, nowMs});
  // Keep one mark older than the window, so the rate spans the whole window.
  while (marks_.size() > 2 && marks_[1].ms <= nowMs - kWindowMs) marks_.pop_front();
}

double ExportRate::PerSecond() const {
  if (marks_.size() < 2) return 0;
  const Mark& first = marks_.front();
  const Mark& last = marks_.back();
  const long long ms = last.ms - first.ms;
  // Marks within the same millisecond would divide by zero; 0 stands for no rate yet.
  if (ms <= 0) return 0;
  // The first mark is only the starting point: 1 done at 0 ms and 8 at 2000 ms give 7 * 1000 /
  // 2000 = 3.5.
  return static_cast<double>(last.done - first.done) * 1000.0 / static_cast<double>(ms);
}

std::optional<long long> ExportRate::LeftMs() const {
  const double rate = PerSecond();
  if (rate <= 0) return std::nullopt;
  // The clamp keeps a count beyond the total from giving a negative time.
  return static_cast<long long>(std::llround(static_cast<double>(std::max(total_ - done_, 0)) * 1000.0 / rate));
}

std::string ExportRate::Text() const {
  const auto left = LeftMs();
  if (!left) return {};
  return RateText(PerSecond()) + "，" + TimeLeftText(*left);
}

std::string TimeLeftText(long long ms) {
  const long long s = (ms + 500) / 1000;
  if (s < 10) return "不到 10 秒";
  // Tens of seconds; what rounds to 60 is a minute.
  if (const long long tens = (s + 5) / 10 * 10; tens < 60) return "约 " + std::to_string(tens) + " 秒";
  // From 55 s up the time lands here: (55 + 30) / 60 = 1, so the minutes are never 0.
  const long long minutes = (s + 30) / 60;
  if (minutes < 60) return "约 " + std::to_string(minutes) + " 分钟";
  // Splitting minutes already rounded keeps the rest below 60: 7170 s is 120 minutes, thus 2 hours
  // and no rest.
  const long long hours = minutes / 60;
  const long long rest = minutes % 60;
  return "约 " + std::to_string(hours) + " 小时" + (rest ? " " + std::to_string(rest) + " 分钟" : "");
}

std::string RateText(double perSecond) {
  char text[32];
  if (perSecond < 99.95)  // what rounds to 100.0 is shown whole
    std::snprintf(text, sizeof text, "%.1f", perSecond);
  else
    std::snprintf(text, sizeof text, "%.0f", perSecond);
  return std::string(text) + " 章/秒";
}

}  // namespace qb
