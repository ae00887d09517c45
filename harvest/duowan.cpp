#include "harvest/duowan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapter_list.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/scan.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace shape = shapes::duowan;

std::string DuowanIntroUrl(const Settings& settings, std::string_view address) {
  return settings.site1Base + "/" + std::string(address) + "index.html";
}

std::string CutDuowanIntro(std::string_view page) {
  static const std::string kHeading = Gbk(shape::kIntroHeading);
  static const std::string kNone = Gbk("没有简介");
  static constexpr std::string_view kEnd = shape::kIntroEnd;
  static constexpr std::string_view kBreak = "<br>";
  const int a = FindFrom(kHeading, page, 100);
  const int end = FindFrom(kEnd, page, a);
  const int b = FindFrom(kBreak, page, a);
  // Without any "<br>" b is -1, and a cut would start at the page start.
  if (b < 0 || b >= end) return kNone;
  int cursor = a;
  return CutBetween(page, kBreak, kBreak, cursor);
}

// Encodes each byte, ASCII included, so "a" becomes "%61" and "中" (E4 B8 AD in UTF-8) becomes
// "%E4%B8%AD". That makes three characters per byte, which is the size reserved.
std::string PercentEncodeUtf8(std::string_view gbkKeyword) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = GbkToUtf8(gbkKeyword);
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string DuowanSearchUrl(const Settings& settings, std::string_view gbkKeyword) {
  return settings.site1Search + "/search.jsp?searchstr=" + PercentEncodeUtf8(gbkKeyword);
}

SearchResults CutDuowanSearch(std::string_view page, std::string_view duowanBase) {
  static const std::string kMarker = Gbk(shape::kSearchKeyword);
  static constexpr std::string_view kEntry = "<li>";
  SearchResults found;
  const int marker = FindFrom(kMarker, page, 100);
  if (marker == -1) return found;
  found.keywordMarker = true;

  const std::string addressStart = "<a href=\"" + std::string(duowanBase) + "/";
  Scanner scan(page, marker);
  for (;;) {
    if (!scan.NextEntry(kEntry)) {
      if (FindFrom(kEntry, page, scan.cursor()) == -1 && found.results.names.empty()) found.noneFound = true;
      break;
    }
    scan.SkipTo(kEntry);
    std::string address, name;
    // An entry that cannot be cut whole ends the list; it is not added.
    if (!scan.Cut(addressStart, "index.html\"", address) || !scan.Cut(shape::kSearchLinkEnd, "</a>", name)) break;
    StripTags(name);
    found.results.names.push_back(std::move(name));
    found.results.addresses.push_back(std::move(address));
  }
  return found;
}

// Replaces everything from the first "1." on: "all_1.html" with n = 3 gives "all_3.html". An
// address without "1." leaves no prefix, just "3.html".
std::string DuowanBookListPageUrl(std::string_view categoryAddress, int n) {
  const size_t one = categoryAddress.find("1.");
  const std::string_view prefix = one == std::string_view::npos ? std::string_view() : categoryAddress.substr(0, one);
  return std::string(prefix) + std::to_string(n) + ".html";
}

DuowanBookListPage CutDuowanBookListPage(std::string_view page, std::string_view duowanBase) {
  static constexpr std::string_view kEntry = "<li>";
  static const std::string kNext = "\">" + Gbk(shape::kNextPage);
  DuowanBookListPage out;

  // One byte past the start of "booklist"; the page start when there is none.
  const int list = FindFrom(shape::kBookList, page, 0);
  const int first = FindFrom(kEntry, page, list + 1);
  // The site base and its "/" are dropped by count, and so is "index.html".
  const size_t lead = duowanBase.size() + 1;
  static constexpr size_t kTail = 10;
  if (first > 0) {
    Scanner scan(page, first);
    while (scan.NextEntry(kEntry)) {
      scan.SkipTo(kEntry);
      std::string target, line;
      if (!scan.Cut("<a href=\"", "\"", target) || !scan.Cut(shape::kBookLinkEnd, "</a>", line)) break;
      out.books.addresses.push_back(target.size() >= lead + kTail ? target.substr(lead, target.size() - lead - kTail)
                                                                  : std::string());
      out.books.names.push_back(std::move(line));
    }
  }

  Scanner pager(page, 0);
  std::string piece;
  if (pager.Cut(shape::kPagerCell, kNext, piece)) {
    const size_t underscore = piece.find('_');
    const size_t dot = underscore == std::string::npos ? std::string::npos : piece.find('.', underscore + 1);
    if (dot != std::string::npos)
      out.nextPage = ParseDecimal(std::string_view(piece).substr(underscore + 1, dot - underscore - 1));
  }
  return out;
}

// The "1." in this address is what DuowanBookListPageUrl replaces to reach the later pages.
std::string DuowanCategoriesUrl(const Settings& settings) { return settings.site1Base + "/include/finish/all_1.html"; }

void CutDuowanCategories(std::string_view page, std::string_view duowanBase, ListPair& categories) {
  static const std::string kHeading = Gbk(shape::kCategoriesHeading);
  static constexpr std::string_view kEntry = "<li>";
  const int heading = FindFrom(kHeading, page, 100);
  const int limit = FindFrom("</ul>", page, heading);
  Scanner scan(page, heading);
  while (scan.NextEntry(kEntry, limit)) {
    scan.SkipTo(kEntry);
    std::string address, name;
    if (!scan.Cut("href=\"", "\"", address) || !scan.Cut(">", shape::kCategoryNameEnd, name)) break;
    categories.addresses.push_back(std::string(duowanBase) + "/include/finish/" + address);
    categories.names.push_back(std::move(name));
  }
}

// The same page as DuowanIntroUrl: a book's index page holds both its introduction and its
// contents.
std::string DuowanChapterListUrl(const Settings& settings, std::string_view address) {
  return settings.site1Base + "/" + std::string(address) + "index.html";
}

ChapterListCut CutDuowanChapters(std::string_view page) {
  static constexpr std::string_view kEntry = "<li>";
  ChapterListCut cut;
  const int list = FindFrom(shape::kContentsList, page, 100);
  const int end = FindFrom(shape::kContentsEnd, page, list);
  cut.barMax = end;
  Scanner scan(page, list);
  int previous = 0;  // the previous entry's "<li>"; the first entry advances by its own offset
  bool reserved = false;
  while (scan.NextEntry(kEntry, end)) {
    scan.SkipTo(kEntry);
    const int step = scan.cursor() - previous;
    previous = scan.cursor();
    std::string_view address, title;
    if (!scan.CutView("<a href=\"", "\"", address) || !scan.CutView(">", "</a>", title)) {
      cut.lastStep = step;  // the bar had moved on to this "<li>" before its cut failed
      break;
    }
    if (!reserved) {
      // As many entries as the list holds of the first one's length, and a few more: the
      // vector is seldom grown, and the room it does not fill is never touched.
      reserved = true;
      const int length = std::max(scan.cursor() - previous, 1);
      cut.entries.reserve(static_cast<size_t>(std::max(end - previous, 0) / length) + 16);
    }
    ChapterListCut::Entry& entry =
        cut.entries.emplace_back(ChapterListCut::Entry{step, std::string(title), std::string(address), 0});
    StripNbsp(entry.title);
  }
  return cut;
}

