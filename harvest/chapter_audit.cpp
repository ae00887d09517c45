#include "harvest/chapter_audit.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/gbk.h"
#include "harvest/script_char_fold.h"
#include "harvest/text_fold.h"

namespace qb {

namespace {

using fold::Closer;
// A title decoded with its Traditional characters folded to Simplified, so
// that the numerals (兩, 萬), the markers (後記, 尾聲) and the compared text
// are read alike in either script.
void DecodeUtf8(std::string_view s, std::u32string& out) {
  fold::DecodeUtf8(s, out);
  SimplifyChars(out);
}
using fold::Folded;
using fold::IsPunct;
using fold::IsSpace;

// What a character is as a numeral: 0..9 a digit, 10 + k the unit 10^(k+1)
// (十 百 千 万), -1 nothing. One table over the CJK block, built once.
constexpr char32_t kCjkFirst = 0x4E00, kCjkEnd = 0xA000;

const std::array<int8_t, kCjkEnd - kCjkFirst>& CjkNumerals() {
  static const auto table = [] {
    std::array<int8_t, kCjkEnd - kCjkFirst> t;
    t.fill(-1);
    const std::pair<char32_t, int8_t> values[] = {
        {U'一', 1}, {U'壹', 1}, {U'二', 2}, {U'贰', 2}, {U'两', 2}, {U'三', 3}, {U'叁', 3}, {U'四', 4},
        {U'肆', 4}, {U'五', 5}, {U'伍', 5}, {U'六', 6}, {U'陆', 6}, {U'七', 7}, {U'柒', 7}, {U'八', 8},
        {U'捌', 8}, {U'九', 9}, {U'玖', 9}, {U'零', 0}, {U'十', 10}, {U'拾', 10}, {U'百', 11}, {U'佰', 11},
        {U'千', 12}, {U'仟', 12}, {U'万', 13}, {U'萬', 13}};
    for (const auto& [c, v] : values) t[c - kCjkFirst] = v;
    return t;
  }();
  return table;
}

int NumeralCode(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c < 0x3007) return -1;
  if (c >= kCjkFirst && c < kCjkEnd) return CjkNumerals()[c - kCjkFirst];
  if (c == 0x3007) return 0;  // 〇
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<int>(c - 0xFF10);
  return -1;
}

int DigitOf(char32_t c) {
  const int code = NumeralCode(c);
  return code < 10 ? code : -1;
}

long UnitOf(char32_t c) {
  static constexpr long units[] = {10, 100, 1000, 10000};
  const int code = NumeralCode(c);
  return code >= 10 ? units[code - 10] : 0;
}

bool IsNumeralChar(char32_t c) { return NumeralCode(c) >= 0; }

bool IsArabic(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= 0xFF10 && c <= 0xFF19); }

bool IsChapterUnit(char32_t c) {
  return c == U'章' || c == U'回' || c == U'节' || c == U'話' || c == U'话' || c == U'幕' || c == U'篇' ||
         c == U'集';
}

bool IsVolumeUnit(char32_t c) { return c == U'卷' || c == U'部'; }

// The numeral starting at `at`: its value and its end; value -1 when none.
std::pair<long, size_t> NumeralAt(const std::u32string& t, size_t at) {
  size_t end = at;
  while (end < t.size() && IsNumeralChar(t[end])) ++end;
  if (end == at) return {-1, at};
  return {ParseNumeral(std::u32string_view(t).substr(at, end - at)), end};
}

struct Parsed {
  ChapterNumber number;
  // Where the chapter (and volume) marker lies, to be left out of the compared title.
  size_t cutFrom[2] = {0, 0};
  size_t cutTo[2] = {0, 0};
};

bool Contains(const std::u32string& t, std::u32string_view word) { return t.find(word) != std::u32string::npos; }

