#include "rules/row_scan.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/gbk.h"
#include "rules/html_text.h"
#include "rules/libxml_quiet.h"
#include "rules/limits.h"

namespace qb::rules {
namespace {

constexpr size_t kMaxScanDepth = 100;   // deeper pages go to the tree
constexpr size_t kMaxNameLength = 64;   // longer element or attribute names too
constexpr int kMaxProbesPerPage = 64;   // pairs of elements not met before, on one page
constexpr size_t kMaxAttributes = 64;   // attributes of one tag

bool IsBlankCh(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == ':' || c == '-' || c == '_' || c == '.'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// libxml2's description of an element (nullptr for one it does not know). Its
// lookup walks the whole table, so each thread keeps the answers it got.
const htmlElemDesc* Describe(const std::string& name) {
  thread_local std::unordered_map<std::string, const htmlElemDesc*> known;
  const auto it = known.find(name);
  if (it != known.end()) return it->second;
  const htmlElemDesc* d = htmlTagLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  if (known.size() >= 4096) known.clear();  // names a page made up: keep the table small
  known.emplace(name, d);
  return d;
}
bool IsVoid(const std::string& name) {
  const htmlElemDesc* d = Describe(name);
  return d && d->empty;
}
bool IsRaw(std::string_view name) { return name == "script" || name == "style"; }

const xmlNode* FirstElement(const xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}
bool Named(const xmlNode* n, const std::string& name) {
  return n && std::strcmp(reinterpret_cast<const char*>(n->name), name.c_str()) == 0;
}

// An answer read from libxml2's parser for a pair of element names: the
// probe page `page` is parsed once per pair (while the page has probes left)
// and `judge` reads the tree's <body>; the answer is kept for every page after.
// 1 yes, 0 no, -1 the scan cannot tell.
int ProbedAnswer(std::map<std::pair<std::string, std::string>, int>& known, std::mutex& mutex,
                 std::pair<std::string, std::string> key, int& probes, const std::string& page,
                 const std::function<int(const xmlNode* body)>& judge) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = known.find(key);
    if (it != known.end()) return it->second;
  }
  if (++probes > kMaxProbesPerPage) return -1;
  QuietLibxml();
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;
  htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), "http://probe.invalid/", "UTF-8", options);
  const xmlNode* html = doc ? xmlDocGetRootElement(doc) : nullptr;
  const xmlNode* bodyNode = html ? FirstElement(html->children) : nullptr;
  const int answer = Named(bodyNode, "body") ? judge(bodyNode) : -1;
  if (doc) xmlFreeDoc(doc);
  std::lock_guard<std::mutex> lock(mutex);
  if (known.size() < 20000) known.emplace(std::move(key), answer);
  return answer;
}

// Whether the start tag of `tag` closes the open element `top` in libxml2's
// parser: 1 it does, 0 it does not, -1 the scan cannot tell. The parser's own
// table decides: a page of the two elements is parsed once per pair and the
// answer kept (also for names the parser does not know: its table of start
// tags holds a few of those too).
int StartCloses(const std::string& tag, const std::string& top, int& probes) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, int> known;
  const bool body = top == "body";
  const std::string page = "<html><body>" + (body ? std::string() : "<" + top + ">") + "<" + tag + ">";
  return ProbedAnswer(known, mutex, {tag, top}, probes, page, [&](const xmlNode* bodyNode) {
    if (FirstElement(bodyNode->next)) return -1;
    const xmlNode* first = FirstElement(bodyNode->children);
    int answer = -1;
    if (body) {
      if (Named(first, tag) && !FirstElement(first->next)) answer = 0;
    } else if (Named(first, top)) {
      const xmlNode* inside = FirstElement(first->children);
      const xmlNode* after = FirstElement(first->next);
      if (Named(inside, tag) && !FirstElement(inside->next) && !after) answer = 0;
      if (!inside && Named(after, tag) && !FirstElement(after->next)) answer = 1;
    }
    return answer;
  });
}

// Whether the end tag of `tag`, met with `above` open right above it, closes
// `above` in libxml2's parser (the parser ranks some end tags above others:
// a misplaced one does not close what ranks higher): 1 it does, 0 it does
// not, -1 the scan cannot tell. Read from the parser as StartCloses does.
int EndCloses(const std::string& tag, const std::string& above, int& probes) {
  // An element the parser does not know ranks as the least, below every end tag.
  if (!Describe(above)) return 1;
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, int> known;
  const std::string page = "<html><body><" + tag + "><" + above + "></" + tag + "><qbmark>";
  return ProbedAnswer(known, mutex, {tag, above}, probes, page, [&](const xmlNode* bodyNode) {
    const xmlNode* outer = FirstElement(bodyNode->children);
    const xmlNode* inner = Named(outer, tag) ? FirstElement(outer->children) : nullptr;
    int answer = -1;
    if (Named(inner, above)) {
      const xmlNode* afterOuter = FirstElement(outer->next);
      const xmlNode* inInner = FirstElement(inner->children);
      if (Named(afterOuter, "qbmark") && !inInner && !FirstElement(inner->next)) answer = 1;
      if (!afterOuter && Named(inInner, "qbmark") && !FirstElement(inner->next)) answer = 0;
    }
    return answer;
  });
}

// What one of the row's selectors takes: the text of the first element it
// finds, or the attribute of the first one that has it.
struct Want {
  const Selector* sel = nullptr;
  bool attr = false;
  std::string name;  // the attribute
};

bool MakeWant(const Selector& sel, const Pick& fallback, Want& want) {
  const Pick& pick = sel.pick.kind == Pick::Kind::Default ? fallback : sel.pick;
  if (pick.kind == Pick::Kind::Html) return false;
  want.sel = &sel;
  want.attr = pick.kind == Pick::Kind::Attr;
  want.name = pick.attr;
  return true;
}

