#include "harvest/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QB_SCAN_AVX2 1
#endif

namespace qb {
namespace {

// A search for a needle of two bytes or more tests two of its bytes (at
// offsets a and b) at many places at once and compares the whole needle only
// where both match. Near the start the first and last bytes are tested; a
// search that goes on for long picks the two bytes of the needle that are
// rarest in the text ahead (a "<" or a table row's letters are everywhere in
// a page), or memchr on one byte that the text ahead does not hold at all.
// Whenever the bytes compared outrun the bytes passed by far, memmem
// (two-way) takes over the rest, so the search stays linear on any text.
struct Search {
  const char* base;    // the text
  const char* end;     // past the last place a match can begin
  const char* needle;  // m bytes
  size_t m;
  const char* from;  // where the search began
  size_t compared = 0;

  bool Outrun(const char* p) const { return compared > 256 + 4 * static_cast<size_t>(p - from); }
  bool Matches(const char* at) {
    compared += m;
    // Up to 16 bytes: two loads that overlap in the middle, from the needle and from the place.
    if (m >= 8 && m <= 16) return Same<uint64_t>(at, 0) && Same<uint64_t>(at, m - 8);
    if (m >= 4 && m < 8) return Same<uint32_t>(at, 0) && Same<uint32_t>(at, m - 4);
    if (m >= 2 && m < 4) return Same<uint16_t>(at, 0) && Same<uint16_t>(at, m - 2);
    return std::memcmp(at, needle, m) == 0;
  }
  template <class Word>
  bool Same(const char* at, size_t offset) const {
    Word x, y;
    std::memcpy(&x, at + offset, sizeof x);
    std::memcpy(&y, needle + offset, sizeof y);
    return x == y;
  }
};

// Outcome of a kernel: a match, no match up to its stop, or a hand-over at p.
struct Step {
  const char* hit = nullptr;
  const char* p = nullptr;  // where the kernel stopped
};

#if defined(__SSE2__)
// Places p .. stop (exclusive, stop <= s.end) in blocks of 16; a last part of
// fewer than 16 places is left to the caller (Step::p).
inline Step PairSse2(Search& s, const char* p, const char* stop, size_t a, size_t b) {
  const __m128i va = _mm_set1_epi8(s.needle[a]);
  const __m128i vb = _mm_set1_epi8(s.needle[b]);
  for (; p + 16 <= stop; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b));
    for (auto mask =
             static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
         mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (s.Matches(at)) return {at, p};
    }
    if (s.Outrun(p)) return {nullptr, p};
  }
  return {nullptr, p};
}
#endif

#if QB_SCAN_AVX2
// Bit i is set where place q + i (i < 32) holds va at offset a and vb at offset b.
__attribute__((target("avx2"))) inline uint32_t PairMask32(const char* q, size_t a, size_t b, __m256i va, __m256i vb) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + a));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + b));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(y, vb))));
}

// The same as PairSse2 in blocks of 64 places, for processors that have AVX2.
__attribute__((target("avx2"))) Step PairAvx2(Search& s, const char* p, const char* stop, size_t a, size_t b) {
  const __m256i va = _mm256_set1_epi8(s.needle[a]);
  const __m256i vb = _mm256_set1_epi8(s.needle[b]);
  for (; p + 64 <= stop; p += 64) {
    const uint64_t mask = PairMask32(p, a, b, va, vb) | static_cast<uint64_t>(PairMask32(p + 32, a, b, va, vb)) << 32;
    for (uint64_t bits = mask; bits != 0; bits &= bits - 1) {
      const char* at = p + __builtin_ctzll(bits);
      if (s.Matches(at)) return {at, p};
    }
    if (s.Outrun(p)) return {nullptr, p};
  }
  return {nullptr, p};
}

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();  // also safe when the first search runs from a static constructor
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

// The places p .. stop one by one.
inline Step PairScalar(Search& s, const char* p, const char* stop, size_t a, size_t b) {
  const char ca = s.needle[a], cb = s.needle[b];
  for (; p < stop; ++p) {
    if (p[a] == ca && p[b] == cb && s.Matches(p)) return {p, p};
    if (s.Outrun(p)) return {nullptr, p};
  }
  return {nullptr, p};
}

