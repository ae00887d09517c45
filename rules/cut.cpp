#include "rules/cut.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "rules/limits.h"
#include "rules/row_scan.h"
#include "rules/url.h"

namespace qb::rules {
namespace {

const Pick kText{Pick::Kind::Text, ""};
const Pick kHtml{Pick::Kind::Html, ""};
const Pick kHref{Pick::Kind::Attr, "href"};
const Pick kSrc{Pick::Kind::Attr, "src"};

// The code point at s[i] (valid UTF-8 assumed: the page was repaired) and its length.
char32_t CodePointAt(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80 || i + 1 >= s.size()) {
    len = 1;
    return b;
  }
  if (b < 0xE0) {
    len = 2;
    return (b & 0x1F) << 6 | (s[i + 1] & 0x3F);
  }
  if (b < 0xF0 || i + 3 >= s.size()) {
    len = std::min<size_t>(3, s.size() - i);
    return len < 3 ? 0xFFFD : (b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
  }
  len = 4;
  return (b & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
}

bool IsZeroWidth(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF || c == 0xAD; }
bool IsBlankChar(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 || c == 0x3000; }
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
void CapBytes(std::string& s, size_t max) {
  if (s.size() <= max) return;
  size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
}

// A paragraph's text: zero-width characters and no-break spaces taken out,
// blanks and ideographic spaces at either end trimmed, control characters
// made spaces. Text collected from the page's elements has had the first
// done already (`collected`); only the ends are trimmed then.
// The line without blanks and ideographic spaces at either end.
std::string_view TrimLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size()) {
    size_t len = 1;
    if (!IsBlankChar(CodePointAt(line, start, len))) break;
    start += len;
  }
  size_t end = line.size();
  while (end > start) {
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(line[back]) & 0xC0) == 0x80) --back;
    size_t len = 1;
    if (!IsBlankChar(CodePointAt(line, back, len))) break;
    end = back;
  }
  return line.substr(start, end - start);
}

std::string CleanLine(std::string_view line, bool collected) {
  if (collected) return std::string(TrimLine(line));
  std::string out;
  out.reserve(line.size());
  // Only bytes below 0x20, 0x7F and the lead bytes C2 (no-break space, soft
  // hyphen, C1 controls), E2 (zero-width characters) and EF (byte order mark)
  // can start something to change; runs of other bytes are copied whole.
  static const auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int b = 0x20; b < 256; ++b) t[b] = b != 0x7F && b != 0xC2 && b != 0xE2 && b != 0xEF;
    return t;
  }();
  const auto plain = [](unsigned char b) { return kPlain[b]; };
  for (size_t i = 0; i < line.size();) {
    size_t run = i;
    while (run < line.size() && plain(static_cast<unsigned char>(line[run]))) ++run;
    if (run > i) {
      out.append(line.substr(i, run - i));
      i = run;
      continue;
    }
    size_t len = 1;
    const char32_t c = CodePointAt(line, i, len);
    if (IsZeroWidth(c) || c == 0xA0) {
      // removed
    } else if (IsControl(c)) {
      out += ' ';
    } else {
      out.append(line.substr(i, len));
    }
    i += len;
  }
  return std::string(TrimLine(out));
}

void RemovePhrases(std::string& text, const std::vector<std::string>& phrases) {
  for (const std::string& p : phrases) {
    // Again from just before the removal, so that an occurrence formed by a
    // removal goes too (it can begin at most one phrase length earlier).
    // memmem: Chinese phrases start with the lead bytes every other
    // character starts with, where a search by first byte crawls.
    size_t from = 0;
    while (true) {
      const void* hit = ::memmem(text.data() + from, text.size() - from, p.data(), p.size());
      if (!hit) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      text.erase(at, p.size());
      from = at >= p.size() ? at - p.size() + 1 : 0;
    }
  }
}

void ApplyReplacements(std::string& text, const CleanSet& clean, RegexBudget& budget, const char* field) {
  for (size_t i = 0; i < clean.replace.size(); ++i) {
    const std::string error = clean.replace[i].regex->Replace(text, clean.replace[i].with, budget);
    if (!error.empty()) throw SelectError(std::string(field) + ".replace[" + std::to_string(i) + "]: regex: " + error);
  }
  RemovePhrases(text, clean.remove);
}

