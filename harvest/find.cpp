#include "harvest/find.h"

#include "harvest/script_char_fold.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/text_fold.h"

namespace qb {

namespace {

constexpr std::string_view kOpenName = "\xE3\x80\x8A";   // 《
constexpr std::string_view kCloseName = "\xE3\x80\x8B";  // 》
constexpr std::string_view kOpenQuote = "\xE3\x80\x8E";   // 『
constexpr std::string_view kCloseQuote = "\xE3\x80\x8F";  // 』

std::string Trim(std::string_view s) {
  std::u32string t;
  fold::DecodeUtf8(s, t);
  size_t a = 0, b = t.size();
  while (a < b && (fold::IsSpace(t[a]) || t[a] == U':' || t[a] == U'：')) ++a;
  while (b > a && fold::IsSpace(t[b - 1])) --b;
  std::string out;
  for (size_t i = a; i < b; ++i) AppendUtf8(out, t[i]);
  return out;
}

// The text of the first 【…】 at or after `from`, and where it ends.
std::pair<std::string, size_t> Bracketed(std::string_view s, size_t from) {
  constexpr std::string_view open = "\xE3\x80\x90", close = "\xE3\x80\x91";  // 【 】
  const size_t a = s.find(open, from);
  if (a == std::string_view::npos) return {"", std::string_view::npos};
  const size_t b = s.find(close, a + open.size());
  if (b == std::string_view::npos) return {"", std::string_view::npos};
  return {std::string(s.substr(a + open.size(), b - a - open.size())), b + close.size()};
}

}  // namespace

std::string NormaliseBookKey(std::string_view utf8) {
  std::u32string t;
  fold::DecodeUtf8(utf8, t);
  SimplifyChars(t);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < t.size(); ++i) {
    // A note in brackets after the name ((全本), 【完结】) is no part of it; 《》 are only its frame.
    if (const char32_t close = fold::Closer(t[i]); close && i > 0) {
      if (const size_t end = t.find(close, i + 1); end != std::u32string::npos) {
        i = end;
        continue;
      }
    }
    if (fold::IsSpace(t[i]) || fold::IsPunct(t[i])) continue;
    AppendUtf8(out, fold::Folded(t[i]));
  }
  return out;
}

int MatchScore(std::string_view query, std::string_view name, std::string_view author) {
  if (query.empty()) return 0;
  if (name == query) return 100;
  if (name.substr(0, query.size()) == query) return 80;
  if (name.find(query) != std::string_view::npos) return 60;
  if (!author.empty() && author.find(query) != std::string_view::npos) return 40;
  return 0;
}

FoundBook ReadBookLine(std::string_view gbkLine) {
  const std::string line = GbkToUtf8(gbkLine);
  const std::string_view s = line;
  FoundBook book;
  // The name in 《》, else in 『』 (书名：『…』), else the first field.
  size_t open = s.find(kOpenName), close = std::string_view::npos, frame = kOpenName.size();
  if (open != std::string_view::npos) close = s.find(kCloseName, open + frame);
  if (close == std::string_view::npos) {
    open = s.find(kOpenQuote);
    if (open != std::string_view::npos) close = s.find(kCloseQuote, open + frame);
  }
  size_t after = 0;
  if (close != std::string_view::npos) {
    book.name = std::string(s.substr(open + frame, close - open - frame));
    after = close + frame;
  } else {
    const size_t tab = s.find('\t');
    book.name = Trim(s.substr(0, tab));
    after = tab == std::string_view::npos ? s.size() : tab;
  }
  // 作者：X (up to a space or a tab), else 【X】 after the name, else the text after 》 up to a tab.
  constexpr std::string_view kAuthor = "\xE4\xBD\x9C\xE8\x80\x85";  // 作者
  if (const size_t at = s.find(kAuthor, after); at != std::string_view::npos) {
    size_t from = at + kAuthor.size();
    std::string rest = Trim(s.substr(from));
    if (rest.rfind("\xE3\x80\x90", 0) == 0) rest = Bracketed(rest, 0).first;  // 作者：【X】
    const size_t end = std::min(rest.find(' '), std::min(rest.find('\t'), rest.find("\xE3\x80\x80")));
    book.author = Trim(rest.substr(0, end));
  } else if (auto [bracketed, end] = Bracketed(s, after); end != std::string_view::npos &&
                                                           Trim(s.substr(after, s.find("\xE3\x80\x90", after) - after)).empty()) {
    book.author = Trim(bracketed);
  } else if (close != std::string_view::npos) {
    const std::string_view rest = s.substr(after);
    book.author = Trim(rest.substr(0, rest.find('\t')));
  }
  // 最新：【X】: the latest chapter.
  constexpr std::string_view kLatest = "\xE6\x9C\x80\xE6\x96\xB0";  // 最新
  if (const size_t at = s.find(kLatest, after); at != std::string_view::npos)
    book.latest = Trim(Bracketed(s, at).first);
  return book;
}