Parsed ParseDecoded(const std::u32string& t) {
  Parsed p;
  int cuts = 0;
  auto cut = [&](size_t from, size_t to) {
    if (cuts < 2) {
      p.cutFrom[cuts] = from;
      p.cutTo[cuts] = to;
      ++cuts;
    }
  };
  // 第…卷 / 第…部 (the volume) and 第…章 and the like (the chapter), or 卷… at
  // the start of a word; the first of each.
  bool haveVolume = false, haveChapter = false;
  for (size_t i = 0; i < t.size() && !(haveVolume && haveChapter); ++i) {
    if (t[i] == U'第') {
      auto [value, end] = NumeralAt(t, i + 1);
      if (value < 0 || end >= t.size()) continue;
      if (!haveVolume && IsVolumeUnit(t[end])) {
        p.number.volume = value;
        haveVolume = true;
        cut(i, end + 1);
        i = end;
      } else if (!haveChapter && IsChapterUnit(t[end])) {
        p.number.kind = ChapterNumber::Kind::Numbered;
        p.number.number = value;
        haveChapter = true;
        cut(i, end + 1);
        i = end;
      }
    } else if (t[i] == U'卷' && !haveVolume && !haveChapter && (i == 0 || IsSpace(t[i - 1]))) {
      size_t j = i + 1;
      while (j < t.size() && IsSpace(t[j])) ++j;
      auto [value, end] = NumeralAt(t, j);
      if (value >= 0) {
        p.number.volume = value;
        haveVolume = true;
        cut(i, end);
        i = end - 1;
      }
    }
  }
  const size_t from = haveVolume && !haveChapter ? p.cutTo[0] : 0;
  // A bare leading number: "12 风起", "012.风起", "12、风起".
  if (p.number.kind == ChapterNumber::Kind::None) {
    size_t i = from;
    while (i < t.size() && IsSpace(t[i])) ++i;
    size_t end = i;
    while (end < t.size() && IsArabic(t[end])) ++end;
    if (end > i && (end == t.size() || IsSpace(t[end]) || IsPunct(t[end]) || t[end] >= 0x2E80)) {
      const long value = ParseNumeral(std::u32string_view(t).substr(i, end - i));
      // "2019年" is a year, not a chapter.
      if (value >= 0 && !(end < t.size() && (t[end] == U'年' || t[end] == U'月' || t[end] == U'日'))) {
        p.number.kind = ChapterNumber::Kind::Numbered;
        p.number.number = value;
        cut(i, end);
      }
    }
  }
  if (Contains(t, U"番外")) {
    p.number.kind = ChapterNumber::Kind::Extra;
    if (p.number.number == 0) {
      const size_t at = t.find(U"番外") + 2;
      if (auto [value, end] = NumeralAt(t, at); value >= 0) p.number.number = value;
    }
  } else if (p.number.kind == ChapterNumber::Kind::None) {
    if (Contains(t, U"序章") || Contains(t, U"序言") || Contains(t, U"楔子") || Contains(t, U"引子") ||
        (!t.empty() && t[0] == U'序' && (t.size() == 1 || IsSpace(t[1]) || IsPunct(t[1])))) {
      p.number.kind = ChapterNumber::Kind::Prologue;
    } else if (Contains(t, U"尾声") || Contains(t, U"后记") || Contains(t, U"後記") || Contains(t, U"完本感言")) {
      p.number.kind = ChapterNumber::Kind::Epilogue;
    }
  }
  return p;
}

// Feeds the compared title's characters to `sink`, in order.
template <typename Sink>
void ForEachComparedChar(const std::u32string& t, const Parsed& p, Sink&& sink) {
  for (size_t i = 0; i < t.size(); ++i) {
    if ((i >= p.cutFrom[0] && i < p.cutTo[0]) || (i >= p.cutFrom[1] && i < p.cutTo[1])) continue;
    if (const char32_t close = Closer(t[i])) {
      const size_t end = t.find(close, i + 1);
      if (end != std::u32string::npos) {
        // A part marker (上, 下, 2, 12) is kept; any other note goes.
        size_t kept = 0;
        bool digits = true;
        for (size_t k = i + 1; k < end; ++k)
          if (!IsSpace(t[k]) && !IsPunct(t[k])) {
            ++kept;
            digits = digits && IsArabic(t[k]);
          }
        if (kept == 1 || (kept > 0 && digits))
          for (size_t k = i + 1; k < end; ++k)
            if (!IsSpace(t[k]) && !IsPunct(t[k])) sink(Folded(t[k]));
        i = end;
        continue;
      }
    }
    if (IsSpace(t[i]) || IsPunct(t[i])) continue;
    sink(Folded(t[i]));
  }
}

std::string Normalise(const std::u32string& t, const Parsed& p) {
  std::string out;
  out.reserve(t.size() * 3);
  ForEachComparedChar(t, p, [&out](char32_t c) { AppendUtf8(out, c); });
  return out;
}