// A title (or a contents name) through the rule's title cleaning.
std::string CleanTitleText(const Rule& rule, std::string_view utf8, RegexBudget& budget) {
  std::string t = CleanName(utf8);
  if (rule.cleanTitle.replace.empty() && rule.cleanTitle.remove.empty()) return t;
  ApplyReplacements(t, rule.cleanTitle, budget, "clean.title");
  return CleanName(t);
}

// The largest whole number in a text ("第1/12页" → 12, "/list_12.html" → 12).
int LargestNumber(std::string_view s) {
  long best = 0, n = 0;
  bool in = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      n = std::min<long>(n * 10 + (c - '0'), 1000000);
      in = true;
    } else {
      if (in) best = std::max(best, n);
      n = 0;
      in = false;
    }
  }
  if (in) best = std::max(best, n);
  return static_cast<int>(best);
}

// Fills in a template's placeholders: each {name} replaced by its value.
std::string Fill(std::string t, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values)
    for (size_t at = t.find(name); at != std::string::npos; at = t.find(name, at + value.size()))
      t.replace(at, name.size(), value);
  return t;
}

std::string Gb(std::string_view utf8) { return Utf8ToGb18030(utf8); }

template <class T, class Body>
CutResult<T> Cut(Body body) {
  CutResult<T> r;
  std::string field;
  try {
    body(r.value, field);
  } catch (const SelectError& e) {
    r.value = T{};
    r.error = field.empty() ? e.what() : field + ": " + e.what();
  }
  return r;
}

// The first link that `sel` finds whose address is a web address other than
// the page's own.
std::string NextPageOf(Page& page, const Selector& sel) {
  if (sel.empty()) return {};
  for (const Item& item : page.Select(sel, nullptr)) {
    const std::string address = page.Absolute(page.Value(sel, item, kHref));
    if (!address.empty() && address != page.address()) return address;
  }
  return {};
}

void CutBookEntries(const Rule& rule, const BookListStage& stage, const char* name, Page& page, BookListPage& out,
                    std::string& field) {
  (void)rule;
  const std::string prefix = name;
  field = prefix + ".list";
  const std::vector<Item> items = page.Select(stage.list, nullptr);
  for (const Item& item : items) {
    BookEntry e;
    field = prefix + ".name";
    e.name = CleanName(page.First(stage.name, &item, kText));
    field = prefix + ".address";
    e.address = page.Absolute(page.First(stage.address, &item, kHref));
    if (e.name.empty() || e.address.empty()) continue;
    if (!stage.author.empty()) {
      field = prefix + ".author";
      e.author = CleanName(page.First(stage.author, &item, kText));
    }
    if (!stage.latest.empty()) {
      field = prefix + ".latest";
      e.latest = CleanName(page.First(stage.latest, &item, kText));
    }
    out.books.push_back({Gb(e.name), Gb(e.author), e.address, Gb(e.latest)});
  }
  field = prefix + ".nextPage";
  out.nextPage = NextPageOf(page, stage.paging.nextPage);
  if (!stage.paging.lastPage.empty()) {
    field = prefix + ".lastPage";
    out.lastPage = std::min(LargestNumber(page.First(stage.paging.lastPage, nullptr, kText)), kMaxListPages);
  }
}

// The path of an address without its last segment's extension and a page
// number at its end ("…/12_2.html" and "…/12.html" both give "…/12").
std::string ChapterStem(std::string_view address) {
  Uri u = ParseUri(address);
  std::string& path = u.path;
  const size_t slash = path.rfind('/');
  std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = segment.rfind('.');
  if (dot != std::string::npos && dot > 0) segment.resize(dot);
  size_t end = segment.size();
  while (end > 0 && segment[end - 1] >= '0' && segment[end - 1] <= '9') --end;
  if (end < segment.size() && end > 1 && (segment[end - 1] == '_' || segment[end - 1] == '-')) segment.resize(end - 1);
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + segment;
  u.query.reset();
  u.fragment.reset();
  return FormatUri(u);
}

}  // namespace