namespace {

// The marker at `at` (which has room for it): its first byte is known to match.
inline bool Same(const char* at, std::string_view needle) {
  const size_t m = needle.size();
  if (m == 1) return true;
  if (m >= 4 && m <= 8) {
    uint32_t x, y, u, v;
    std::memcpy(&x, at, 4);
    std::memcpy(&y, needle.data(), 4);
    std::memcpy(&u, at + m - 4, 4);
    std::memcpy(&v, needle.data() + m - 4, 4);
    return x == y && u == v;
  }
  if (m >= 9 && m <= 16) {
    uint64_t x, y, u, v;
    std::memcpy(&x, at, 8);
    std::memcpy(&y, needle.data(), 8);
    std::memcpy(&u, at + m - 8, 8);
    std::memcpy(&v, needle.data() + m - 8, 8);
    return x == y && u == v;
  }
  return std::memcmp(at, needle.data(), m) == 0;
}

// FindFrom for a marker that is most often a few bytes on, as the fields of a
// list's entries are: the next 64 places are tested directly, sixteen at a
// time by the marker's first byte, before FindFrom takes over.
inline int FindClose(std::string_view needle, std::string_view page, int from) {
  const size_t m = needle.size();
  const size_t n = page.size();
  if (from < 0) from = 0;
  const size_t last = n >= m ? n - m + 1 : 0;  // past the last place a match can begin
  size_t i = static_cast<size_t>(from);
  const char* p = page.data();
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  for (const size_t stop = std::min(i + 64, last); i + 16 <= n && i < stop; i += 16) {
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), first)));
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (at >= last) return -1;
      if (Same(p + at, needle)) return static_cast<int>(at);
    }
  }
#else
  for (const size_t near = std::min(last, i + 64); i < near; ++i)
    if (p[i] == needle[0] && Same(p + i, needle)) return static_cast<int>(i);
#endif
  return i >= last ? -1 : FindFrom(needle, page, static_cast<int>(i));
}

// StripNbsp and then MakeOneLine on the title at text[start, end).
void CleanTitleTail(std::string& text, size_t start) {
  static constexpr std::string_view kNbsp = "&nbsp;";
  const size_t size = text.size();
  // Most titles hold no blank at either end, no "&" and no line break: nothing to do.
  bool plain = size == start ||
               (static_cast<unsigned char>(text[start]) > 32 && static_cast<unsigned char>(text[size - 1]) > 32);
  size_t i = start;
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  for (; plain && i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, cr)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, nul)));
    plain = _mm_movemask_epi8(hit) == 0;
  }
#endif
  for (; i < size && plain; ++i) {
    const char c = text[i];
    plain = c != '&' && c != '\r' && c != '\n' && c != '\0';
  }
  if (plain) return;
  size_t b = start;
  size_t e = size;
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  size_t w = start;
  for (size_t r = b; r < e; ++r) {
    text[w++] = text[r];
    if (text[r] == ';' && w - start >= kNbsp.size() &&
        std::string_view(text.data() + w - kNbsp.size(), kNbsp.size()) == kNbsp)
      w -= kNbsp.size();
  }
  text.resize(w);
  for (size_t i = start; i < w; ++i)
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') text[i] = ' ';
}

}  // namespace

namespace {

// The end of the longest start of `page` that ends on a character boundary:
// a character whose last bytes have not arrived yet is left for the next
// Feed, so the walk never takes a sequence cut short for a malformed one.
size_t WholeCharactersEnd(std::string_view page) {
  const size_t n = page.size();
  for (size_t k = n; k > 0 && n - k < 4; --k) {
    const auto c = static_cast<unsigned char>(page[k - 1]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead stands before it
    const size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return k - 1 + length > n ? k - 1 : n;
  }
  return n;
}

// The walk moved on to `to`: a short ASCII stretch (the markup between an
// entry's fields) at once, anything else character by character. The GBK offset there.
inline size_t WalkTo(Utf8GbkOffsets& offsets, std::string_view page, size_t to) {
  const size_t from = offsets.reached();
#if defined(__SSE2__)
  if (from <= to && to - from <= 16 && from + 16 <= page.size()) {
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page.data() + from))));
    if ((mask & ((1u << (to - from)) - 1)) == 0) {
      offsets.Skip(to - from, to - from);
      return offsets.reachedGbk();
    }
  }
#endif
  return offsets.GbkAt(to);
}

// ASCII with no line break and no NUL: a field that stays as it is.
inline bool PlainAscii(std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || b == '\r' || b == '\n' || b == '\0') return false;
  }
  return true;
}

// Appends the GBK form of a short UTF-8 title made of characters of one to
// three bytes (each checked as strictly as the walk checks it), and says
// whether CleanTitleTail has anything to do; false, with `out` as it was
// bar bytes past its old end, for a title it leaves to the walk.
bool AppendShortTitle(std::string_view title, std::string& out, bool& clean) {
  static const uint16_t* const table = GbkEncodeTable();
  constexpr size_t kMost = 240;
  if (title.size() > kMost) return false;
  char buffer[kMost];
  char* o = buffer;
  const auto* p = reinterpret_cast<const unsigned char*>(title.data());
  const size_t n = title.size();
  bool special = false;
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      special |= c == '&' || c == '\r' || c == '\n' || c == '\0';
      *o++ = static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      cp = (static_cast<char32_t>(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      const unsigned char b1 = p[i + 1], b2 = p[i + 2];
      // No overlong form after 0xE0, no surrogate after 0xED.
      const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
      if (b1 < low || b1 > high || (b2 & 0xC0) != 0x80) return false;
      cp = (static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
      i += 3;
    } else {
      return false;
    }
    const uint16_t v = table[cp];
    if (v == 0) {
      *o++ = '?';
    } else if (v < 0x100) {
      *o++ = static_cast<char>(v);
    } else {
      *o++ = static_cast<char>(v >> 8);
      *o++ = static_cast<char>(v & 0xFF);
    }
  }
  const size_t produced = static_cast<size_t>(o - buffer);
  clean = special || (produced > 0 && (static_cast<unsigned char>(buffer[0]) <= 32 ||
                                       static_cast<unsigned char>(buffer[produced - 1]) <= 32));
  out.append(buffer, produced);
  return true;
}

}  // namespace