namespace {

// The first place of `key` (two bytes or more) in text[from..), or npos: 16
// places at a time where both the key's first and last bytes stand, each
// candidate then compared whole.
size_t FindKey(std::string_view text, std::string_view key, size_t from) {
#if defined(__SSE2__)
  const size_t k = key.size();
  if (k >= 2) {
    const __m128i first = _mm_set1_epi8(key[0]), last = _mm_set1_epi8(key[k - 1]);
    const char* p = text.data();
    for (; from + k + 15 <= text.size(); from += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + k - 1));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + from + bit + 1, key.data() + 1, k - 2) == 0) return from + bit;
        mask &= mask - 1;
      }
    }
  }
#endif
  const void* at = from < text.size() ? ::memmem(text.data() + from, text.size() - from, key.data(), key.size()) : nullptr;
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The first place of either key in text[from..): one pass for two keys of
// the same length (a name in its Simplified and Traditional forms), else the
// nearer of two passes. `b` may be empty.
size_t FindEitherKey(std::string_view text, std::string_view a, std::string_view b, size_t from) {
  if (b.empty()) return FindKey(text, a, from);
#if defined(__SSE2__)
  const size_t k = a.size();
  if (k >= 2 && b.size() == k) {
    const __m128i a0 = _mm_set1_epi8(a[0]), aN = _mm_set1_epi8(a[k - 1]);
    const __m128i b0 = _mm_set1_epi8(b[0]), bN = _mm_set1_epi8(b[k - 1]);
    const char* p = text.data();
    for (; from + k + 15 <= text.size(); from += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + k - 1));
      const __m128i hitA = _mm_and_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(y, aN));
      const __m128i hitB = _mm_and_si128(_mm_cmpeq_epi8(x, b0), _mm_cmpeq_epi8(y, bN));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hitA, hitB)));
      while (mask) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + from + bit, a.data(), k) == 0 || std::memcmp(p + from + bit, b.data(), k) == 0)
          return from + bit;
        mask &= mask - 1;
      }
    }
    // The last bytes, where 16 more do not fit.
    const size_t x = FindKey(text, a, from), y = FindKey(text, b, from);
    return std::min(x, y);
  }
#endif
  return std::min(FindKey(text, a, from), FindKey(text, b, from));
}

// Whether `at` starts a character of the GBK (GB18030) line that begins at `begin`.
bool StartsCharacter(std::string_view text, size_t begin, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = begin;
  while (i < at) {
    if (p[i] < 0x80) {
      ++i;
    } else if (i + 1 < text.size() && p[i + 1] >= 0x30 && p[i + 1] <= 0x39) {
      i += 4;  // a four-byte GB18030 sequence
    } else {
      i += 2;
    }
  }
  return i == at;
}

// A list file mapped read-only for one search; empty when it cannot be read.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return data_ != nullptr; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// The line feeds in [from, to), eight bytes at a time.
size_t CountLineFeeds(std::string_view text, size_t from, size_t to) {
  size_t n = 0;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
  for (; from + 8 <= to; from += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + from, 8);
    const uint64_t x = w ^ kFeeds;  // a line feed becomes a zero byte
    const uint64_t y = ~(((x & kLow7) + kLow7) | x | kLow7);
    n += static_cast<size_t>(__builtin_popcountll(y));
  }
  for (; from < to; ++from) n += text[from] == '\n';
  return n;
}