std::string CleanName(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool space = false;
  // Bytes that are neither ASCII controls nor blanks, nor the lead bytes of
  // what may be taken out or made a blank (C2: no-break space, soft hyphen,
  // C1 controls; E2: zero-width characters; E3: the ideographic space; EF:
  // the byte order mark), are copied in runs.
  static const auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int b = 0x21; b < 256; ++b) t[b] = b != 0x7F && b != 0xC2 && b != 0xE2 && b != 0xE3 && b != 0xEF;
    return t;
  }();
  for (size_t i = 0; i < utf8.size();) {
    if (kPlain[static_cast<unsigned char>(utf8[i])]) {
      size_t run = i + 1;
      while (run < utf8.size() && (kPlain[static_cast<unsigned char>(utf8[run])] ||
                                   (static_cast<unsigned char>(utf8[run]) & 0xC0) == 0x80))
        ++run;
      if (space) out += ' ';
      space = false;
      out.append(utf8.substr(i, run - i));
      i = run;
      continue;
    }
    size_t len = 1;
    const char32_t c = CodePointAt(utf8, i, len);
    if (IsZeroWidth(c)) {
      // removed
    } else if (IsBlankChar(c) || IsControl(c)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out.append(utf8.substr(i, len));
    }
    i += len;
  }
  CapBytes(out, kMaxFieldBytes);
  return out;
}

Request GetRequest(const Rule& rule, std::string address) {
  Request r;
  r.address = std::move(address);
  r.headers = rule.site.headers;
  return r;
}

std::optional<Request> CategoriesRequest(const Rule& rule) {
  if (!rule.categories.present) return std::nullopt;
  std::string address = AbsoluteWebAddress(rule.site.base + "/", rule.categories.page);
  if (address.empty()) return std::nullopt;
  return GetRequest(rule, std::move(address));
}

CutResult<std::vector<Link>> CutCategories(const Rule& rule, const PageInput& in) {
  return Cut<std::vector<Link>>([&](std::vector<Link>& out, std::string& field) {
    if (!rule.categories.present) return;
    Page page(in.bytes, in.address, in.contentType, rule.site.charset, rule.site.fallbackCharset);
    field = "categories.list";
    for (const Item& item : page.Select(rule.categories.list, nullptr)) {
      field = "categories.name";
      const std::string name = CleanName(page.First(rule.categories.name, &item, kText));
      field = "categories.address";
      const std::string address = page.Absolute(page.First(rule.categories.address, &item, kHref));
      if (!name.empty() && !address.empty()) out.push_back({Gb(name), address});
    }
  });
}

std::optional<std::string> BookListPageAddress(const Rule& rule, std::string_view firstAddress, int pageNumber) {
  const Paging& p = rule.books.paging;
  if (pageNumber == 1) return std::string(firstAddress);
  if (p.pageTemplate.empty() || pageNumber < 1 || pageNumber > kMaxListPages) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> values{{"{page}", std::to_string(pageNumber)}};
  if (p.pageFrom) {
    RegexBudget budget{std::chrono::milliseconds(kRegexBudgetMs)};
    bool matched = false;
    const std::string error = p.pageFrom->ForEachMatch(firstAddress, budget, [&](const Regex::Match& m) {
      matched = true;
      for (int g = 1; g <= std::min(9, p.pageFrom->CaptureCount()); ++g)
        values.emplace_back("{" + std::to_string(g) + "}", std::string(m.Group(firstAddress, g)));
      return false;
    });
    if (!error.empty() || !matched) return std::nullopt;
  }
  std::string address = AbsoluteWebAddress(firstAddress, Fill(p.pageTemplate, values));
  if (address.empty()) return std::nullopt;
  return address;
}

CutResult<BookListPage> CutBookList(const Rule& rule, const PageInput& in) {
  return Cut<BookListPage>([&](BookListPage& out, std::string& field) {
    if (!rule.books.present) return;
    Page page(in.bytes, in.address, in.contentType, rule.site.charset, rule.site.fallbackCharset);
    CutBookEntries(rule, rule.books, "books", page, out, field);
  });
}