// The walk of CutDuowanChaptersUtf8 kept between the Feeds: which marker is
// being looked for, and from where.
struct DuowanContentsCutter::State {
  enum class Phase { Head, List, Entries, Done };
  explicit State(size_t expectedBytes) : expected(expectedBytes), offsets(std::string_view()) {}

  size_t expected;
  Phase phase = Phase::Head;
  Utf8GbkOffsets offsets;
  bool malformed = false;
  int list = -1;
  int listFrom = 0;  // the list marker is looked for from here on
  bool endFound = false;
  int end = -1;
  int endFrom = 0;  // no end marker begins before this
  // The entry in hand: the field looked for (0 its "<li>", 1 the link, 2 the
  // address's closing quote, 3 the ">" before the title, 4 the title's
  // "</a>"), where from, and the places found so far.
  int field = 0;
  int from = 0;
  int at = -1, link = -1, addressEnd = -1, close = -1;
  int step = 0;
  int previous = 0;  // the previous entry's "<li>" in the decoded page
  bool reserved = false;
  std::string address;
  LeanChapterListCut cut;
  // The bytes between the last entry's title end and the next "<li>" when
  // they are ASCII and few, and where that title ended: the next entry is
  // first tried in their shape (TakeEntriesOfShape).
  std::string gap;
  char gapBytes[16] = {};  // its first 16 bytes, for one comparison
  int titleEnd = -1;
  // Cutting in two: the "<li>" to stop at (-1: none), whether the walk did,
  // and the decoded page's offset there.
  std::atomic<int> stopAt{-1};
  bool stopped = false;
  size_t stoppedAt = 0;
  size_t stopGbk = 0;
};

DuowanContentsCutter::DuowanContentsCutter(size_t expectedBytes) : state_(std::make_unique<State>(expectedBytes)) {
  // A page of more than kMostReserved (a length that may be a lie) reserves as it goes.
  constexpr size_t kMostReserved = 64 * 1024 * 1024;
  if (expectedBytes == 0 || expectedBytes > kMostReserved) return;
  // Room for the most the page can give, taken here, on the caller's
  // thread: the cut then never grows its list, and the memory comes from
  // where the caller's allocations come from (freed memory of the last cut
  // is used again, not faulted in afresh). Room that is not filled is never
  // touched. Each entry takes at least "<li><a href=\"\">" and "</a>" of the
  // page, and GBK is never longer than UTF-8.
  constexpr size_t kLeastEntry = 19;
  const size_t entries = expectedBytes / kLeastEntry + 1;
  state_->cut.entries.Reserve(entries, expectedBytes);
  state_->cut.steps.reserve(entries);
  state_->reserved = true;
}
DuowanContentsCutter::DuowanContentsCutter(size_t expectedBytes, FromEntry, int end)
    : DuowanContentsCutter(expectedBytes) {
  // The list has begun before the page given: its entries are taken from its start.
  State& s = *state_;
  s.phase = State::Phase::Entries;
  s.list = 0;
  if (end >= 0) {
    s.endFound = true;
    s.end = end;
  }
}
DuowanContentsCutter::~DuowanContentsCutter() = default;

void DuowanContentsCutter::StopAtEntry(size_t at) {
  state_->stopAt.store(at > INT_MAX ? -1 : static_cast<int>(at), std::memory_order_relaxed);
}
bool DuowanContentsCutter::StoppedAtEntry() const { return state_->stopped; }
size_t DuowanContentsCutter::stoppedAt() const { return state_->stoppedAt; }
DuowanContentsCutter::Seam DuowanContentsCutter::seam() const {
  return {static_cast<int>(state_->stopGbk), state_->previous};
}

LeanChapterListCut DuowanContentsCutter::CutFromEntry(std::string_view rest) {
  DuowanContentsCutter cutter(rest.size(), FromEntry{});
  return cutter.Finish(rest);
}

LeanChapterListCut DuowanContentsCutter::Join(LeanChapterListCut first, LeanChapterListCut rest) const {
  return Join(std::move(first), seam(), std::move(rest));
}

LeanChapterListCut DuowanContentsCutter::Join(LeanChapterListCut first, Seam seam, LeanChapterListCut rest) {
  // An undecodable page, or one without the end marker, gives what its rest gives.
  if (rest.undecodable || rest.barMax < 0) return rest;
  // The rest's first step was counted from its own start, not from the entry before it.
  const int step = seam.gbk - seam.previous;
  if (!rest.steps.empty())
    rest.steps.front() += step;
  else
    rest.lastStep += step;  // its first entry could not be cut
  first.entries.AppendList(rest.entries);
  first.steps.insert(first.steps.end(), rest.steps.begin(), rest.steps.end());
  first.lastStep = rest.lastStep;
  first.barMax = seam.gbk + rest.barMax;
  return first;
}

void DuowanContentsCutter::Feed(std::string_view pageSoFar) { Run(pageSoFar, false); }