// A selector from the root as bits: alternative a's step j is bit base[a] + j.
struct Chains {
  const std::vector<std::vector<ChainStep>>* chains = nullptr;
  std::vector<int> base;
  uint64_t last = 0;       // the bits of each alternative's last step
  uint64_t lastChild = 0;  // those of them with :last-child, which the element's next sibling undoes
  // `lastChildAtEnd`: :last-child may stand in the last step (the scan then
  // waits for the element's parent to end before it counts a match).
  bool Make(const Selector& sel, bool lastChildAtEnd = false) {
    if (sel.kind != SelectorKind::Css || sel.chains.empty()) return false;
    chains = &sel.chains;
    int bit = 0;
    for (const auto& alt : sel.chains) {
      if (alt.empty()) return false;
      base.push_back(bit);
      bit += static_cast<int>(alt.size());
      if (bit > 64) return false;
      last |= uint64_t{1} << (bit - 1);
      for (size_t j = 0; j < alt.size(); ++j)
        for (const ChildTest& t : alt[j].position)
          if (t.kind == ChildTest::Kind::Last) {
            if (!lastChildAtEnd || j + 1 != alt.size()) return false;
            lastChild |= uint64_t{1} << (bit - 1);
          }
    }
    return true;
  }
};

bool ScannableRowSelector(const Selector& sel) {
  return sel.kind == SelectorKind::Css && !sel.simple.empty() && sel.pick.kind != Pick::Kind::Html;
}

const Pick kTextPick{Pick::Kind::Text, ""};
const Pick kHrefPick{Pick::Kind::Attr, "href"};

// An element name with what libxml2 and the text walks make of it.
struct Tag {
  std::string name;
  uint8_t kind = kOther;
  bool isVoid = false;
  bool raw = false;
  char document = 0;  // 'h' html, 'd' head, 'b' body: the document's own elements
  bool kept = false;  // one of the thread's names (KnownTags), kept for every scan after
};

std::unique_ptr<Tag> MakeTag(const std::string& name) {
  auto t = std::make_unique<Tag>();
  t->name = name;
  t->kind = ElementKindOf(name);
  t->isVoid = IsVoid(name);
  t->raw = IsRaw(name);
  t->document = name == "html" ? 'h' : name == "head" ? 'd' : name == "body" ? 'b' : 0;
  return t;
}

// The element names this thread's scans met, up to kMaxKeptTags of them:
// pages of one site use the same few, so each page need not describe them
// again. A name beyond the cap is described for its scan alone.
constexpr size_t kMaxKeptTags = 2048;
std::unordered_map<std::string, std::unique_ptr<Tag>>& KnownTags() {
  thread_local std::unordered_map<std::string, std::unique_ptr<Tag>> known;
  return known;
}

// What StartCloses and EndCloses told this thread for pairs of kept names
// (only their yes and no: "cannot tell" may come from one page's cap on probes).
struct PairKey {
  const Tag* a;
  const Tag* b;
  bool start;
  bool operator==(const PairKey&) const = default;
};
struct PairKeyHash {
  size_t operator()(const PairKey& k) const {
    return std::hash<const void*>{}(k.a) * 31 + std::hash<const void*>{}(k.b) * 2 + (k.start ? 1 : 0);
  }
};
constexpr size_t kMaxKeptPairs = 16384;
std::unordered_map<PairKey, int, PairKeyHash>& KnownPairs() {
  thread_local std::unordered_map<PairKey, int, PairKeyHash> known;
  return known;
}

class Scanner {
 public:
  Scanner(const ContentsStage& stage, std::string_view s) : stage_(stage), s_(s) {}
  // A chapter page: the content's paragraphs (links made absolute by `page`), the title and the next-page links.
  Scanner(const Rule& rule, Page* page, std::string_view s) : stage_(rule.contents), s_(s), chapter_(&rule), page_(page) {}

  bool PrepareChapter() {
    const ChapterStage& c = chapter_->chapter;
    if (!list_.Make(c.content)) return false;
    if (c.content.pick.kind == Pick::Kind::Text || c.content.pick.kind == Pick::Kind::Attr) return false;
    if (!c.title.empty() && (!title_.Make(c.title) || c.title.pick.kind == Pick::Kind::Html)) return false;
    if (!c.title.empty()) MakeWant(c.title, kTextPick, titleWant_);
    if (!c.nextPage.empty() && (!next_.Make(c.nextPage, true) || (c.nextPage.pick.kind != Pick::Kind::Default &&
                                                               c.nextPage.pick.kind != Pick::Kind::Attr)))
      return false;
    nextWant_ = c.nextPage.pick.kind == Pick::Kind::Attr ? c.nextPage.pick.attr : "href";
    nextTexts_ = c.nextPageText != nullptr;
    for (const Selector& d : chapter_->cleanContent.drop) {
      if (d.simple.empty()) return false;
      drops_.insert(drops_.end(), d.simple.begin(), d.simple.end());
    }
    return true;
  }

  std::optional<ScannedChapter> RunChapter() {
    if (!Valid()) return std::nullopt;
    if (nextTexts_) chapterOut_.next.reserve(kMaxNextTexts);
    if (!Document()) return std::nullopt;
    DropRejected(chapterOut_.next);
    chapterOut_.baseHref = out_.baseHref;
    return std::move(chapterOut_);
  }

  bool Prepare() {
    if (!list_.Make(stage_.list)) return false;
    if (!stage_.nextPage.empty() && !next_.Make(stage_.nextPage, true)) return false;
    if (!stage_.nextPage.empty() && stage_.nextPage.pick.kind == Pick::Kind::Text) return false;
    if (!ScannableRowSelector(stage_.name) || !ScannableRowSelector(stage_.address)) return false;
    if (!stage_.volume.empty() && !ScannableRowSelector(stage_.volume)) return false;
    MakeWant(stage_.name, kTextPick, wants_[0]);
    MakeWant(stage_.address, kHrefPick, wants_[1]);
    if (!stage_.volume.empty()) MakeWant(stage_.volume, kTextPick, wants_[2]);
    nextWant_ = stage_.nextPage.pick.kind == Pick::Kind::Attr ? stage_.nextPage.pick.attr : "href";
    return true;
  }