// Every place from p up to stop by the bytes at offsets a and b.
Step Pair(Search& s, const char* p, const char* stop, size_t a, size_t b) {
  Step step{nullptr, p};
#if QB_SCAN_AVX2
  if (HaveAvx2()) {
    step = PairAvx2(s, p, stop, a, b);
    if (step.hit || s.Outrun(step.p)) return step;
  }
#endif
#if defined(__SSE2__)
  step = PairSse2(s, step.p, stop, a, b);
  if (step.hit || s.Outrun(step.p)) return step;
#endif
  return PairScalar(s, step.p, stop, a, b);
}

// Places tried by the first and last bytes before the rarer bytes are picked.
constexpr size_t kNearPlaces = 1024;
// Bytes of the text ahead counted to pick them.
constexpr size_t kSampleBytes = 2048;

// The rest of the search from p, once the first places held no match.
int FindFar(Search& s, const char* p) {
  const auto offset = [&s](const char* at) { return static_cast<int>(at - s.base); };
  const size_t m = s.m;
  const char* nearStop = static_cast<size_t>(s.end - p) > kNearPlaces ? p + kNearPlaces : s.end;
  Step step = Pair(s, p, nearStop, 0, m - 1);
  if (step.hit) return offset(step.hit);
  p = step.p;
  if (p < s.end && !s.Outrun(p)) {
    // How often each byte occurs in the text ahead: the needle's two rarest bytes are tested.
    uint32_t counts[256] = {};
    const size_t sample = std::min<size_t>(kSampleBytes, static_cast<size_t>(s.end - p) + m - 1);
    for (size_t i = 0; i < sample; ++i) ++counts[static_cast<unsigned char>(p[i])];
    const auto count = [&](size_t i) { return counts[static_cast<unsigned char>(s.needle[i])]; };
    size_t a = 0;
    for (size_t i = 1; i < m; ++i)
      if (count(i) < count(a)) a = i;
    size_t b = a == 0 ? 1 : 0;
    for (size_t i = 0; i < m; ++i)
      if (i != a && s.needle[i] != s.needle[a] && (count(i) < count(b) || s.needle[b] == s.needle[a])) b = i;
    if (count(a) == 0) {
      // A byte the text ahead lacks: memchr runs to it (the next place it occurs) at full speed.
      const char c = s.needle[a];
      while (p < s.end && !s.Outrun(p)) {
        const void* found = std::memchr(p + a, c, static_cast<size_t>(s.end - p));
        if (!found) return -1;
        const char* at = static_cast<const char*>(found) - a;
        if (s.Matches(at)) return offset(at);
        p = at + 1;
      }
    } else {
      step = Pair(s, p, s.end, std::min(a, b), std::max(a, b));
      if (step.hit) return offset(step.hit);
      p = step.p;
    }
  }
  if (p >= s.end) return -1;
  const char* textEnd = s.end + m - 1;
  const void* hit = ::memmem(p, static_cast<size_t>(textEnd - p), s.needle, m);
  return hit ? offset(static_cast<const char*>(hit)) : -1;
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
#if defined(__SSE2__)
    // A one-byte marker (a quote, a ">") is mostly a few bytes on: the first 16 are looked at here.
    if (len - static_cast<size_t>(start) >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(needle[0]))));
      if (mask != 0) return start + __builtin_ctz(mask);
      p += 16;
    }
#endif
    const void* hit = std::memchr(p, needle[0], static_cast<size_t>(base + len - p));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - base) : -1;
  }
  Search s{base, base + len - m + 1, needle.data(), m, p};
#if defined(__SSE2__)
  // Most searches of a cutter end a few bytes on: the first 32 places are
  // tried sixteen at a time by their first and last bytes.
  const char* nearStop = static_cast<size_t>(s.end - p) > 32 ? p + 32 : s.end;
  const Step first = PairSse2(s, p, nearStop, 0, m - 1);
  if (first.hit) return static_cast<int>(first.hit - base);
  p = first.p;
#endif
  return FindFar(s, p);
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