void DuowanContentsCutter::Run(std::string_view page, bool whole) {
  static constexpr std::string_view kList = shape::kContentsList;
  static constexpr std::string_view kEnd = shape::kContentsEnd;
  static constexpr std::string_view kEntry = "<li>";
  static constexpr std::string_view kLink = "<a href=\"";
  static constexpr std::string_view kTitleEnd = "</a>";
  State& s = *state_;
  if (s.phase == State::Phase::Done) return;
  const int size = static_cast<int>(page.size());
  // Where a search that found nothing goes on next time: the last places
  // where the marker could still begin once more bytes have come.
  const auto resumeAt = [size](int from, std::string_view marker) {
    return std::max(from, size - static_cast<int>(marker.size()) + 1);
  };
  s.offsets.Extend(whole ? page : page.substr(0, WholeCharactersEnd(page)));
  const auto malformed = [&s] {
    s.malformed = true;
    s.phase = State::Phase::Done;
  };

  if (s.phase == State::Phase::Head) {
    // The search starts at the decoded page's offset 100.
    const size_t start = s.offsets.FirstAtGbk(100);
    if (!s.offsets.ok()) return malformed();
    // A page still arriving may not have reached that offset yet.
    if (!whole && start >= WholeCharactersEnd(page)) return;
    s.listFrom = static_cast<int>(start);
    s.phase = State::Phase::List;
  }
  if (s.phase == State::Phase::List) {
    const int list = FindFrom(kList, page, s.listFrom);
    if (list < 0) {
      if (whole) s.phase = State::Phase::Done;
      s.listFrom = resumeAt(s.listFrom, kList);
      return;
    }
    s.list = list;
    s.endFrom = list;
    s.from = list;
    s.phase = State::Phase::Entries;
  }
  if (!s.endFound) {
    const int end = FindFrom(kEnd, page, s.endFrom);
    if (end >= 0) {
      s.endFound = true;
      s.end = end;
    } else {
      s.endFrom = resumeAt(s.endFrom, kEnd);
      // A page without the end marker has no entries: those taken on trust go in Finish.
      if (whole) s.phase = State::Phase::Done;
    }
  }

  LeanChapterListCut& cut = s.cut;
  ChapterList& entries = cut.entries;
  std::string& text = entries.text();
  // The field in hand is not (wholly) in the page so far: the whole page
  // ends the list there, a page still arriving waits for more.
  const auto fails = [&](std::string_view marker) {
    if (whole) {
      cut.lastStep = s.step;  // the bar had moved on to this "<li>" before its cut failed
      s.phase = State::Phase::Done;
    } else {
      s.from = resumeAt(s.from, marker);
    }
  };
  while (s.phase == State::Phase::Entries) {
    if (s.field == 0 && TakeEntriesOfShape(page)) continue;
    if (s.field == 0) {
      const int at = FindClose(kEntry, page, s.from);
      if (at < 0) {
        if (whole) s.phase = State::Phase::Done;
        s.from = resumeAt(s.from, kEntry);
        return;
      }
      if (s.endFound ? at >= s.end : at >= s.endFrom) {
        // Past the end marker, or where one may still begin.
        if (s.endFound || whole) s.phase = State::Phase::Done;
        s.from = at;
        return;
      }
      const int here = static_cast<int>(WalkTo(s.offsets, page, static_cast<size_t>(at)));
      if (!s.offsets.ok()) return malformed();
      int stop = s.stopAt.load(std::memory_order_relaxed);
      if (at == stop) {
        s.stopped = true;
        s.stoppedAt = static_cast<size_t>(at);
        s.stopGbk = static_cast<size_t>(here);
        s.phase = State::Phase::Done;
        return;
      }
      // Past it: the shape's walk need not look for it any more.
      if (stop >= 0 && at > stop) s.stopAt.compare_exchange_strong(stop, -1, std::memory_order_relaxed);
      s.step = here - s.previous;
      s.previous = here;
      if (s.titleEnd >= 0 && s.from == s.titleEnd && at - s.from <= 32) {
        const std::string_view gap = page.substr(s.from, at - s.from);
        if (std::all_of(gap.begin(), gap.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
          s.gap.assign(gap);
          std::memcpy(s.gapBytes, gap.data(), std::min(gap.size(), sizeof s.gapBytes));
        }
      }
      s.at = at;
      s.from = at;
      s.field = 1;
    }
    if (s.field == 1) {
      // Most often the link follows its "<li>" at once (no earlier place can hold it).
      const int next = s.at + static_cast<int>(kEntry.size());
      s.link = next + static_cast<int>(kLink.size()) <= size && page.substr(next, kLink.size()) == kLink
                   ? next
                   : FindClose(kLink, page, s.from);
      if (s.link < 0) return fails(kLink);
      s.from = s.link + static_cast<int>(kLink.size());
      s.field = 2;
    }
    if (s.field == 2) {
      s.addressEnd = FindClose("\"", page, s.from);
      if (s.addressEnd < 0) return fails("\"");
      s.from = s.addressEnd;
      s.field = 3;
    }
    if (s.field == 3) {
      s.close =
          s.addressEnd + 1 < size && page[s.addressEnd + 1] == '>' ? s.addressEnd + 1 : FindClose(">", page, s.from);
      if (s.close < 0) return fails(">");
      s.from = s.close + 1;
      s.field = 4;
    }
    const int titleEnd = FindClose(kTitleEnd, page, s.from);
    if (titleEnd < 0) return fails(kTitleEnd);
    const int addressStart = s.link + static_cast<int>(kLink.size());
    const std::string_view addressBytes = page.substr(addressStart, s.addressEnd - addressStart);
    const std::string_view title = page.substr(s.close + 1, titleEnd - s.close - 1);
    if (!s.reserved) {
      // As many entries as the list holds of the first one's length, and a few more.
      s.reserved = true;
      const int length = std::max(titleEnd - s.at, 1);
      const int last = s.endFound ? s.end : std::max(size, static_cast<int>(std::min<size_t>(s.expected, INT_MAX)));
      const size_t count = static_cast<size_t>(std::max(last - s.at, 0) / length) + 16;
      entries.Reserve(count, count * (addressBytes.size() + title.size()));
      cut.steps.reserve(count);
    }
    // The fields in the page's order (the walk only goes forward); the list
    // keeps the title first.
    // Most addresses are plain ASCII and most titles are characters of at
    // most three bytes: those are taken here, the rest as the walk takes them.
    WalkTo(s.offsets, page, static_cast<size_t>(addressStart));
    const bool plainAddress = s.offsets.reached() == static_cast<size_t>(addressStart) && PlainAscii(addressBytes);
    if (plainAddress) {
      s.offsets.Skip(addressBytes.size(), addressBytes.size());
    } else {
      s.address.clear();
      if (!s.offsets.Take(addressBytes, s.address)) return malformed();
      for (char& c : s.address)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';  // MakeOneLine's rule
    }
    WalkTo(s.offsets, page, static_cast<size_t>(s.close + 1));
    const size_t titleAt = text.size();
    bool clean = false;
    if (s.offsets.reached() == static_cast<size_t>(s.close + 1) && AppendShortTitle(title, text, clean)) {
      s.offsets.Skip(title.size(), text.size() - titleAt);
      if (clean) CleanTitleTail(text, titleAt);
    } else {
      text.resize(titleAt);
      if (!s.offsets.Take(title, text)) return malformed();
      CleanTitleTail(text, titleAt);
    }
    entries.EndField();
    if (plainAddress)
      text += addressBytes;
    else
      text += s.address;
    entries.EndField();
    cut.steps.push_back(s.step);
    s.from = titleEnd;
    s.titleEnd = titleEnd;
    s.field = 0;
  }
}

// Entries of the usual shape, whole in the page so far, each right where the
// last one ended: the same gap, "<li>", the link at once, a plain ASCII
// address, "\">" and a title of short characters up to "</a>". Taken in one
// go, as the steps above would take them, into a batch that goes into the
// list at once; stops (taking nothing of it) at the first entry of any
// other shape. Whether any was taken.
bool DuowanContentsCutter::TakeEntriesOfShape(std::string_view page) {
  static constexpr std::string_view kHead = "<li><a href=\"";
  static constexpr std::string_view kTitleEnd = "</a>";
  static const uint16_t* const table = GbkEncodeTable();
  constexpr size_t kMost = 240;         // bytes of a title, and of an address, taken here
  constexpr size_t kBatch = 16 * 1024;  // bytes of titles and addresses gathered before they go into the list
  constexpr size_t kBatchEntries = 512;
  State& s = *state_;
  if (s.titleEnd < 0 || s.from != s.titleEnd || s.offsets.reached() != static_cast<size_t>(s.from)) return false;
  const size_t size = page.size();
  const char* p = page.data();
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t gapSize = s.gap.size();
  const auto limit = static_cast<size_t>(s.endFound ? s.end : s.endFrom);  // no "<li>" at or past it
  LeanChapterListCut& cut = s.cut;
  std::string& text = cut.entries.text();

  char bytes[kBatch];
  uint32_t ends[2 * kBatchEntries];
  int steps[kBatchEntries];
  size_t used = 0, count = 0;
  size_t from = static_cast<size_t>(s.from);
  size_t gbk = s.offsets.reachedGbk();  // at `from`
  int previous = s.previous;
  bool took = false;
  const auto flush = [&] {
    text.append(bytes, used);
    for (size_t k = 0; k < 2 * count; ++k) cut.entries.EndFieldAt(ends[k]);
    cut.steps.insert(cut.steps.end(), steps, steps + count);
    used = count = 0;
  };
  for (;;) {
    const size_t at = from + gapSize;
    // The entry to stop at is left to the steps above.
    const auto stop = static_cast<size_t>(s.stopAt.load(std::memory_order_relaxed));
    if (at + kHead.size() > size || at >= limit || at >= stop || !Same(p + at, kHead)) break;
#if defined(__SSE2__)
    if (gapSize <= 16 && from + 16 <= size) {
      const __m128i seen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      const __m128i gap = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.gapBytes));
      const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(seen, gap)));
      if ((~same & ((1u << gapSize) - 1)) != 0) break;
    } else