std::optional<Request> SearchRequest(const Rule& rule, std::string_view key, int pageNumber) {
  const SearchStage& s = rule.search;
  if (!s.present) return std::nullopt;
  Charset cs = s.keyCharset.value_or(rule.site.charset);
  if (cs == Charset::Auto) cs = rule.site.fallbackCharset;
  const std::string encoded = PercentEncode(EncodeFromUtf8(RepairUtf8(Gb18030ToUtf8(key)), cs));
  const std::vector<std::pair<std::string, std::string>> values{{"{key}", encoded},
                                                                {"{page}", std::to_string(pageNumber)}};
  Request r = GetRequest(rule, AbsoluteWebAddress(rule.site.base + "/", Fill(s.page, values)));
  if (r.address.empty()) return std::nullopt;
  if (s.post) {
    r.post = true;
    r.body = Fill(s.body, values);
    r.contentType = "application/x-www-form-urlencoded";
  }
  return r;
}

CutResult<BookListPage> CutSearch(const Rule& rule, const PageInput& in) {
  return Cut<BookListPage>([&](BookListPage& out, std::string& field) {
    if (!rule.search.present) return;
    Page page(in.bytes, in.address, in.contentType, rule.site.charset, rule.site.fallbackCharset);
    CutBookEntries(rule, rule.search.results, "search", page, out, field);
  });
}

CutResult<BookInfo> CutBook(const Rule& rule, const PageInput& in) {
  return Cut<BookInfo>([&](BookInfo& out, std::string& field) {
    out.contents = AbsoluteWebAddress(in.address, in.address);
    if (!rule.book.present) return;
    Page page(in.bytes, in.address, in.contentType, rule.site.charset, rule.site.fallbackCharset);
    const BookStage& b = rule.book;
    if (!b.name.empty()) {
      field = "book.name";
      out.name = Gb(CleanName(page.First(b.name, nullptr, kText)));
    }
    if (!b.author.empty()) {
      field = "book.author";
      out.author = Gb(CleanName(page.First(b.author, nullptr, kText)));
    }
    if (!b.intro.empty()) {
      field = "book.intro";
      std::vector<Paragraph> paragraphs;
      for (const Item& item : page.Select(b.intro, nullptr)) {
        if (b.intro.pick.kind == Pick::Kind::Default || b.intro.pick.kind == Pick::Kind::Html)
          page.AppendParagraphs(item, {}, paragraphs);
        else
          paragraphs.push_back({page.Value(b.intro, item, kText), {}});
      }
      std::string intro;
      for (const Paragraph& p : paragraphs) {
        const std::string line = CleanLine(p.text, true);
        if (line.empty()) continue;
        if (!intro.empty()) intro += '\n';
        intro += line;
      }
      CapBytes(intro, kMaxIntroBytes);
      out.intro = Gb(intro);
    }
    if (!b.cover.empty()) {
      field = "book.cover";
      out.cover = page.Absolute(page.First(b.cover, nullptr, kSrc));
    }
    if (!b.contents.empty()) {
      field = "book.contents";
      const std::string contents = page.Absolute(page.First(b.contents, nullptr, kHref));
      if (!contents.empty()) out.contents = contents;
    }
  });
}

// One row of a contents page as its selectors found it, through the tree or the scan.
struct ContentsRowValues {
  bool volume = false;
  std::string_view volumeText, name, address;
};

void AddContentsRow(const Rule& rule, Page& page, const ContentsRowValues& row, std::vector<ContentsEntry>& entries,
                    std::string& field) {
  if (!rule.contents.volume.empty() && row.volume) {
    field = "clean.title";
    const std::string name = CleanTitleText(rule, row.volumeText, page.budget());
    if (!name.empty()) entries.push_back({Gb(name), {}, true});
    return;
  }
  field = "clean.title";
  const std::string name = CleanTitleText(rule, row.name, page.budget());
  field = "contents.address";
  std::string address = page.Absolute(row.address);
  if (!name.empty() && !address.empty()) entries.push_back({Gb(name), std::move(address), false});
}

// The first of the scanned next-page links that leads to another page, made absolute.
std::string ScannedNextPage(Page& page, const ScannedContents& scanned) {
  for (const std::string& link : scanned.next) {
    std::string address = page.Absolute(link);
    if (!address.empty() && address != page.address()) return address;
  }
  return {};
}