  std::optional<ScannedContents> Run() {
    if (!Valid()) return std::nullopt;
    // A row takes some tens of bytes of markup at the least: room for the
    // rows of most pages at once, rather than growing row by row.
    out_.rows.reserve(std::min<size_t>({kMaxItems, 1024, s_.size() / 64 + 1}));
    if (!Document()) return std::nullopt;
    DropRejected(out_.next);
    return std::move(out_);
  }

 private:
  // Short names compared in place, without a call.
  static bool SameBytes(const char* a, const char* b, size_t n) {
    if (n > 8) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  const Tag* Intern(const std::string& name) {
    // A page has a few names, met again and again: first a slot by the name's
    // length and letters at either end, then the recent ones.
    const size_t size = name.size();
    const size_t slot = size == 0 ? 0
                                  : (size * 7 + static_cast<unsigned char>(name[0]) +
                                     static_cast<unsigned char>(name[size - 1]) * 3) % kTagSlots;
    if (const Tag* t = slots_[slot]; t && t->name.size() == size && SameBytes(t->name.data(), name.data(), size))
      return t;
    for (const Tag* t : recent_)
      if (t->name.size() == size && SameBytes(t->name.data(), name.data(), size)) return slots_[slot] = t;
    auto& known = KnownTags();
    const Tag* found = nullptr;
    if (const auto it = known.find(name); it != known.end()) {
      found = it->second.get();
    } else if (known.size() < kMaxKeptTags) {
      auto& t = known[name];
      t = MakeTag(name);
      t->kept = true;
      found = t.get();
    } else {
      auto& t = tags_[name];
      if (!t) t = MakeTag(name);
      found = t.get();
    }
    if (recent_.size() < 24) recent_.push_back(found);
    return slots_[slot] = found;
  }

  struct Open {
    const Tag* tag = nullptr;
    uint64_t listExact = 0, listAnc = 0, nextExact = 0, nextAnc = 0, titleExact = 0, titleAnc = 0;
    uint32_t hidden = 0;  // hidden elements from the root to here, this one included
    uint32_t cut = 0;     // hidden and dropped elements (in a chapter's content) from the root to here
    uint32_t children = 0;  // its element children so far
    uint8_t kind = kOther;
  };
  struct Attr {
    std::string name, value;  // `value` only where references were decoded
    std::string_view raw;  // the value as the page holds it
    bool plain = true;     // `raw` is the value: it holds no character reference
    std::string_view view;  // the value: `raw` or `value`
  };
  struct Capture {
    size_t depth = 0;
    LineCollector lines{nullptr};
    std::string* out = nullptr;
    // A row's name or volume: while its element holds one text and nothing
    // else, the text is kept as it stands (`raw`) and gathered only later
    // (RowValue::Gather).
    RowValue* row = nullptr;
    bool deferred = false;
    bool hasRaw = false;
    std::string_view raw;
  };
  // A capture's text kept as it stood goes to its lines now: something else
  // came into its element.
  void Materialize(Capture& c) {
    if (!c.deferred) return;
    c.deferred = false;
    if (!c.hasRaw) return;
    gather_.assign(c.raw);
    c.lines.Text(gather_.c_str());
  }
  void MaterializeAll() {
    for (Capture& c : captures_) Materialize(c);
  }
  enum class Phase { Start, Html, Head, AfterHead, Body, AfterBody };

  // Bytes the parser drops or changes (control characters, U+FFFE, U+FFFF)
  // are left to the tree.
  bool Valid() const {
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    const size_t n = s_.size();
    const auto bad = [&](size_t i) {
      const unsigned char c = p[i];
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
      return c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF);
    };
    size_t i = 0;
    // Eight bytes at a time: only a block holding a byte below 0x20 or a byte
    // 0xEF (the lead byte of U+FFFE and U+FFFF) is looked at byte by byte, so
    // line breaks and full-width punctuation do not slow the rest.
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      const uint64_t low = (x - kOnes * 0x20) & ~x & kHigh;
      const uint64_t y = x ^ (kOnes * 0xEF);
      const uint64_t ef = (y - kOnes) & ~y & kHigh;
      if (low | ef)
        for (size_t k = i; k < i + 8; ++k)
          if (bad(k)) return false;
    }
    for (; i < n; ++i)
      if (bad(i)) return false;
    return true;
  }

  bool Document() {
    const size_t n = s_.size();
    while (i_ < n) {
      const char c = s_[i_];
      if (c == '<') {
        if (!Markup()) return false;
        continue;
      }
      if (!Text()) return false;
    }
    if (phase_ == Phase::Start) return false;
    while (!stack_.empty()) Pop();
    return true;
  }

  bool Markup() {
    const size_t n = s_.size();
    if (i_ + 1 >= n) return false;
    const char c = s_[i_ + 1];
    if (c == '!') {
      if (s_.compare(i_, 4, "<!--") == 0) return Comment();
      if (phase_ == Phase::Start && !doctype_ && i_ + 9 <= n) {
        std::string word;
        for (size_t k = 2; k < 9; ++k) word += static_cast<char>(Lower(s_[i_ + k]) - 'a' + 'A');
        if (word == "DOCTYPE") return Doctype();
      }
      return false;
    }
    if (c == '/') return EndTag();
    if (IsLetter(static_cast<unsigned char>(c))) return StartTag();
    return false;
  }

  bool Comment() {
    MaterializeAll();  // the texts on either side are two
    // "<!-->" and "<!--->" end abruptly, and "--!>" ends a comment too: left to the tree.
    const size_t body = i_ + 4;
    if (body < s_.size() && s_[body] == '>') return false;
    if (s_.compare(body, 2, "->") == 0) return false;
    const size_t end = s_.find("-->", body);
    if (end == std::string_view::npos) return false;
    if (s_.substr(body, end - body).find("--!>") != std::string_view::npos) return false;
    i_ = end + 3;
    return true;
  }

  bool Doctype() {
    char quote = 0;
    for (size_t k = i_ + 9; k < s_.size(); ++k) {
      const char c = s_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return false;
      } else if (c == '>') {
        doctype_ = true;
        i_ = k + 1;
        return true;
      }
    }
    return false;
  }

  // The text up to the next markup, its references decoded as the parser
  // decodes them; false where the parser might read it otherwise.
  bool Decode(std::string_view raw, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < raw.size()) {
      const size_t amp = raw.find('&', i);
      if (amp == std::string_view::npos) {
        out.append(raw.substr(i));
        break;
      }
      out.append(raw.substr(i, amp - i));
      i = amp + 1;
      if (i >= raw.size()) {
        out += '&';
        break;
      }
      const auto c = static_cast<unsigned char>(raw[i]);
      if (c == '#') {
        size_t k = i + 1;
        const bool hex = k < raw.size() && (raw[k] == 'x' || raw[k] == 'X');
        if (hex) ++k;
        unsigned long value = 0;
        const size_t digits = k;
        while (k < raw.size() && k - digits < 8) {
          const char d = raw[k];
          if (IsDigit(static_cast<unsigned char>(d))) value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d - '0');
          else if (hex && Lower(d) >= 'a' && Lower(d) <= 'f') value = value * 16 + static_cast<unsigned long>(Lower(d) - 'a' + 10);
          else break;
          ++k;
        }
        if (k == digits || k >= raw.size() || raw[k] != ';') return false;
        const bool isChar = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                            (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
        if (!isChar) return false;
        AppendUtf8(out, static_cast<char32_t>(value));
        i = k + 1;
        continue;
      }
      if (c >= 0x80) return false;
      if (!IsLetter(c) && c != '_' && c != ':') {
        out += '&';
        continue;
      }
      size_t k = i;
      while (k < raw.size() && IsNameChar(static_cast<unsigned char>(raw[k]))) ++k;
      if (k < raw.size() && static_cast<unsigned char>(raw[k]) >= 0x80) return false;
      const std::string name(raw.substr(i, k - i));
      const htmlEntityDesc* e =
          k < raw.size() && raw[k] == ';' ? htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str())) : nullptr;
      if (e && e->value > 0) {
        AppendUtf8(out, static_cast<char32_t>(e->value));
        i = k + 1;
      } else {
        out += '&';
        out += name;
        i = k;
      }
    }
    return true;
  }

  static bool AllBlank(std::string_view s) {
    for (const char c : s)
      if (!IsBlankCh(static_cast<unsigned char>(c))) return false;
    return true;
  }

  bool Text() {
    size_t end = s_.find('<', i_);
    if (end == std::string_view::npos) end = s_.size();
    const std::string_view raw = s_.substr(i_, end - i_);
    i_ = end;
    // Text outside the body's elements (or the head's) the parser would wrap in a paragraph of its own.
    const bool loose = phase_ != Phase::Body && !(phase_ == Phase::Head && stack_.size() > 2);
    if (loose) return AllBlank(raw);
    // References in the body change no element; only the text gathered needs them decoded.
    if (captures_.empty() && contentDepth_ == kNone) return true;
    // A row's text without references, alone in its element so far: kept as it stands.
    if (contentDepth_ == kNone && raw.find('&') == std::string_view::npos) {
      bool keep = true;
      for (const Capture& c : captures_) keep = keep && c.deferred && !c.hasRaw;
      if (keep) {
        for (Capture& c : captures_) {
          c.raw = raw;
          c.hasRaw = true;
        }
        return true;
      }
    }
    MaterializeAll();
    if (!Decode(raw, text_)) return false;
    if (contentDepth_ != kNone && stack_.back().cut == stack_[contentDepth_].cut) content_.Text(text_.c_str());
    const uint32_t hidden = stack_.back().hidden;
    for (Capture& c : captures_)
      if (hidden == stack_[c.depth].hidden) c.lines.Text(text_.c_str());
    return true;
  }

  // "</name>" with blanks before ">" at most.
  bool ReadEndTag(size_t at, std::string& name, size_t& after) const {
    size_t k = at + 2;
    if (k >= s_.size() || !IsLetter(static_cast<unsigned char>(s_[k]))) return false;
    k = ReadName(k, name);
    if (name.size() > kMaxNameLength) return false;
    while (k < s_.size() && IsBlankCh(static_cast<unsigned char>(s_[k]))) ++k;
    if (k >= s_.size() || s_[k] != '>') return false;
    after = k + 1;
    return true;
  }

  bool EndTag() {
    std::string name;
    size_t after = 0;
    if (!ReadEndTag(i_, name, after)) return false;
    i_ = after;
    const Tag* tag = Intern(name);
    if (tag->isVoid) return false;
    const char doc = tag->document;
    switch (phase_) {
      case Phase::Start:
      case Phase::Html:
      case Phase::AfterHead: return false;
      case Phase::AfterBody: return doc == 'h' || doc == 'b';
      case Phase::Head:
        if (doc == 'h' || doc == 'b') return false;
        if (doc == 'd') {
          if (!CloseDownTo(1)) return false;
          phase_ = Phase::AfterHead;
          return true;
        }
        break;
      case Phase::Body:
        if (doc == 'h' || doc == 'b') {
          while (!stack_.empty()) Pop();
          phase_ = Phase::AfterBody;
          return true;
        }
        if (doc == 'd') return false;
        break;
    }
    // The phase's own element (head or body) and those around it stay open.
    for (size_t k = stack_.size(); k-- > 2;) {
      if (stack_[k].tag != tag) continue;
      return CloseDownTo(k);
    }
    // An end tag of no open element: the parser passes over it.
    return stack_[0].tag != tag && stack_[1].tag != tag;
  }

  // The end tag of the element at `depth`: closes it and every one above it,
  // or, where one above ranks higher, passes over them all as the parser does.
  bool CloseDownTo(size_t depth) {
    bool closes = true;
    for (size_t k = depth + 1; k < stack_.size(); ++k) {
      const int c = Closes(false, stack_[depth].tag, stack_[k].tag);
      if (c < 0) return false;
      if (c == 0) closes = false;
    }
    if (closes)
      while (stack_.size() > depth) Pop();
    return true;
  }

  // The attribute's value; null where the tag has none of that name.
  const std::string_view* AttrValue(std::string_view name) const {
    const Attr* a = AttrOf(name);
    return a ? &a->view : nullptr;
  }
  const Attr* AttrOf(std::string_view name) const {
    for (size_t k = 0; k < attrCount_; ++k)
      if (attrs_[k].name == name) return &attrs_[k];
    return nullptr;
  }

  // An element's or attribute's name from `k`, in lower case; the offset after it.
  size_t ReadName(size_t k, std::string& name) const {
    // 1: a name's character, 2: an upper-case letter, 0: neither.
    static const auto kName = [] {
      std::array<uint8_t, 256> t{};
      for (int c = 0; c < 256; ++c)
        if (IsNameChar(static_cast<unsigned char>(c))) t[c] = c >= 'A' && c <= 'Z' ? 2 : 1;
      return t;
    }();
    const size_t start = k;
    const size_t n = s_.size();
    uint8_t seen = 0;
    while (k < n) {
      const uint8_t cls = kName[static_cast<unsigned char>(s_[k])];
      if (cls == 0) break;
      seen |= cls;
      ++k;
    }
    const bool upper = (seen & 2) != 0;
    name.assign(s_.data() + start, k - start);
    if (upper)
      for (char& c : name) c = Lower(c);
    return k;
  }

  // StartCloses and EndCloses for the pairs of this page, asked again and again.
  int Closes(bool start, const Tag* a, const Tag* b) {
    // A slot by the two names first: every start tag asks about the elements it may close.
    const size_t slot = ((reinterpret_cast<uintptr_t>(a) >> 4) * 31 + (reinterpret_cast<uintptr_t>(b) >> 4) * 2 +
                         (start ? 1 : 0)) % kPairSlots;
    if (const Pair& p = pairSlots_[slot]; p.a == a && p.b == b && p.start == start) return p.answer;
    for (const Pair& p : pairs_)
      if (p.start == start && p.a == a && p.b == b) return pairSlots_[slot] = p, p.answer;
    const bool keep = a->kept && b->kept;
    auto& known = KnownPairs();
    int answer = -1;
    if (const auto it = keep ? known.find({a, b, start}) : known.end(); it != known.end()) {
      answer = it->second;
    } else {
      answer = start ? StartCloses(a->name, b->name, probes_) : EndCloses(a->name, b->name, probes_);
      if (keep && answer >= 0 && known.size() < kMaxKeptPairs) known.emplace(PairKey{a, b, start}, answer);
    }
    if (pairs_.size() < 256) pairs_.push_back({start, a, b, answer});
    pairSlots_[slot] = {start, a, b, answer};
    return answer;
  }

  bool ReadStartTag() {
    size_t k = i_ + 1;
    k = ReadName(k, tag_);
    if (tag_.size() > kMaxNameLength) return false;
    attrCount_ = 0;
    ids_.clear();
    while (true) {
      while (k < s_.size() && IsBlankCh(static_cast<unsigned char>(s_[k]))) ++k;
      if (k >= s_.size()) return false;
      const char c = s_[k];
      if (c == '>') {
        selfClosed_ = false;
        ++k;
        break;
      }
      if (c == '/' && k + 1 < s_.size() && s_[k + 1] == '>') {
        selfClosed_ = true;
        k += 2;
        break;
      }
      if (!IsLetter(static_cast<unsigned char>(c))) return false;
      if (attrCount_ >= kMaxAttributes) return false;  // each is looked for among those before it
      // Room for all at once: an attribute's `view` may point into its own `value`, which must not move.
      if (attrs_.capacity() < kMaxAttributes) attrs_.reserve(kMaxAttributes);
      if (attrCount_ == attrs_.size()) attrs_.emplace_back();
      Attr& a = attrs_[attrCount_];
      k = ReadName(k, a.name);
      a.value.clear();
      a.raw = {};
      a.view = {};
      a.plain = true;
      if (a.name.size() > kMaxNameLength) return false;
      while (k < s_.size() && IsBlankCh(static_cast<unsigned char>(s_[k]))) ++k;
      bool valued = false;
      if (k < s_.size() && s_[k] == '=') {
        ++k;
        while (k < s_.size() && IsBlankCh(static_cast<unsigned char>(s_[k]))) ++k;
        if (k >= s_.size()) return false;
        std::string_view raw;
        // One pass over the value: where it ends, and whether it holds a reference or a carriage return.
        bool amp = false, cr = false;
        if (s_[k] == '"' || s_[k] == '\'') {
          const char quote = s_[k];
          size_t close = k + 1;
          for (; close < s_.size(); ++close) {
            const char ch = s_[close];
            if (ch == quote) break;
            amp = amp || ch == '&';
            cr = cr || ch == '\r';
          }
          if (close >= s_.size()) return false;
          raw = s_.substr(k + 1, close - k - 1);
          k = close + 1;
        } else {
          const size_t start = k;
          for (; k < s_.size(); ++k) {
            const char ch = s_[k];
            if (IsBlankCh(static_cast<unsigned char>(ch)) || ch == '>') break;
            amp = amp || ch == '&';
          }
          raw = s_.substr(start, k - start);
          if (raw.empty()) return false;
        }
        if (cr) return false;
        a.raw = raw;
        a.plain = !amp;
        if (!a.plain && !Decode(raw, a.value)) return false;
        a.view = a.plain ? raw : std::string_view(a.value);
        valued = true;
      } else if (htmlIsBooleanAttr(reinterpret_cast<const xmlChar*>(a.name.c_str()))) {
        return false;  // the parser gives it its name as its value
      }
      // A repeated attribute: the parser keeps the first.
      if (AttrValue(a.name)) continue;
      ++attrCount_;
      // The parser files ids (and the names of <a>) as the document's ids, the first element of each.
      if (valued && !a.view.empty() && (a.name == "id" || (a.name == "name" && tag_ == "a")) &&
          registered_.emplace(a.view).second)
        ids_.emplace_back(a.view);
    }
    i_ = k;
    return true;
  }

  bool StartTag() {
    if (!ReadStartTag()) return false;
    cur_ = Intern(tag_);
    const char doc = cur_->document;
    const bool special = doc != 0;
    switch (phase_) {
      case Phase::Start:
        if (doc != 'h') return false;
        phase_ = Phase::Html;
        return Push();
      case Phase::Html:
        if (doc == 'd') phase_ = Phase::Head;
        else if (doc == 'b') EnterBody();
        else return false;
        return Push();
      case Phase::AfterHead:
        if (doc != 'b') return false;
        EnterBody();
        return Push();
      case Phase::AfterBody: return false;
      case Phase::Head:
      case Phase::Body: break;
    }
    if (special) return false;
    // The open elements this start tag closes.
    while (stack_.size() > 2) {
      const int closes = Closes(true, cur_, stack_.back().tag);
      if (closes < 0) return false;
      if (closes == 0) break;
      Pop();
    }
    if (phase_ == Phase::Body && stack_.size() == 2 && Closes(true, cur_, stack_[1].tag) != 0) return false;
    if (phase_ == Phase::Head && stack_.size() == 2) {
      static const char* const kHeadElements[] = {"title", "meta", "link", "script", "style", "base"};
      bool allowed = false;
      for (const char* h : kHeadElements) allowed = allowed || tag_ == h;
      if (!allowed) return false;
      if (tag_ == "base" && !out_.baseHref)
        if (const std::string_view* href = AttrValue("href")) out_.baseHref = std::string(*href);
    }
    if (!Push()) return false;
    if (selfClosed_ || cur_->isVoid) {
      Pop();
      return true;
    }
    if (cur_->raw) return RawText();
    return true;
  }

  // A script's or a style's content, to its end tag.
  bool RawText() {
    const std::string name = stack_.back().tag->name;
    size_t k = i_;
    while (true) {
      k = s_.find("</", k);
      if (k == std::string_view::npos) return false;
      bool same = k + 2 + name.size() <= s_.size();
      for (size_t j = 0; same && j < name.size(); ++j) same = Lower(s_[k + 2 + j]) == name[j];
      if (same) break;
      k += 2;
    }
    std::string end;
    size_t after = 0;
    if (!ReadEndTag(k, end, after) || end != name) return false;
    i_ = after;
    Pop();
    return true;
  }

  bool Matches(const SimpleCompound& c) const {
    return MatchesCompound(tag_, c, [&](const std::string& n) { return AttrValue(n); }, IsXPathBlank);
  }
  bool MatchesAny(const Selector& sel) const {
    for (const SimpleCompound& c : sel.simple)
      if (Matches(c)) return true;
    return false;
  }
  bool OwnsId(const std::string& id) const {
    for (const std::string& mine : ids_)
      if (mine == id) return true;
    return false;
  }

  // The chain bits the new element meets, below `parent`.
  // Whether the element, `index` elements after the first of its siblings,
  // stands where a step's pseudo-classes say (:last-child is waited for).
  static bool AtPosition(const ChainStep& st, uint32_t index) {
    for (const ChildTest& t : st.position) {
      switch (t.kind) {
        case ChildTest::Kind::Nth:
          if (static_cast<long>(index) != t.n - 1) return false;
          break;
        case ChildTest::Kind::Odd:
          if (index % 2 != 0) return false;
          break;
        case ChildTest::Kind::Even:
          if (index % 2 != 1) return false;
          break;
        case ChildTest::Kind::Last: break;
      }
    }
    return true;
  }

  uint64_t ChainBits(const Chains& ch, uint64_t pExact, uint64_t pAnc) const {
    uint64_t exact = 0;
    for (size_t a = 0; a < ch.chains->size(); ++a) {
      const auto& alt = (*ch.chains)[a];
      for (size_t j = 0; j < alt.size(); ++j) {
        const int bit = ch.base[a] + static_cast<int>(j);
        const ChainStep& st = alt[j];
        if (j > 0) {
          const uint64_t before = uint64_t{1} << (bit - 1);
          if (!((st.child ? pExact : pAnc) & before)) continue;
        } else if (!st.id.empty() && !OwnsId(st.id)) {
          continue;
        }
        if (!st.position.empty() && !AtPosition(st, index_)) continue;
        if (Matches(st.compound)) exact |= uint64_t{1} << bit;
      }
    }
    return exact;
  }

  bool Push() {
    if (stack_.size() >= kMaxScanDepth) return false;
    MaterializeAll();  // an element inside a text being gathered
    Open o;
    o.tag = cur_;
    o.kind = cur_->kind;
    const Open* parent = stack_.empty() ? nullptr : &stack_.back();
    o.hidden = (parent ? parent->hidden : 0) + (o.kind == kHidden ? 1 : 0);
    // Its place among its siblings; a sibling before it that waited to be the last child is not.
    index_ = parent ? stack_.back().children++ : 0;
    for (size_t k = waiting_.size(); k-- > 0;)
      if (waiting_[k].parentDepth + 1 == stack_.size()) {
        rejected_[waiting_[k].link] = true;
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(k));
      }
    o.listExact = ChainBits(list_, parent ? parent->listExact : 0, parent ? parent->listAnc : 0);
    o.listAnc = (parent ? parent->listAnc : 0) | o.listExact;
    if (next_.chains) {
      o.nextExact = ChainBits(next_, parent ? parent->nextExact : 0, parent ? parent->nextAnc : 0);
      o.nextAnc = (parent ? parent->nextAnc : 0) | o.nextExact;
    }
    if (title_.chains) {
      o.titleExact = ChainBits(title_, parent ? parent->titleExact : 0, parent ? parent->titleAnc : 0);
      o.titleAnc = (parent ? parent->titleAnc : 0) | o.titleExact;
    }
    const size_t depth = stack_.size();
    if (chapter_) return PushInChapter(std::move(o), parent, depth);
    // Breaks in the texts being gathered: a block or a break not inside a hidden element below the text's element.
    if (o.kind == kBlock || o.kind == kBreak)
      for (Capture& c : captures_)
        if (parent->hidden == stack_[c.depth].hidden) c.lines.Break();
    const bool row = (o.listExact & list_.last) != 0;
    const bool link = (o.nextExact & next_.last) != 0;
    if ((row || link) && cur_->raw) return false;
    if (link && out_.next.size() < kMaxItems) {
      const std::string_view* v = AttrValue(nextWant_);
      out_.next.emplace_back(v ? *v : std::string_view());
      Wait(o, out_.next.size() - 1);
    }
    stack_.push_back(std::move(o));
    if (row && rowDepth_ == kNone && out_.rows.size() < kMaxItems) {
      rowDepth_ = depth;
      out_.rows.emplace_back();
      found_[0] = found_[1] = found_[2] = false;
    } else if (row && rowDepth_ != kNone) {
      return false;  // a row in a row
    }
    if (rowDepth_ != kNone) {
      ScannedRow& r = out_.rows.back();
      RowValue* fields[3] = {&r.name, &r.address, &r.volumeText};
      for (int w = 0; w < 3; ++w) {
        const Want& want = wants_[w];
        if (!want.sel || found_[w] || !MatchesAny(*want.sel)) continue;
        if (want.attr) {
          const Attr* a = AttrOf(want.name);
          if (!a) continue;
          if (a->plain) {
            fields[w]->kind = RowValue::Kind::Verbatim;
            fields[w]->inPage = a->raw;
          } else {
            fields[w]->text = a->view;
          }
        } else {
          if (cur_->raw) return false;
          Capture c;
          c.depth = depth;
          c.out = &fields[w]->text;
          c.row = fields[w];
          c.deferred = true;
          captures_.push_back(std::move(c));
        }
        found_[w] = true;
        if (w == 2) r.volume = true;
      }
    }
    return true;
  }

  // A next-page link that matched only as a last child waits for its parent
  // to end; a sibling after it rejects it.
  void Wait(const Open& o, size_t link) {
    if (rejected_.size() <= link) rejected_.resize(link + 1, false);
    if ((o.nextExact & next_.last & ~next_.lastChild) == 0) waiting_.push_back({stack_.size() - 1, link});
  }

  // The next-page links without those a later sibling rejected.
  template <class T>
  void DropRejected(std::vector<T>& links) const {
    size_t kept = 0;
    for (size_t k = 0; k < links.size(); ++k)
      if (k >= rejected_.size() || !rejected_[k]) {
        if (kept != k) links[kept] = std::move(links[k]);
        ++kept;
      }
    links.resize(kept);
  }

  // The head is read: the page's links resolve against its base from here on.
  void EnterBody() {
    phase_ = Phase::Body;
    if (page_) page_->UseBaseHref(out_.baseHref);
  }

  bool Dropped() const {
    for (const SimpleCompound& c : drops_)
      if (MatchesCompound(tag_, c, [&](const std::string& n) { return AttrValue(n); })) return true;
    return false;
  }

  bool PushInChapter(Open o, const Open* parent, size_t depth) {
    if (o.kind == kBlock || o.kind == kBreak)
      for (Capture& c : captures_)
        if (parent->hidden == stack_[c.depth].hidden) c.lines.Break();
    const bool inContent = contentDepth_ != kNone;
    const bool skipped = o.kind == kHidden || (inContent && !drops_.empty() && Dropped());
    o.cut = (parent ? parent->cut : 0) + (skipped ? 1 : 0);
    // The content's walk: breaks, blocks and pictures, outside hidden and dropped elements.
    if (inContent && parent->cut == stack_[contentDepth_].cut && !skipped) {
      if (o.kind == kBreak || o.kind == kBlock) content_.Break();
      if (o.kind == kImage)
        for (const char* attr : {"data-original", "data-src", "src"})
          if (const std::string_view* v = AttrValue(attr)) {
            std::string address = page_->Absolute(*v);
            if (!address.empty()) {
              content_.Picture(std::move(address));
              break;
            }
          }
    }
    const bool content = (o.listExact & list_.last) != 0;
    const bool link = (o.nextExact & next_.last) != 0;
    const bool title = (o.titleExact & title_.last) != 0 && !titleFound_;
    if ((content || link || title) && cur_->raw) return false;
    bool linkKept = false;
    if (link) {
      if (chapterOut_.next.size() >= (nextTexts_ ? kMaxNextTexts : kMaxItems)) {
        if (nextTexts_) return false;
      } else {
        const std::string_view* v = AttrValue(nextWant_);
        chapterOut_.next.push_back({v ? std::string(*v) : std::string(), {}});
        Wait(o, chapterOut_.next.size() - 1);
        linkKept = true;
      }
    }
    stack_.push_back(std::move(o));
    if (content) {
      if (inContent || phase_ != Phase::Body) return false;  // content in content, or in the head
      contentDepth_ = depth;
    }
    if (title) {
      if (titleWant_.attr) {
        if (const std::string_view* v = AttrValue(titleWant_.name)) {
          chapterOut_.title = *v;
          titleFound_ = true;
        }
      } else {
        Capture c;
        c.depth = depth;
        c.out = &chapterOut_.title;
        captures_.push_back(std::move(c));
        titleFound_ = true;
      }
    }
    if (linkKept && nextTexts_) {
      Capture c;
      c.depth = depth;
      c.out = &chapterOut_.next.back().second;
      captures_.push_back(std::move(c));
    }
    return true;
  }

  void Pop() {
    const size_t depth = stack_.size() - 1;
    const Open& o = stack_.back();
    if (contentDepth_ != kNone) {
      // A block ends a line as the walk leaves it, also a dropped one.
      if (depth == contentDepth_) {
        content_.Break();
        contentDepth_ = kNone;
      } else if (o.kind == kBlock && stack_[depth - 1].cut == stack_[contentDepth_].cut) {
        content_.Break();
      }
    }
    for (size_t k = captures_.size(); k-- > 0;) {
      Capture& c = captures_[k];
      if (c.depth == depth) {
        if (c.deferred && c.row) {
          if (c.hasRaw) {
            c.row->kind = RowValue::Kind::Gather;
            c.row->inPage = c.raw;
          }
        } else {
          *c.out = c.lines.Take();
        }
        captures_.erase(captures_.begin() + static_cast<std::ptrdiff_t>(k));
      } else if (o.kind == kBlock && stack_[depth - 1].hidden == stack_[c.depth].hidden) {
        Materialize(c);
        c.lines.Break();
      }
    }
    if (rowDepth_ == depth) rowDepth_ = kNone;
    for (size_t k = waiting_.size(); k-- > 0;)
      if (waiting_[k].parentDepth == depth) waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(k));
    stack_.pop_back();
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  const ContentsStage& stage_;
  std::string_view s_;
  size_t i_ = 0;
  Phase phase_ = Phase::Start;
  bool doctype_ = false;
  Chains list_, next_, title_;
  struct Waiting {
    size_t parentDepth;  // the depth of the link's parent
    size_t link;         // the link's index among the next-page links
  };
  std::vector<Waiting> waiting_;
  std::vector<bool> rejected_;
  uint32_t index_ = 0;  // the place of the element being opened among its siblings
  const Rule* chapter_ = nullptr;
  Page* page_ = nullptr;
  Want titleWant_;
  bool titleFound_ = false;
  bool nextTexts_ = false;
  static constexpr size_t kMaxNextTexts = 64;
  std::vector<SimpleCompound> drops_;
  size_t contentDepth_ = kNone;
  LineCollector content_{&chapterOut_.raw};  // the content's lines, as they end
  ScannedChapter chapterOut_;
  Want wants_[3];  // name, address, volume
  bool found_[3] = {false, false, false};
  std::string nextWant_;
  std::vector<Open> stack_;
  std::vector<Capture> captures_;
  size_t rowDepth_ = kNone;
  std::string tag_;
  std::vector<Attr> attrs_;  // the first attrCount_ are the tag's
  size_t attrCount_ = 0;
  struct Pair {
    bool start = false;
    const Tag* a = nullptr;
    const Tag* b = nullptr;
    int answer = -1;
  };
  static constexpr size_t kPairSlots = 64;
  Pair pairSlots_[kPairSlots] = {};
  std::unordered_map<std::string, std::unique_ptr<Tag>> tags_;
  std::vector<const Tag*> recent_;
  static constexpr size_t kTagSlots = 64;
  const Tag* slots_[kTagSlots] = {};
  const Tag* cur_ = nullptr;  // the start tag's element
  std::vector<Pair> pairs_;
  bool selfClosed_ = false;
  std::unordered_set<std::string> registered_;
  std::vector<std::string> ids_;  // the ids the element being opened filed
  std::string text_;
  std::string gather_;  // a kept text on its way to a capture's lines
  int probes_ = 0;
  ScannedContents out_;
};

}  // namespace