#endif
        if (std::memcmp(p + from, s.gap.data(), gapSize) != 0) {
      break;
    }
    // The address up to its quote: ASCII with no line break or NUL.
    const size_t address = at + kHead.size();
    size_t quote = address;
    bool plain = true;
#if defined(__SSE2__)
    for (;; quote += 16) {
      if (quote + 16 > size) {
        plain = false;
        break;
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + quote));
      const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
      const auto odd = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128())),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))));
      if (quotes != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctz(quotes));
        plain = (odd & ((1u << k) - 1)) == 0;
        quote += k;
        break;
      }
      if (odd != 0) {
        plain = false;
        break;
      }
    }
#else
    for (;; ++quote) {
      if (quote >= size) {
        plain = false;
        break;
      }
      const auto c = static_cast<unsigned char>(p[quote]);
      if (c == '"') break;
      if (c >= 0x80 || c == '\r' || c == '\n' || c == '\0') {
        plain = false;
        break;
      }
    }
#endif
    const size_t title = quote + 2;
    if (!plain || title > size || p[quote + 1] != '>' || quote - address > kMost) break;
    // The title, converted as it is looked through for its "</a>"; the address after it.
    if (used + 3 * kMost > kBatch || count == kBatchEntries) flush();
    char* const start = bytes + used;
    char* o = start;
    bool special = false, whole = false;
    size_t i = title;
    for (;;) {
      if (i - title > kMost || i >= size) break;
      const unsigned char c = u[i];
      if (c < 0x80) {
        if (c == '<') {
          whole = i + kTitleEnd.size() <= size && Same(p + i, kTitleEnd);
          break;
        }
        special |= c == '&' || c == '\r' || c == '\n' || c == '\0';
        *o++ = static_cast<char>(c);
        ++i;
        continue;
      }
      char32_t cp = 0;
      if (c >= 0xE0 && c <= 0xEF) {
        if (i + 2 >= size) break;
        const unsigned char b1 = u[i + 1], b2 = u[i + 2];
        // No overlong form after 0xE0, no surrogate after 0xED.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        if (b1 < low || b1 > high || (b2 & 0xC0) != 0x80) break;
        cp = (static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
        i += 3;
      } else if (c >= 0xC2 && c <= 0xDF) {
        if (i + 1 >= size || (u[i + 1] & 0xC0) != 0x80) break;
        cp = (static_cast<char32_t>(c & 0x1F) << 6) | (u[i + 1] & 0x3F);
        i += 2;
      } else {
        break;
      }
      const uint16_t v = table[cp];
      if (v >= 0x100) {
        *o++ = static_cast<char>(v >> 8);
        *o++ = static_cast<char>(v & 0xFF);
      } else {
        *o++ = v == 0 ? '?' : static_cast<char>(v);
      }
    }
    if (!whole) break;
    const size_t titleEnd = i;
    const auto produced = static_cast<size_t>(o - start);
    // Everything before the title is ASCII: a byte is a byte there.
    const auto here = static_cast<int>(gbk + gapSize);
    const bool clean = special || (produced > 0 && (static_cast<unsigned char>(start[0]) <= 32 ||
                                                    static_cast<unsigned char>(start[produced - 1]) <= 32));
    if (clean) {
      // The rare title with blanks at an end, "&" or a line break: cleaned in the list itself.
      std::string title(start, produced);
      flush();
      const size_t titleAt = text.size();
      text += title;
      CleanTitleTail(text, titleAt);
      cut.entries.EndField();
      text.append(p + address, quote - address);
      cut.entries.EndField();
      cut.steps.push_back(here - previous);
    } else {
      const auto base = static_cast<uint32_t>(text.size());
      std::memcpy(o, p + address, quote - address);
      ends[2 * count] = base + static_cast<uint32_t>(used + produced);
      used += produced + (quote - address);
      ends[2 * count + 1] = base + static_cast<uint32_t>(used);
      steps[count++] = here - previous;
    }
    previous = here;
    gbk += (title - from) + produced;
    from = titleEnd;
    took = true;
  }
  flush();
  if (!took) return false;
  s.offsets.Skip(from - static_cast<size_t>(s.from), gbk - s.offsets.reachedGbk());
  s.previous = previous;
  s.from = s.titleEnd = static_cast<int>(from);
  return true;
}