CutResult<ContentsPage> CutContents(const Rule& rule, const PageInput& in, CutWay way) {
  return Cut<ContentsPage>([&](ContentsPage& out, std::string& field) {
    Page page(in.bytes, in.address, in.contentType, rule.site.charset, rule.site.fallbackCharset);
    const ContentsStage& c = rule.contents;
    // A UTF-8 or GBK page whose selectors the one-pass scan takes is cut without its tree.
    if (way != CutWay::Tree && ScansContents(c) && page.ScanText()) {
      if (auto scanned = ScanContents(c, *page.ScanText())) {
        page.UseBaseHref(scanned->baseHref);
        out.entries.reserve(scanned->rows.size());
        std::string keep[3];
        for (const ScannedRow& r : scanned->rows)
          AddContentsRow(rule, page, {r.volume, r.volumeText.Get(keep[0]), r.name.Get(keep[1]), r.address.Get(keep[2])},
                         out.entries, field);
        field = "contents.nextPage";
        out.nextPage = ScannedNextPage(page, *scanned);
        return;
      }
    }
    if (way == CutWay::Scan) throw SelectError("the scan gave up");
    field = "contents.list";
    for (const Item& item : page.Select(c.list, nullptr)) {
      if (!c.volume.empty()) {
        field = "contents.volume";
        const auto heading = page.Values(c.volume, &item, kText);
        if (!heading.empty()) {
          AddContentsRow(rule, page, {true, heading.front(), {}, {}}, out.entries, field);
          continue;
        }
      }
      field = "contents.name";
      const std::string raw = page.First(c.name, &item, kText);
      field = "clean.title";
      const std::string name = CleanTitleText(rule, raw, page.budget());
      field = "contents.address";
      const std::string address = page.Absolute(page.First(c.address, &item, kHref));
      if (!name.empty() && !address.empty()) out.entries.push_back({Gb(name), address, false});
    }
    field = "contents.nextPage";
    out.nextPage = NextPageOf(page, c.nextPage);
  });
}

ContentsCutInTwo CutContentsInTwo(const Rule& rule, const PageInput& in) {
  ContentsCutInTwo out;
  const ContentsStage& c = rule.contents;
  CutWay way = CutWay::Any;
  // Without replacements a name's cleaning cannot fail, nor can anything else
  // a row does. (A rule the scan cannot take gives no scan below.)
  if (rule.cleanTitle.replace.empty()) {
    try {
      auto page = std::make_shared<Page>(in.bytes, in.address, in.contentType, rule.site.charset,
                                         rule.site.fallbackCharset);
      if (page->ScanText()) {
        if (auto scanned = ScanContents(c, *page->ScanText())) {
          page->UseBaseHref(scanned->baseHref);
          out.head.value.nextPage = ScannedNextPage(*page, *scanned);
          auto rows = std::make_shared<std::vector<ScannedRow>>(std::move(scanned->rows));
          out.rest = [&rule, page, rows](std::vector<ContentsEntry>& entries) {
            std::string field;
            entries.reserve(entries.size() + rows->size());
            std::string keep[3];
            for (const ScannedRow& r : *rows)
              AddContentsRow(rule, *page,
                             {r.volume, r.volumeText.Get(keep[0]), r.name.Get(keep[1]), r.address.Get(keep[2])},
                             entries, field);
          };
          return out;
        }
      }
      if (page->ScanText()) way = CutWay::Tree;  // the scan gave up: only the tree is left to try
    } catch (const SelectError&) {
      // The whole cut below meets it again and tells it.
    }
  }
  out.head = CutContents(rule, in, way);
  return out;
}

std::vector<ContentsEntry> FinishContents(const Rule& rule, std::vector<ContentsEntry> entries) {
  if (rule.contents.newestFirst) {
    // Groups of a heading (or none, for chapters before the first heading) and its chapters.
    std::vector<std::vector<ContentsEntry>> groups(1);
    for (ContentsEntry& e : entries) {
      if (e.volume) groups.emplace_back();
      groups.back().push_back(std::move(e));
    }
    entries.clear();
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
      auto begin = g->begin();
      if (begin != g->end() && begin->volume) entries.push_back(std::move(*begin++));
      for (auto e = g->end(); e != begin;) entries.push_back(std::move(*--e));
    }
  }
  // The addresses met so far, as views of the entries kept (`out` is sized
  // once, so they stay put).
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  std::vector<ContentsEntry> out;
  out.reserve(entries.size());
  for (ContentsEntry& e : entries) {
    if (!e.volume && seen.count(e.address)) continue;
    out.push_back(std::move(e));
    if (!out.back().volume) seen.insert(out.back().address);
  }
  return out;
}