// FNV-1a over the compared title's code points; 0 when it is empty.
uint64_t ComparedHash(const std::u32string& t, const Parsed& p) {
  uint64_t h = 1469598103934665603ull;
  bool any = false;
  ForEachComparedChar(t, p, [&](char32_t c) {
    any = true;
    h = (h ^ static_cast<uint64_t>(c)) * 1099511628211ull;
  });
  return any ? (h | 1) : 0;
}


// The titles of one list as the audit and the alignment see them.
struct Entry {
  ChapterNumber number;
  long run = 0;         // the numbering run: volumes that restart their numbers start a new one
  uint64_t title = 0;   // hash of the normalised title; 0 when it is empty
};

std::vector<Entry> Entries(const std::vector<std::string>& titles) {
  std::vector<Entry> out(titles.size());
  std::u32string decoded;
  long run = 0, lastVolume = 0, highest = 0;
  bool anyInRun = false;
  for (size_t i = 0; i < titles.size(); ++i) {
    DecodeUtf8(titles[i], decoded);
    const Parsed p = ParseDecoded(decoded);
    Entry& e = out[i];
    e.number = p.number;
    e.title = ComparedHash(decoded, p);
    if (e.number.kind != ChapterNumber::Kind::Numbered) {
      e.run = run;
      continue;
    }
    // A new volume whose numbers begin again opens a new run.
    if (e.number.volume != 0 && e.number.volume != lastVolume) {
      if (anyInRun && e.number.number <= std::max<long>(1, highest / 2)) {
        ++run;
        highest = 0;
        anyInRun = false;
      }
      lastVolume = e.number.volume;
    }
    e.run = run;
    highest = std::max(highest, e.number.number);
    anyInRun = true;
  }
  return out;
}

// An open-addressing table from nonzero 64-bit keys to an entry index; a key
// put twice holds -2 (ambiguous).
class FlatIndex {
 public:
  explicit FlatIndex(size_t expected) {
    size_t n = 16;
    while (n < expected * 2) n <<= 1;
    keys_.assign(n, 0);
    values_.assign(n, -1);
    mask_ = n - 1;
  }
  void Put(uint64_t key, int value) {
    size_t at = Slot(key);
    while (keys_[at] != 0 && keys_[at] != key) at = (at + 1) & mask_;
    if (keys_[at] == key) {
      values_[at] = -2;
    } else {
      keys_[at] = key;
      values_[at] = value;
    }
  }
  // The entry of `key`; -1 when absent, -2 when ambiguous.
  int Get(uint64_t key) const {
    for (size_t at = Slot(key);; at = (at + 1) & mask_) {
      if (keys_[at] == key) return values_[at];
      if (keys_[at] == 0) return -1;
    }
  }

 private:
  size_t Slot(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
  std::vector<uint64_t> keys_;
  std::vector<int> values_;
  size_t mask_ = 0;
};

uint64_t NumberKey(const Entry& e) {
  return (1ull << 63) | (static_cast<uint64_t>(e.run) << 40) | static_cast<uint64_t>(e.number.number);
}
uint64_t BareNumberKey(const Entry& e) { return (1ull << 62) | static_cast<uint64_t>(e.number.number); }

std::string Text(const char* utf8) { return utf8; }

std::string Num(long n) { return std::to_string(n); }

}  // namespace

long ParseNumeral(std::u32string_view text) {
  if (text.empty()) return -1;
  constexpr long kMax = 1000000000;
  static constexpr long units[] = {10, 100, 1000, 10000};
  // Both readings in one pass: digit by digit (123, 一二三, 二〇一九) and with
  // units (一百零五); the units decide when there are any.
  long positional = 0, total = 0, section = 0, digit = -1;
  bool hasUnit = false;
  for (const char32_t c : text) {
    const int code = NumeralCode(c);
    if (code < 0) return -1;
    if (code < 10) {
      positional = positional < kMax ? positional * 10 + code : kMax + 1;
      digit = code;
      continue;
    }
    hasUnit = true;
    const long unit = units[code - 10];
    if (unit == 10000) {
      section += digit > 0 ? digit : 0;
      total += (section == 0 ? 1 : section) * 10000;
      section = 0;
    } else {
      // 十 alone stands for 一十.
      section += (digit < 0 ? 1 : digit) * unit;
    }
    digit = -1;
    if (total + section > kMax) return -1;
  }
  if (!hasUnit) return positional > kMax ? -1 : positional;
  return total + section + (digit > 0 ? digit : 0);
}