LeanChapterListCut DuowanContentsCutter::Finish(std::string_view page) {
  static constexpr std::string_view kEnd = shape::kContentsEnd;
  Run(page, true);
  State& s = *state_;
  // Stopped at an entry: the rest is another cut's (Join).
  if (s.stopped) return std::move(s.cut);
  LeanChapterListCut undecodable;  // the cut of an empty page
  undecodable.barMax = -1;
  undecodable.undecodable = true;
  if (s.malformed) return undecodable;
  LeanChapterListCut cut = std::move(s.cut);
  // Without a list the end marker is searched from the page start.
  const int end = s.list >= 0 ? (s.endFound ? s.end : -1) : FindFrom(kEnd, page, 0);
  if (end < 0) {
    cut = {};
    cut.barMax = -1;
  } else if (s.list >= 0 && s.offsets.reached() <= static_cast<size_t>(end)) {
    cut.barMax = static_cast<int>(s.offsets.GbkAt(static_cast<size_t>(end)));
  } else {
    // The end marker lies behind the walk: an entry's fields may reach past it.
    Utf8GbkOffsets fromStart(page);
    cut.barMax = static_cast<int>(fromStart.GbkAt(static_cast<size_t>(end)));
  }
  if (!s.offsets.Valid()) return undecodable;
  return cut;
}

LeanChapterListCut CutDuowanChaptersUtf8(std::string_view page) {
  DuowanContentsCutter cutter(page.size());
  return cutter.Finish(page);
}

namespace {

// A piece of a contents page cut apart from the rest: from the entry at
// `at` up to the entry it was asked to stop at, or to the page's end.
struct ContentsPiece {
  size_t at = 0;
  std::unique_ptr<DuowanContentsCutter> cutter;
  LeanChapterListCut cut;
};

// `next`: npos for a piece to the page's end; `end`: the first end marker at
// or after `at`, -1 when it is to be looked for.
ContentsPiece CutContentsPiece(std::string_view page, size_t at, size_t next, int end) {
  ContentsPiece piece;
  piece.at = at;
  const size_t length = next == std::string_view::npos ? page.size() - at : next - at;
  piece.cutter = std::make_unique<DuowanContentsCutter>(length, DuowanContentsCutter::FromEntry{},
                                                        end < 0 ? -1 : end - static_cast<int>(at));
  if (next != std::string_view::npos) piece.cutter->StopAtEntry(next - at);
  piece.cut = piece.cutter->Finish(page.substr(at));
  return piece;
}

// The cut of a walk that stopped at the entry at `at` (with `seam`) joined
// with the pieces that follow it, one after the other; nullopt when no piece
// begins where the walk stopped.
std::optional<LeanChapterListCut> JoinPieces(LeanChapterListCut first, DuowanContentsCutter::Seam seam, size_t at,
                                             std::vector<ContentsPiece>& pieces) {
  for (;;) {
    const auto piece = std::find_if(pieces.begin(), pieces.end(), [at](const ContentsPiece& p) { return p.at == at; });
    if (piece == pieces.end()) return std::nullopt;
    const DuowanContentsCutter& cutter = *piece->cutter;
    first = DuowanContentsCutter::Join(std::move(first), seam, std::move(piece->cut));
    // A piece that did not stop where the next one begins went on to the end.
    if (!cutter.StoppedAtEntry()) return first;
    seam = DuowanContentsCutter::Chain(seam, cutter.seam());
    at = piece->at + cutter.stoppedAt();
  }
}

}  // namespace

LeanChapterListCut CutDuowanChaptersInPieces(std::string_view page, const std::vector<size_t>& seams) {
  static constexpr std::string_view kEnd = shape::kContentsEnd;
  DuowanContentsCutter cutter(page.size());
  if (!seams.empty()) cutter.StopAtEntry(seams.front());
  LeanChapterListCut first = cutter.Finish(page);
  if (!cutter.StoppedAtEntry()) return first;
  std::vector<ContentsPiece> pieces;
  for (size_t k = 0; k < seams.size(); ++k) {
    if (seams[k] > page.size()) break;
    const size_t next = k + 1 < seams.size() && seams[k + 1] <= page.size() ? seams[k + 1] : std::string_view::npos;
    pieces.push_back(CutContentsPiece(page, seams[k], next, FindFrom(kEnd, page, static_cast<int>(seams[k]))));
  }
  std::optional<LeanChapterListCut> joined = JoinPieces(std::move(first), cutter.seam(), cutter.stoppedAt(), pieces);
  return joined ? std::move(*joined) : CutDuowanChaptersUtf8(page);
}

LeanChapterListCut CutDuowanChaptersInTwo(std::string_view page, size_t at) {
  DuowanContentsCutter cutter(page.size());
  cutter.StopAtEntry(at);
  LeanChapterListCut first = cutter.Finish(page);
  if (!cutter.StoppedAtEntry()) return first;
  return cutter.Join(std::move(first), DuowanContentsCutter::CutFromEntry(page.substr(at)));
}

ChapterText CutDuowanChapterPage(std::string_view page) {
  static constexpr std::string_view kText = shape::kChapterText;
  int cursor = FindFrom(kText, page, 100);
  if (cursor < 0) return {ChapterText::Kind::Failure, ConnectFailedText(), true};
  return {ChapterText::Kind::Text, CutBetween(page, "</h1>", "</div>", cursor), true};
}

ChapterText CutDuowanExportPage(std::string_view page) {
  int cursor = FindFrom(shape::kChapterText, page, 100);
  return {ChapterText::Kind::Text, CutBetween(page, "</h1>", "</div>", cursor), true};
}

// --- the driver -------------------------------------------------------------