namespace {

// The content's lines (and pictures) through the rule's cleaning into the
// chapter's paragraphs.
void CleanChapterText(const Rule& rule, Page& page, std::vector<Paragraph>& raw, ChapterPage& out) {
  const ChapterStage& c = rule.chapter;
  // The text between pictures goes through the replacements as one text,
  // a paragraph a line, so that a pattern may take out a whole line.
  // Text collected from elements is clean of no-break and zero-width
  // characters already; an attribute's text, or a replacement that writes
  // any, is cleaned line by line.
  bool collected = c.content.pick.kind != Pick::Kind::Attr;
  for (const Replacement& r : rule.cleanContent.replace)
    for (const char ch : r.with) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2 || b == 0xEF) collected = false;
    }
  size_t bytes = 0;
  std::string run;
  const auto flush = [&] {
    if (run.empty()) return;
    ApplyReplacements(run, rule.cleanContent, page.budget(), "clean.content");
    size_t start = 0;
    while (start <= run.size()) {
      const size_t nl = run.find('\n', start);
      const std::string_view line =
          std::string_view(run).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      std::string cleaned;
      const std::string_view text = collected ? TrimLine(line) : std::string_view(cleaned = CleanLine(line, false));
      if (!text.empty() && bytes < kMaxContentBytes) {
        bytes += text.size();
        Paragraph p;
        p.text.reserve(4 + text.size());
        p.text = "\xA1\xA1\xA1\xA1";  // two U+3000
        AppendGb18030(p.text, text);
        out.paragraphs.push_back(std::move(p));
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    run.clear();
  };
  for (Paragraph& p : raw) {
    if (!p.picture.empty()) {
      flush();
      out.paragraphs.push_back(std::move(p));
      continue;
    }
    if (!run.empty()) run += '\n';
    run += p.text;
  }
  flush();
}

// Whether a next-page link stays in the chapter: its text matches
// nextPageText, or without one, its address differs from the chapter's only
// by a page number or its query.
bool StaysInChapter(const Rule& rule, Page& page, std::string_view address, std::string_view chapterAddress,
                    const std::string& text, std::string& field) {
  if (!rule.chapter.nextPageText) return ChapterStem(address) == ChapterStem(chapterAddress);
  field = "chapter.nextPageText";
  bool stays = false;
  const std::string error = rule.chapter.nextPageText->ForEachMatch(text, page.budget(), [&](const Regex::Match&) {
    stays = true;
    return false;
  });
  if (!error.empty()) throw SelectError("regex: " + error);
  return stays;
}

}  // namespace