// Line `n` (from 0) of a list file's bytes, walked on from where the last call
// stood (`at`, `lineAt`); empty when the file has fewer lines.
std::string_view NthLine(std::string_view bytes, size_t n, size_t& at, size_t& lineAt) {
  // Whole words while they hold fewer line feeds than are still to pass, then byte by byte.
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
  while (lineAt < n && at + 8 <= bytes.size()) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + at, 8);
    const uint64_t x = w ^ kFeeds;
    const size_t feeds = static_cast<size_t>(__builtin_popcountll(~(((x & kLow7) + kLow7) | x | kLow7)));
    if (lineAt + feeds >= n) break;
    lineAt += feeds;
    at += 8;
  }
  while (lineAt < n && at < bytes.size()) {
    if (bytes[at++] == '\n') ++lineAt;
  }
  if (lineAt != n || at >= bytes.size()) return {};
  size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) end = bytes.size();
  std::string_view line = bytes.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<FoundBook> SearchStoredBooks(std::string_view appDir, const Site& site, std::string_view utf8Query) {
  std::vector<FoundBook> found;
  const std::string key = Utf8ToGbk(utf8Query);
  if (key.empty() || GbkToUtf8(key) != utf8Query || !SearchableAsGbkBytes(key)) return found;
  // The query in the other script as well: a Simplified query finds lines
  // written in Traditional and the other way round.
  std::string other;
  for (const Script to : {Script::Traditional, Script::Simplified}) {
    const std::string converted = ConvertScript(utf8Query, to);
    if (converted == utf8Query) continue;
    const std::string gbk = Utf8ToGbk(converted);
    if (!gbk.empty() && GbkToUtf8(gbk) == converted && SearchableAsGbkBytes(gbk)) {
      other = gbk;
      break;
    }
  }
  const std::optional<ListPair> categories = LoadCategoryFiles(appDir, site);
  if (!categories) return found;
  std::unordered_map<std::string, bool> seen;
  for (const std::string& category : categories->names) {
    const MappedFile names(RealPath(BookNamesFile(appDir, site, category)));
    if (!names.ok()) continue;
    const std::string_view text = names.bytes();
    // The address file is mapped at the first hit, and walked alongside the hits.
    std::unique_ptr<MappedFile> addresses;
    size_t addressAt = 0, addressLine = 0;
    size_t lineNo = 0, counted = 0;
    for (size_t from = 0; from < text.size();) {
      const size_t at = FindEitherKey(text, key, other, from);
      if (at == std::string_view::npos) break;
      const void* nlp = at == 0 ? nullptr : ::memrchr(text.data(), '\n', at);
      const size_t begin = nlp ? static_cast<size_t>(static_cast<const char*>(nlp) - text.data()) + 1 : 0;
      if (!StartsCharacter(text, begin, at)) {
        from = at + 1;
        continue;
      }
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      lineNo += CountLineFeeds(text, counted, begin);
      counted = begin;
      if (!addresses) addresses = std::make_unique<MappedFile>(RealPath(BookAddressesFile(appDir, site, category)));
      std::string_view line = text.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      FoundBook book = ReadBookLine(line);
      if (addresses->ok()) book.address = GbkToUtf8(NthLine(addresses->bytes(), lineNo, addressAt, addressLine));
      if (!book.address.empty() && seen.emplace(book.address, true).second) found.push_back(std::move(book));
      from = end;
    }
  }
  return found;
}

FindMerge::FindMerge(std::string_view utf8Query) : query_(NormaliseBookKey(utf8Query)) {}

int FindMerge::AddSource(std::string site) {
  FindSource s;
  s.site = std::move(site);
  sources_.push_back(std::move(s));
  return static_cast<int>(sources_.size()) - 1;
}

void FindMerge::Answer(int source, const std::vector<FoundBook>& books, double ms) {
  FindSource& s = sources_.at(static_cast<size_t>(source));
  s.state = FindSource::State::Answered;
  s.answerMs = ms;
  s.found = 0;
  for (const FoundBook& book : books) {
    const std::string name = NormaliseBookKey(book.name), author = NormaliseBookKey(book.author);
    const int score = MatchScore(query_, name, author);
    if (score == 0 || name.empty()) continue;
    ++s.found;
    const std::string key = name + "\t" + author;
    FindRow* row = nullptr;
    if (const auto it = byKey_.find(key); it != byKey_.end()) row = &rows_[it->second];
    // A source that gives no author joins the one row of that name; a row
    // without an author takes the first author a source gives.
    if (!row) {
      std::vector<size_t>& named = byName_[name];
      size_t only = 0;
      int same = 0;
      for (const size_t r : named) {
        const bool rowHasAuthor = rows_[r].key.size() > name.size() + 1;
        if (author.empty() || !rowHasAuthor) {
          only = r;
          ++same;
        }
      }
      if (same == 1) {
        row = &rows_[only];
        if (!author.empty() && row->author.empty()) {
          byKey_.erase(row->key);
          row->author = book.author;
          row->key = key;
          byKey_[key] = only;
        }
      }
    }
    if (!row) {
      byKey_[key] = rows_.size();
      byName_[name].push_back(rows_.size());
      rows_.push_back({book.name, book.author, key, score, {}});
      row = &rows_.back();
    }
    row->score = std::max(row->score, score);
    const bool already = std::any_of(row->sources.begin(), row->sources.end(), [&](const FindRow::Source& x) {
      return x.source == source && x.address == book.address;
    });
    if (!already) row->sources.push_back({source, book.address, book.latest});
  }
}

void FindMerge::Fail(int source, std::string error, FindSource::State state) {
  FindSource& s = sources_.at(static_cast<size_t>(source));
  s.state = state;
  s.error = std::move(error);
}

std::vector<FindRow> FindMerge::Rows() const {
  std::vector<FindRow> rows = rows_;
  for (FindRow& row : rows)
    std::stable_sort(row.sources.begin(), row.sources.end(),
                     [](const FindRow::Source& a, const FindRow::Source& b) { return a.source < b.source; });
  std::stable_sort(rows.begin(), rows.end(), [](const FindRow& a, const FindRow& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.sources.size() != b.sources.size()) return a.sources.size() > b.sources.size();
    return a.key < b.key;
  });
  return rows;
}

bool FindMerge::Done() const {
  return std::all_of(sources_.begin(), sources_.end(),
                     [](const FindSource& s) { return s.state != FindSource::State::Waiting; });
}

}  // namespace qb