namespace {

std::optional<PageRequest> CategoriesRequest(const Settings& settings) { return GetPage(DuowanCategoriesUrl(settings)); }
// First "所有分类" with the category page's own address, put in before the
// fetch so that it stays when the fetch fails; then the page's categories.
void LeadCategories(const Settings& settings, ListPair& categories) {
  categories.names.push_back(Gbk("所有分类"));
  categories.addresses.push_back(DuowanCategoriesUrl(settings));
}
bool CutCategories(const StagePage& page, const Settings& settings, ListPair& categories) {
  CutDuowanCategories(page.bytes, settings.site1Base, categories);
  return true;
}

std::optional<PageRequest> BookListPage(const Settings&, std::string_view categoryAddress, int n) {
  return GetPage(DuowanBookListPageUrl(categoryAddress, n));
}
// The pager gives the next page's number: one below the next page ends the
// list, and one that cannot be read fails the update.
BookListCut CutBookList(const StagePage& page, const Settings& settings, const BookListWalk& walk) {
  DuowanBookListPage cut = CutDuowanBookListPage(page.bytes, settings.site1Base);
  BookListCut out;
  out.books = std::move(cut.books);
  if (!cut.nextPage)
    out.error = "book list: the pager's page number cannot be read";
  else if (*cut.nextPage >= walk.page + 1)
    out.next = BookListCut::Next::Numbered;
  return out;
}

PageRequest ContentsRequest(const Settings& settings, std::string_view bookAddress) {
  return GetPage(DuowanChapterListUrl(settings, bookAddress));
}
ContentsPageCut CutContents(const StagePage& page, const Settings&, std::string_view) {
  return {CutDuowanChapters(page.bytes), {}, true};
}

// The contents page cut on a thread of its own while it arrives: each piece
// goes into one buffer of the announced size, which never moves, and the
// cutter takes what has come whenever it is ready for more, and cuts the
// rest once the page is whole. The caller never waits long on that thread:
// when it has not finished soon after the page did (a busy machine may leave
// it without a processor), the caller cuts the page itself and the thread is
// let go (what it shares lives until it ends). A page that announces no
// size, or more than it announced, is cut once it is whole.
class CutWhileArriving final : public BodySink {
 public:
  ~CutWhileArriving() override { LetGo(); }