namespace {

// Whether a text gathered as a name (LineCollector) comes out as it is: no
// blank, control or lead byte of something left out but single spaces
// between other bytes.
bool GathersAsItIs(std::string_view text) {
  static const auto kKept = [] {
    std::array<bool, 256> t{};
    for (int b = 0x21; b < 256; ++b) t[b] = b != 0x7F && b != 0xC2 && b != 0xE2 && b != 0xEF;
    return t;
  }();
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return text.empty();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kKept[b]) continue;
    if (b != ' ' || text[i + 1] == ' ') return false;  // a space is never the last byte here
  }
  return true;
}

}  // namespace

std::string_view RowValue::Get(std::string& keep) const {
  switch (kind) {
    case Kind::Text: return text;
    case Kind::Verbatim: return inPage;
    case Kind::Gather: {
      if (GathersAsItIs(inPage)) return inPage;
      LineCollector lines{nullptr};
      const std::string bytes(inPage);
      lines.Text(bytes.c_str());
      keep = lines.Take();
      return keep;
    }
  }
  return text;
}

bool ScansChapter(const Rule& rule) {
  Scanner s(rule, nullptr, {});
  return s.PrepareChapter();
}

std::optional<ScannedChapter> ScanChapter(const Rule& rule, Page& page) {
  const auto text = page.ScanText();
  if (!text) return std::nullopt;
  Scanner s(rule, &page, *text);
  if (!s.PrepareChapter()) return std::nullopt;
  return s.RunChapter();
}

bool ScansContents(const ContentsStage& stage) {
  Scanner s(stage, {});
  return s.Prepare();
}

std::optional<ScannedContents> ScanContents(const ContentsStage& stage, std::string_view utf8) {
  Scanner s(stage, utf8);
  if (!s.Prepare()) return std::nullopt;
  return s.Run();
}

}  // namespace qb::rules
