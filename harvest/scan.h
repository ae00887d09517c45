// The text scanning primitives that every page cutter uses. Offsets are 0-based
// byte offsets into the page; -1 stands for a marker that was not found. All
// searches are byte-exact and case-sensitive. Pure functions, safe on any thread.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace qb {

// The first offset >= start (a negative start counts as 0) at which the whole
// needle lies in the text; -1 when there is none, when start is not below the
// text length, or when the needle is empty.
//
// Most searches of a cutter end a few bytes on: the first places are tried
// many at a time by the needle's first and last bytes ("<" alone is everywhere
// in a page); a search that goes on picks the needle's rarest bytes in the text
// ahead, and memmem takes over where candidates keep failing.
int FindFrom(std::string_view needle, std::string_view text, int start);

// Cuts the text between the first startMarker at or after `cursor` and the first
// endMarker after it. Leaves `cursor` on the end marker (-1 when absent), sets
// `contentStart` to the offset after the start marker (marker length - 1 when the
// start marker is absent), and `result` to the bytes in between (empty when the
// end marker is absent or not after the content start).
void CutBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, int& cursor,
                int& contentStart, std::string& result);
// The same when the caller needs only the result.
std::string CutBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, int& cursor);

// Deletes every "<...>" run, in place; see the .cpp for the exact rule.
void StripTags(std::string& text);

// Trims bytes <= 32 at both ends, then deletes "&nbsp;" until none is left.
void StripNbsp(std::string& text);

// The loop of a list cutter. Every cut of an entry must find its start marker at
// or after the cursor and its end marker after that; the first cut that does not
// stops the scan for good, so a loop can never run back to the page start. Each
// entry must also move the cursor forward, so a loop can never repeat itself.
//
//   Scanner scan(page, FindFrom(opening, page, 100));
//   const int limit = FindFrom(closing, page, scan.cursor());
//   while (scan.NextEntry(entryMarker, limit)) {
//     std::string address, name;
//     if (!scan.Cut("href=\"", "\"", address) || !scan.Cut(">", "</a>", name)) break;
//     ... append both ...
//   }
class Scanner final {
 public:
  static constexpr int kNoLimit = INT_MAX;

  // A negative cursor (the region's own marker was not found) admits nothing:
  // a scan never starts before the place the cutter had reached.
  Scanner(std::string_view page, int cursor) : page_(page), cursor_(cursor), stopped_(cursor < 0) {}

  // True when `marker` occurs at or after the cursor and before `limit` (a limit
  // of -1, a closing marker that was not found, admits nothing), and the cursor
  // has moved on since the previous entry.
  bool NextEntry(std::string_view marker, int limit = kNoLimit);

  // One field of the current entry: CutBetween at the cursor, or false (and the
  // scan stops) when either marker is missing.
  bool Cut(std::string_view startMarker, std::string_view endMarker, std::string& result);
  bool Cut(std::string_view startMarker, std::string_view endMarker, std::string& result, int& contentStart);
  // The same, giving a view into the page instead of a copy.
  bool CutView(std::string_view startMarker, std::string_view endMarker, std::string_view& result);

  // Moves the cursor to the next `marker` at or after it; false (and the scan
  // stops) when there is none.
  bool SkipTo(std::string_view marker);

  int cursor() const { return cursor_; }
  bool stopped() const { return stopped_; }
  std::string_view page() const { return page_; }

 private:
  std::string_view page_;
  int cursor_;
  int lastEntry_ = 0;
  // Where NextEntry found its marker, for a SkipTo to the same marker that follows it.
  std::string_view entryMarker_;
  int entryAt_ = -1;
  bool haveEntry_ = false;
  bool stopped_;
};

inline bool Scanner::NextEntry(std::string_view marker, int limit) {
  if (stopped_) return false;
  if (haveEntry_ && cursor_ <= lastEntry_) return stopped_ = true, false;
  const int at = FindFrom(marker, page_, cursor_);
  if (at == -1 || at >= limit) return stopped_ = true, false;
  lastEntry_ = cursor_;
  haveEntry_ = true;
  entryMarker_ = marker;
  entryAt_ = at;
  return true;
}

inline bool Scanner::CutView(std::string_view startMarker, std::string_view endMarker, std::string_view& result) {
  // CutBetween, with the start marker searched once: it must stand at or after the cursor.
  result = {};
  const int s = stopped_ ? -1 : FindFrom(startMarker, page_, cursor_);
  if (s == -1) return stopped_ = true, false;
  const int contentStart = s + static_cast<int>(startMarker.size());
  const int e = FindFrom(endMarker, page_, contentStart);
  cursor_ = e;
  if (e == -1) return stopped_ = true, false;
  result = page_.substr(contentStart, e - contentStart);
  return true;
}

inline bool Scanner::SkipTo(std::string_view marker) {
  if (stopped_) return false;
  // Right after NextEntry, the entry's own marker is already found.
  const bool known = haveEntry_ && cursor_ == lastEntry_ && entryAt_ >= cursor_ && marker == entryMarker_;
  const int at = known ? entryAt_ : FindFrom(marker, page_, cursor_);
  if (at == -1) return stopped_ = true, false;
  cursor_ = at;
  return true;
}

}  // namespace qb