ChapterNumber ParseChapterNumber(std::string_view utf8Title) {
  std::u32string t;
  DecodeUtf8(utf8Title, t);
  return ParseDecoded(t).number;
}

std::string NormaliseChapterTitle(std::string_view utf8Title) {
  std::u32string t;
  DecodeUtf8(utf8Title, t);
  return Normalise(t, ParseDecoded(t));
}

std::string ChapterAudit::Summary() const {
  if (numbered < 2) return Text("章节没有编号");
  std::string out;
  auto part = [&out](const std::string& s) {
    if (!out.empty()) out += Text("，");
    out += s;
  };
  if (missing) part(Text("缺 ") + Num(missing) + Text(" 章"));
  if (duplicates) part(Text("重复 ") + Num(duplicates) + Text(" 章"));
  if (outOfOrder) part(Text("乱序 ") + Num(outOfOrder) + Text(" 章"));
  return out.empty() ? Text("目录完整") : out;
}

ChapterAudit AuditChapters(const std::vector<std::string>& utf8Titles) {
  ChapterAudit audit;
  const std::vector<Entry> entries = Entries(utf8Titles);
  struct Seen {
    int index;
    uint64_t title;
  };
  // Per run: the first entry of each number, and the highest number so far.
  std::unordered_map<long, std::unordered_map<long, std::vector<Seen>>> seen;
  std::unordered_map<long, long> highest;
  std::vector<AuditFinding> marks;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.number.kind != ChapterNumber::Kind::Numbered) continue;
    ++audit.numbered;
    const int index = static_cast<int>(i);
    auto& same = seen[e.run][e.number.number];
    // The same number and the same title (or no title): a repeat. The same
    // number with another title is a chapter in parts (上, 下).
    const auto twin = std::find_if(same.begin(), same.end(), [&](const Seen& s) { return s.title == e.title; });
    if (twin != same.end()) {
      AuditFinding f;
      f.kind = AuditFinding::Kind::Duplicate;
      f.index = index;
      f.from = f.to = e.number.number;
      f.other = twin->index;
      f.note = Text("重复：同第 ") + Num(twin->index + 1) + Text(" 项（第 ") + Num(e.number.number) + Text(" 章）");
      marks.push_back(std::move(f));
      ++audit.duplicates;
      continue;
    }
    const bool firstOfNumber = same.empty();
    same.push_back({index, e.title});
    auto [top, fresh] = highest.try_emplace(e.run, e.number.number);
    if (!fresh && firstOfNumber && e.number.number < top->second) {
      AuditFinding f;
      f.kind = AuditFinding::Kind::OutOfOrder;
      f.index = index;
      f.from = e.number.number;
      f.to = top->second;
      f.note = Text("乱序：第 ") + Num(e.number.number) + Text(" 章在第 ") + Num(top->second) + Text(" 章之后");
      marks.push_back(std::move(f));
      ++audit.outOfOrder;
    }
    if (e.number.number > top->second) top->second = e.number.number;
  }
  // Gaps: per run, the numbers between the lowest and the highest that no
  // entry carries, marked at the entry that carries the number after them.
  for (auto& [run, numbers] : seen) {
    std::vector<long> present;
    present.reserve(numbers.size());
    for (const auto& [n, list] : numbers) present.push_back(n);
    std::sort(present.begin(), present.end());
    for (size_t k = 1; k < present.size(); ++k) {
      const long from = present[k - 1] + 1, to = present[k] - 1;
      if (to < from || to - from + 1 > 1000) continue;
      AuditFinding f;
      f.kind = AuditFinding::Kind::Gap;
      f.index = numbers[present[k]].front().index;
      f.from = from;
      f.to = to;
      f.note = from == to ? Text("缺第 ") + Num(from) + Text(" 章")
                          : Text("缺第 ") + Num(from) + Text("–") + Num(to) + Text(" 章");
      audit.missing += to - from + 1;
      marks.push_back(std::move(f));
    }
  }
  std::stable_sort(marks.begin(), marks.end(), [](const AuditFinding& a, const AuditFinding& b) {
    if (a.index != b.index) return a.index < b.index;
    return a.kind < b.kind;
  });
  audit.findings = std::move(marks);
  return audit;
}