CutResult<ChapterPage> CutChapter(const Rule& rule, const PageInput& in, std::string_view chapterAddress, CutWay way) {
  return Cut<ChapterPage>([&](ChapterPage& out, std::string& field) {
    Page page(in.bytes, in.address, in.contentType, rule.site.charset, rule.site.fallbackCharset);
    const ChapterStage& c = rule.chapter;
    // A UTF-8 or GBK page whose selectors the one-pass scan takes is cut without its tree.
    if (way != CutWay::Tree && ScansChapter(rule) && page.ScanText()) {
      if (auto scanned = ScanChapter(rule, page)) {
        page.UseBaseHref(scanned->baseHref);
        if (!c.title.empty()) {
          field = "clean.title";
          out.title = Gb(CleanTitleText(rule, scanned->title, page.budget()));
        }
        field = "clean.content";
        CleanChapterText(rule, page, scanned->raw, out);
        if (!c.nextPage.empty()) {
          field = "chapter.nextPage";
          for (const auto& [link, text] : scanned->next) {
            const std::string address = page.Absolute(link);
            if (address.empty() || address == page.address() || address == AbsoluteWebAddress(chapterAddress, chapterAddress))
              continue;
            if (StaysInChapter(rule, page, address, chapterAddress, text, field)) out.nextPage = address;
            break;
          }
        }
        return;
      }
    }
    if (way == CutWay::Scan) throw SelectError("the scan gave up");
    if (!c.title.empty()) {
      field = "chapter.title";
      const std::string raw = page.First(c.title, nullptr, kText);
      field = "clean.title";
      out.title = Gb(CleanTitleText(rule, raw, page.budget()));
    }
    field = "chapter.content";
    const std::vector<Item> items = page.Select(c.content, nullptr);
    // Drop selectors of single compounds are tested on each element as the
    // text is walked; the others are run first and what they find is left out.
    std::unordered_set<const void*> dropped;
    std::vector<SimpleCompound> droppedBy;
    for (size_t i = 0; i < rule.cleanContent.drop.size(); ++i) {
      const Selector& d = rule.cleanContent.drop[i];
      if (!d.simple.empty()) {
        droppedBy.insert(droppedBy.end(), d.simple.begin(), d.simple.end());
        continue;
      }
      field = "clean.content.drop[" + std::to_string(i) + "]";
      for (const Item& item : items)
        for (const Item& found : page.Select(d, &item))
          if (found.kind == Item::Kind::Node) dropped.insert(found.ptr);
    }
    field = "chapter.content";
    std::vector<Paragraph> raw;
    for (const Item& item : items) {
      if (c.content.pick.kind == Pick::Kind::Text || c.content.pick.kind == Pick::Kind::Attr)
        raw.push_back({page.Value(c.content, item, kHtml), {}});
      else
        page.AppendParagraphs(item, dropped, raw, droppedBy);
    }
    field = "clean.content";
    CleanChapterText(rule, page, raw, out);
    if (!c.nextPage.empty()) {
      field = "chapter.nextPage";
      for (const Item& item : page.Select(c.nextPage, nullptr)) {
        const std::string address = page.Absolute(page.Value(c.nextPage, item, kHref));
        if (address.empty() || address == page.address() || address == AbsoluteWebAddress(chapterAddress, chapterAddress)) continue;
        const std::string text = c.nextPageText ? page.TextOf(item) : std::string();
        if (StaysInChapter(rule, page, address, chapterAddress, text, field)) out.nextPage = address;
        break;
      }
    }
  });
}

void AppendChapterPage(ChapterPage& whole, ChapterPage next) {
  for (Paragraph& p : next.paragraphs) whole.paragraphs.push_back(std::move(p));
  whole.nextPage = std::move(next.nextPage);
  if (whole.title.empty()) whole.title = std::move(next.title);
}

std::string ChapterHtml(const std::vector<Paragraph>& paragraphs) {
  std::string out;
  for (const Paragraph& p : paragraphs) {
    if (!p.picture.empty()) {
      std::string src;
      // Between single quotes, as the export's picture saving reads a picture's address.
      for (const char c : p.picture)
        src += c == '"' ? std::string("%22") : c == '\'' ? std::string("%27") : std::string(1, c);
      out += "<img src='" + src + "'><br>";
      continue;
    }
    for (const char c : p.text) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    out += "<br>";
  }
  return out;
}

std::optional<std::string> BlockReason(const Rule& rule, int status, const PageInput& in) {
  for (const int s : rule.site.blockStatus)
    if (s == status) return "status " + std::to_string(status);
  if (rule.site.blockPhrases.empty()) return std::nullopt;
  const Charset cs = PageCharset(rule.site.charset, rule.site.fallbackCharset, in.contentType, in.bytes);
  const std::string text = DecodeToUtf8(in.bytes.substr(0, std::min(in.bytes.size(), kMaxPageBytes)), cs);
  for (const std::string& phrase : rule.site.blockPhrases)
    if (text.find(phrase) != std::string::npos) return Gb("the page holds \u201C" + phrase + "\u201D");
  return std::nullopt;
}

bool PageTrail::Admit(std::string_view address) {
  if (address.empty() || static_cast<int>(seen_.size()) >= cap_) return false;
  return seen_.emplace(address).second;
}

}  // namespace qb::rules
