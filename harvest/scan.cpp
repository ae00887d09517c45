#include "harvest/scan.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {
namespace {

#if defined(__SSE2__)
// Bit i is set where the places p + i (i < 16) begin with `firsts` and hold
// `finals` at their last byte, for a needle of m bytes; the caller keeps the
// loads, 16 bytes from p and from p + m - 1, inside the text.
inline unsigned Candidates(const char* p, size_t m, __m128i firsts, __m128i finals) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, finals))));
}
#endif

// The places whose first and last bytes match are tried. Trying them costs up
// to the needle's length each, so once the bytes compared outrun the bytes
// passed by far, memmem (two-way) takes over the rest: the search stays linear
// on any text.
int FindFromFar(std::string_view needle, std::string_view text, const char* p) {
  const size_t m = needle.size();
  const char* base = text.data();
  const char* end = base + text.size() - m + 1;  // past the last place a match can begin
  const char* from = p;
  const char first = needle[0];
  const char final = needle[m - 1];
  const char* middle = needle.data() + 1;
  const size_t middleLength = m - 2;
  size_t compared = 0;
  const auto tryAt = [&](const char* at) {
    compared += middleLength;
    return std::memcmp(at + 1, middle, middleLength) == 0;
  };
  const auto outrun = [&] { return compared > 256 + 4 * static_cast<size_t>(p - from); };
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(first);
  const __m128i finals = _mm_set1_epi8(final);
  for (; p + 16 <= end && !outrun(); p += 16) {
    for (unsigned mask = Candidates(p, m, firsts, finals); mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (tryAt(at)) return static_cast<int>(at - base);
    }
  }
#endif
  for (; p < end && !outrun(); ++p) {
    if (*p == first && p[m - 1] == final && tryAt(p)) return static_cast<int>(p - base);
  }
  if (p >= end) return -1;
  const void* hit = ::memmem(p, static_cast<size_t>(base + text.size() - p), needle.data(), m);
  return hit ? static_cast<int>(static_cast<const char*>(hit) - base) : -1;
}

}  // namespace

int FindFrom(std::string_view needle, std::string_view text, int start) {
  if (start < 0) start = 0;
  const size_t len = text.size();
  const size_t m = needle.size();
  if (m == 0 || static_cast<size_t>(start) >= len || m > len - start) return -1;
  const char* base = text.data();
  const char* p = base + start;
  if (m == 1) {
    const void* hit = std::memchr(p, needle[0], len - static_cast<size_t>(start));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - base) : -1;
  }
#if defined(__SSE2__)
  const char* end = base + len - m + 1;  // past the last place a match can begin
  const __m128i firsts = _mm_set1_epi8(needle[0]);
  const __m128i finals = _mm_set1_epi8(needle[m - 1]);
  for (int block = 0; block < 2 && p + 16 <= end; ++block, p += 16) {
    for (unsigned mask = Candidates(p, m, firsts, finals); mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (std::memcmp(at + 1, needle.data() + 1, m - 2) == 0) return static_cast<int>(at - base);
    }
  }
#endif
  return FindFromFar(needle, text, p);
}

void CutBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, int& cursor,
                int& contentStart, std::string& result) {
  const int s = FindFrom(startMarker, text, cursor);
  // An absent start marker gives -1 + its length: the next search starts near the page start.
  contentStart = s + static_cast<int>(startMarker.size());
  const int e = FindFrom(endMarker, text, contentStart);
  cursor = e;
  const int from = contentStart < 0 ? 0 : contentStart;
  if (e == -1 || e <= from) {
    result.clear();
  } else {
    result.assign(text.substr(from, e - from));
  }
}

std::string CutBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, int& cursor) {
  int contentStart = 0;
  std::string result;
  CutBetween(text, startMarker, endMarker, cursor, contentStart, result);
  return result;
}

// Walks the bytes once. A "<" becomes the pending tag start (a later "<" replaces
// an earlier one); a ">" with a pending start deletes from that "<" through the
// ">" and the walk goes on after it; a ">" with nothing pending stays, and so
// does a "<" that no ">" follows. The kept bytes are moved down in place (the
// write position never passes the read position), so it is linear.
void StripTags(std::string& text) {
  size_t w = 0;
  size_t pending = std::string::npos;
  for (size_t r = 0; r < text.size(); ++r) {
    const char c = text[r];
    if (c == '<') {
      pending = w;
      text[w++] = c;
    } else if (c == '>' && pending != std::string::npos) {
      w = pending;
      pending = std::string::npos;
    } else {
      text[w++] = c;
    }
  }
  text.resize(w);
}

// Deleting the first "&nbsp;" and searching again from the start until none is
// left gives the same text as one pass that drops "&nbsp;" whenever the output
// ends with it ("&nbsp;" cannot overlap itself), without the quadratic rescans.
// Done in place, like StripTags.
void StripNbsp(std::string& text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  static constexpr std::string_view kNbsp = "&nbsp;";
  if (!std::memchr(text.data() + b, '&', e - b)) {
    // Nothing to delete, as in most titles: the trimmed text only.
    text.erase(e).erase(0, b);
    return;
  }
  size_t w = 0;
  for (size_t r = b; r < e; ++r) {
    text[w++] = text[r];
    if (text[r] == ';' && w >= kNbsp.size() && std::string_view(text.data() + w - kNbsp.size(), kNbsp.size()) == kNbsp)
      w -= kNbsp.size();
  }
  text.resize(w);
}

bool Scanner::Cut(std::string_view startMarker, std::string_view endMarker, std::string& result) {
  int contentStart = 0;
  return Cut(startMarker, endMarker, result, contentStart);
}

bool Scanner::Cut(std::string_view startMarker, std::string_view endMarker, std::string& result, int& contentStart) {
  std::string_view view;
  const bool ok = CutView(startMarker, endMarker, view);
  result.assign(view);
  if (ok) contentStart = static_cast<int>(view.data() - page_.data());
  return ok;
}

}  // namespace qb