std::vector<int> AlignChapters(const std::vector<std::string>& fromUtf8, const std::vector<std::string>& toUtf8) {
  const std::vector<Entry> a = Entries(fromUtf8), b = Entries(toUtf8);
  std::vector<int> match(a.size(), -1);
  // Titles and numbers of the second list, and the titles of the first (a
  // title met twice in either list matches nothing by itself).
  FlatIndex inB(b.size() * 3 + 1), titlesA(a.size() + 1);
  // An entry listed again (its title and number both those of an earlier
  // one) is the same chapter: the first entry stands for it, so the repeat
  // makes neither its title nor its number ambiguous.
  const auto repeats = [](const std::vector<Entry>& list, const FlatIndex& titles, size_t at) {
    if (!list[at].title) return false;
    const int k = titles.Get(list[at].title);
    if (k < 0) return false;
    const Entry &first = list[static_cast<size_t>(k)], &e = list[at];
    return first.run == e.run && first.number.kind == e.number.kind && first.number.number == e.number.number;
  };
  for (size_t j = 0; j < b.size(); ++j) {
    const int jj = static_cast<int>(j);
    if (repeats(b, inB, j)) continue;
    if (b[j].title) inB.Put(b[j].title, jj);
    if (b[j].number.kind == ChapterNumber::Kind::Numbered) {
      inB.Put(NumberKey(b[j]), jj);
      inB.Put(BareNumberKey(b[j]), jj);
    }
  }
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].title && !repeats(a, titlesA, i)) titlesA.Put(a[i].title, static_cast<int>(i));
  for (size_t i = 0; i < a.size(); ++i) {
    const Entry& e = a[i];
    int found = -1;
    // A repeat in this list leaves the match to its first entry.
    if (e.title && titlesA.Get(e.title) >= 0 && titlesA.Get(e.title) != static_cast<int>(i)) continue;
    if (e.title && titlesA.Get(e.title) >= 0) found = inB.Get(e.title);
    if (found < 0 && e.number.kind == ChapterNumber::Kind::Numbered) {
      found = inB.Get(NumberKey(e));
      if (found == -1) found = inB.Get(BareNumberKey(e));
    }
    match[i] = found >= 0 ? found : -1;
  }
  // Matches must keep the book's order: keep the longest increasing chain and drop the rest.
  {
    std::vector<int> tails, tailAt, prev(a.size(), -1);
    for (size_t i = 0; i < a.size(); ++i) {
      if (match[i] < 0) continue;
      const auto pos = std::lower_bound(tails.begin(), tails.end(), match[i]) - tails.begin();
      if (pos > 0) prev[i] = tailAt[static_cast<size_t>(pos - 1)];
      if (static_cast<size_t>(pos) == tails.size()) {
        tails.push_back(match[i]);
        tailAt.push_back(static_cast<int>(i));
      } else {
        tails[static_cast<size_t>(pos)] = match[i];
        tailAt[static_cast<size_t>(pos)] = static_cast<int>(i);
      }
    }
    std::vector<char> keep(a.size(), 0);
    for (int at = tailAt.empty() ? -1 : tailAt.back(); at >= 0; at = prev[static_cast<size_t>(at)])
      keep[static_cast<size_t>(at)] = 1;
    for (size_t i = 0; i < a.size(); ++i)
      if (!keep[i]) match[i] = -1;
  }
  // Entries between two matches with as many entries between them on both sides take their places.
  int lastI = -1, lastJ = -1;
  for (size_t i = 0; i <= a.size(); ++i) {
    if (i < a.size() && match[i] < 0) continue;
    const int ni = static_cast<int>(i);
    const int nj = i < a.size() ? match[i] : static_cast<int>(b.size());
    if (ni - lastI == nj - lastJ)
      for (int k = lastI + 1; k < ni; ++k) match[static_cast<size_t>(k)] = lastJ + (k - lastI);
    lastI = ni;
    lastJ = nj;
  }
  return match;
}

int AlignedIndex(const std::vector<int>& alignment, int index, int otherSize) {
  if (otherSize <= 0) return -1;
  const int n = static_cast<int>(alignment.size());
  if (index >= 0 && index < n && alignment[static_cast<size_t>(index)] >= 0) return alignment[static_cast<size_t>(index)];
  for (int k = std::min(index, n) - 1; k >= 0; --k)
    if (alignment[static_cast<size_t>(k)] >= 0)
      return std::min(otherSize - 1, alignment[static_cast<size_t>(k)] + (index - k));
  return std::clamp(index, 0, otherSize - 1);
}

}  // namespace qb