  void Begin(long long announced) override {
    LetGo();  // a fetch tried again starts over
    page_.clear();
    // A small page is cut as fast as a thread is started.
    if (announced < kLeastStreamed || announced > kMostStreamed) return;
    auto job = std::make_shared<Job>(static_cast<size_t>(announced));
    try {
      thread_ = std::thread([job] { job->Cut(); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: the page is cut once it is whole
    }
    KeepOffThisProcessor(thread_);
    job_ = std::move(job);
  }

  void Piece(std::string_view bytes) override {
    if (job_) {
      Job& job = *job_;
      if (bytes.size() <= job.capacity - size_) {
        std::memcpy(job.buffer.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        job.arrived.store(static_cast<uint32_t>(size_), std::memory_order_release);
        job.arrived.notify_one();
        return;
      }
      // More than announced: the page is cut once it is whole.
      page_.assign(job.buffer.get(), size_);
      LetGo();
    }
    page_.append(bytes);
  }

  // The cut of the whole page (of none when nothing came).
  LeanChapterListCut Finish() {
    static constexpr std::string_view kEnd = shape::kContentsEnd;
    if (!job_) return CutDuowanChaptersUtf8(page_);
    Job& job = *job_;
    const std::string_view page(job.buffer.get(), size_);
    job.arrived.fetch_or(kWhole, std::memory_order_release);
    job.arrived.notify_one();
    // While the thread cuts on from where it is, this thread cuts the page
    // from its end backwards, a piece at a time, each from an entry's "<li>"
    // up to where the last piece began, and asks the thread to stop where
    // the latest begins: the two meet where their paces bring them, however
    // fast the thread turns out to be, and the pieces are joined in order.
    std::vector<ContentsPiece> pieces;
    size_t pos = size_;  // where the lowest piece begins
    int end = -1;        // the first end marker at or after pos
    bool more = true;    // whether another piece may be cut
    const auto joined = [&](DuowanContentsCutter& cutter, LeanChapterListCut cut) {
      if (!cutter.StoppedAtEntry()) return cut;
      std::optional<LeanChapterListCut> all = JoinPieces(std::move(cut), cutter.seam(), cutter.stoppedAt(), pieces);
      return all ? std::move(*all) : CutDuowanChaptersUtf8(page);
    };
    // The thread is waited for, once this thread has nothing left to cut, as
    // long as it moves on; one that has not moved for a while has no
    // processor, and its part is cut here. So is the whole page when neither
    // has cut much of it and this thread can take none of it.
    size_t seen = job.progress.load(std::memory_order_acquire);
    auto moved = std::chrono::steady_clock::now();
    std::unique_lock lock(job.mutex, std::defer_lock);
    for (;;) {
      if (job.finished.load(std::memory_order_acquire)) {
        lock.lock();
        LeanChapterListCut cut = std::move(*job.cut);
        lock.unlock();
        cut = joined(job.cutter, std::move(cut));
        LetGo();  // it has nothing left to do but end
        return cut;
      }
      const size_t progress = job.progress.load(std::memory_order_acquire);
      const auto now = std::chrono::steady_clock::now();
      if (progress != seen) {
        seen = progress;
        moved = now;
      }
      // No piece begins where the thread may be already.
      const size_t ahead = std::min(size_, progress + kAhead);
      if (more && pos >= ahead + kLeastPiece) {
        const std::string_view below = page.substr(0, pos);
        int at = FindFrom("<li>", below, static_cast<int>(std::max(ahead, pos > kPiece ? pos - kPiece : 0)));
        if (at < 0) at = FindFrom("<li>", below, static_cast<int>(ahead));
        if (at >= 0) {
          if (pieces.empty()) {
            end = FindFrom(kEnd, page, at);
          } else if (const int e = FindFrom(kEnd, page.substr(0, std::min(size_, pos + kEnd.size() - 1)), at);
                     e >= 0) {
            end = e;
          }
        }
        // Without an end marker from here on the list has no entries here: the thread's cut is all.
        if (at >= 0 && end >= 0) {
          job.cutter.StopAtEntry(static_cast<size_t>(at));
          pieces.push_back(
              CutContentsPiece(page, static_cast<size_t>(at), pos == size_ ? std::string_view::npos : pos, end));
          pos = static_cast<size_t>(at);
          continue;
        }
        more = false;
      }
      if (pieces.empty() && progress < size_ / 4) break;
      if (now - moved >= kStalled) break;
      lock.lock();
      job.done.wait_for(lock, kLook, [&job] { return job.cut.has_value(); });
      lock.unlock();
    }
    DuowanContentsCutter head(size_);
    if (!pieces.empty()) head.StopAtEntry(pos);
    LeanChapterListCut cut = joined(head, head.Finish(page));
    LetGo();
    return cut;
  }

 private:
  static constexpr long long kLeastStreamed = 64 * 1024;
  static constexpr long long kMostStreamed = 64LL * 1024 * 1024;  // far below the flags
  static constexpr uint32_t kLetGo = 0x80000000u;  // the cut is not wanted any more
  static constexpr uint32_t kWhole = 0x40000000u;  // the page is whole
  static constexpr uint32_t kSize = kWhole - 1;
  // How often the caller looks whether the thread moved on, and how long it waits for one that does not.
  static constexpr std::chrono::microseconds kLook{20}, kStalled{100};
  static constexpr uint32_t kFeedStep = 32 * 1024;  // the most the thread cuts before it says how far it is
  static constexpr size_t kAhead = 2 * kFeedStep;    // how far past what it said the thread may be
  static constexpr size_t kPiece = 64 * 1024;        // the size of the caller's pieces
  static constexpr size_t kLeastPiece = 16 * 1024;   // less than this between the two is left to the thread

  // What the thread shares with the caller: it lives until both are done with it.
  struct Job {
    explicit Job(size_t size)
        : buffer(std::make_unique_for_overwrite<char[]>(size)), capacity(size), cutter(size) {}

    // The thread: a Feed for whatever has come since the last, and Finish once the page is whole.
    void Cut() {
      uint32_t fed = 0;
      for (;;) {
        const uint32_t seen = arrived.load(std::memory_order_acquire);
        if (seen & kLetGo) return;
        const uint32_t size = seen & kSize;
        if (size != fed) {
          fed = std::min(size, fed + kFeedStep);
          cutter.Feed(std::string_view(buffer.get(), fed));
          progress.store(fed, std::memory_order_release);
        } else if (seen & kWhole) {
          LeanChapterListCut whole = cutter.Finish(std::string_view(buffer.get(), fed));
          {
            std::lock_guard lock(mutex);
            cut = std::move(whole);
          }
          finished.store(true, std::memory_order_release);
          done.notify_one();
          return;
        } else {
          arrived.wait(seen, std::memory_order_acquire);
        }
      }
    }

    std::unique_ptr<char[]> buffer;
    size_t capacity;
    DuowanContentsCutter cutter;
    std::atomic<uint32_t> arrived{0};  // the bytes in buffer the thread may read, and the flags
    std::atomic<size_t> progress{0};   // the bytes it has cut
    std::mutex mutex;
    std::condition_variable done;
    std::optional<LeanChapterListCut> cut;  // its cut of the whole page
    std::atomic<bool> finished{false};      // that cut is made
  };

  // Keeps the thread off the processor this thread runs on: the scheduler
  // tends to put a thread that another wakes beside it, where the two take
  // turns; the cut is meant to run while the pieces are received.
  static void KeepOffThisProcessor(std::thread& thread) {
#if defined(__linux__)
    const int here = sched_getcpu();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (here < 0 || pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return;
    if (CPU_COUNT(&allowed) < 2 || !CPU_ISSET(here, &allowed)) return;
    CPU_CLR(here, &allowed);
    pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
#else
    (void)thread;
#endif
  }

  // Tells the thread that its cut is not wanted and lets it end on its own.
  void LetGo() {
    if (job_) {
      job_->arrived.fetch_or(kLetGo, std::memory_order_release);
      job_->arrived.notify_one();
      job_.reset();
    }
    if (thread_.joinable()) thread_.detach();
    size_ = 0;
  }

  std::shared_ptr<Job> job_;
  std::thread thread_;
  size_t size_ = 0;   // the bytes in the job's buffer
  std::string page_;  // the page when it is not cut while it arrives
};

// A failed fetch leaves the page empty: no chapters, and the harvest ends as
// usual. The page is cut as it arrives, in UTF-8 (DuowanContentsCutter).
ChapterListEnd HarvestChapterListLean(HarvestContext& ctx, const std::string& bookAddress, const std::string&,
                                      ChapterList& chapters) {
  const std::string url = DuowanChapterListUrl(ctx.settings(), bookAddress);
  ctx.OnStatus({HarvestStatus::Items::Chapters, 0, 0, chapters.size(), url});
  LeanChapterListCut cut;
  {
    CutWhileArriving sink;
    bool fetched = true;
    try {
      ctx.FetchRawPieces(url, sink);
    } catch (const FetchError&) {
      fetched = false;
    }
    if (ctx.Stopped()) return ChapterListEnd::Nothing;
    cut = fetched ? sink.Finish() : CutDuowanChaptersUtf8({});
  }
  return ApplyChapterListCut(ctx, std::move(cut), chapters) ? ChapterListEnd::Finished : ChapterListEnd::Nothing;
}

PageRequest IntroRequest(const Settings& settings, std::string_view address) {
  return GetPage(DuowanIntroUrl(settings, address));
}
std::string CutIntro(const StagePage& page, const Settings&) { return CutDuowanIntro(page.bytes); }

std::optional<PageRequest> SearchRequest(const Settings& settings, std::string_view gbkKeyword, int n) {
  if (n != 1) return std::nullopt;
  return GetPage(DuowanSearchUrl(settings, gbkKeyword));
}
SearchPageCut CutSearch(const StagePage& page, const Settings& settings, const BookListWalk&) {
  SearchPageCut out;
  out.found = CutDuowanSearch(page.bytes, settings.site1Base);
  return out;
}

// A page that did not arrive has no text marker: the page shows the failure text.
ChapterText FailedChapter(const ChapterRequest&) { return {ChapterText::Kind::Failure, ConnectFailedText(), true}; }
ChapterText CutChapter(std::string_view page, const ChapterRequest&, const Settings&) {
  return CutDuowanChapterPage(page);
}
// The export's text: only a page that did not arrive is a failure (its page
// then says so); a page without the text marker is cut as it stands.
ChapterText CutExportChapter(std::string_view page, const ChapterRequest&, const Settings&) {
  return CutDuowanExportPage(page);
}

}  // namespace

extern const SiteDriver kDuowanDriver;
const SiteDriver kDuowanDriver = {
    .categories = {.request = CategoriesRequest, .lead = LeadCategories, .cut = CutCategories},
    .books = {.page = BookListPage, .cut = CutBookList, .take = BookListStage::Take::AboveFirstLineByPage},
    .contents = {.request = ContentsRequest, .cut = CutContents, .lean = HarvestChapterListLean},
    .intro = {.request = IntroRequest, .cut = CutIntro},
    .search = {.request = SearchRequest, .cut = CutSearch},
    .bookNameFromLine = BookNameInTitleMarks,
    .chapterListUrl = DuowanChapterListUrl,
    .chapterText = {.encoding = PageEncoding::Utf8, .cut = CutChapter, .failed = FailedChapter},
    .sendsUtf8 = true,
    .introKeyFlattensSlashes = true,
    .chapterPage = {.inHtm = true, .titled = true, .spacingCoversHead = true},
    .exportPage = {.firstEntry = 0,
                   .inHtm = true,
                   .titled = true,
                   .ruleBeforeBanner = false,
                   .savesPictures = true,
                   .text = {.encoding = PageEncoding::Utf8, .cut = CutExportChapter}},
};

}  // namespace qb
