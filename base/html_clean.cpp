#include "base/html_clean.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qb {
namespace {

// ---------------------------------------------------------------------------
// Tokens, with the byte ranges a browser reads them from.

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - std::min(at, s.size()) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(s[at + i]) != word[i]) return false;
  return true;
}

struct Attribute {
  size_t begin = 0;        // its name's first byte
  size_t end = 0;          // after its value (after the closing quote)
  size_t before = 0;       // where the blanks (or "/") before it begin
  std::string name;        // lower case
  std::string_view value;  // as written, without quotes
};

enum class Kind {
  Text,      // bytes a browser shows as text
  StartTag,  // "<name …>"
  EndTag,    // "</name …>"
  RawText,   // the content of script, style, textarea, … up to its end tag
  Markup,    // comment, declaration, processing instruction, "</>", a tag cut off by the end
};

struct Token {
  Kind kind = Kind::Text;
  size_t begin = 0;
  size_t end = 0;
  std::string name;  // tags: lower case
  std::vector<Attribute> attributes;
  bool bareEnd = true;  // an end tag with nothing but blanks after its name
};

// Elements whose content a browser reads as plain text up to their end tag.
bool IsRawTextElement(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kRaw = {"script",   "style",    "xmp",      "iframe", "noembed",
                                                            "noframes", "noscript", "textarea", "title",  "plaintext"};
  return std::find(kRaw.begin(), kRaw.end(), name) != kRaw.end();
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    size_t i = 0;
    const size_t n = s_.size();
    while (i < n) {
      if (s_[i] != '<') {
        const size_t next = std::min(s_.find('<', i), n);
        tokens.push_back(Token{Kind::Text, i, next, {}, {}, true});
        i = next;
        continue;
      }
      Token t = At(i);
      i = t.end;
      const bool raw = t.kind == Kind::StartTag && IsRawTextElement(t.name);
      std::string name = t.name;
      tokens.push_back(std::move(t));
      if (raw && i < n) {
        const size_t close = name == "plaintext" ? n : RawEnd(i, name);
        if (close > i) tokens.push_back(Token{Kind::RawText, i, close, name, {}, true});
        i = close;
      }
    }
    return tokens;
  }

 private:
  // Where the raw text that began at `from` ends: at "</name" followed by a
  // blank, "/" or ">", or at the end of the text.
  size_t RawEnd(size_t from, const std::string& name) const {
    for (size_t at = s_.find("</", from); at != std::string_view::npos; at = s_.find("</", at + 1)) {
      if (!StartsWithNoCase(s_, at + 2, name)) continue;
      const size_t after = at + 2 + name.size();
      if (after >= s_.size() || IsBlank(s_[after]) || s_[after] == '/' || s_[after] == '>') return at;
    }
    return s_.size();
  }

  // Up to and including the first ">" at or after `from`; the end of the text without one.
  size_t ToGreater(size_t from) const {
    const size_t gt = s_.find('>', from);
    return gt == std::string_view::npos ? s_.size() : gt + 1;
  }

  Token Markup(size_t begin, size_t end) const { return Token{Kind::Markup, begin, end, {}, {}, true}; }

  // The token that begins with the "<" at `i`.
  Token At(size_t i) const {
    const size_t n = s_.size();
    if (i + 1 >= n) return Token{Kind::Text, i, n, {}, {}, true};
    const char c = s_[i + 1];
    if (IsAlpha(c)) return Tag(i, i + 1, Kind::StartTag);
    if (c == '/') {
      if (i + 2 >= n) return Token{Kind::Text, i, n, {}, {}, true};
      if (IsAlpha(s_[i + 2])) return Tag(i, i + 2, Kind::EndTag);
      if (s_[i + 2] == '>') return Markup(i, i + 3);
      return Markup(i, ToGreater(i + 2));  // a bogus comment
    }
    if (c == '!') {
      if (s_.compare(i + 2, 2, "--") == 0) {
        const size_t j = i + 4;
        if (j < n && s_[j] == '>') return Markup(i, j + 1);                          // "<!-->"
        if (j + 1 < n && s_[j] == '-' && s_[j + 1] == '>') return Markup(i, j + 2);  // "<!--->"
        const size_t a = s_.find("-->", j);
        const size_t b = s_.find("--!>", j);
        if (a == std::string_view::npos && b == std::string_view::npos) return Markup(i, n);
        if (b == std::string_view::npos || (a != std::string_view::npos && a < b)) return Markup(i, a + 3);
        return Markup(i, b + 4);
      }
      return Markup(i, ToGreater(i + 2));  // a declaration, CDATA outside foreign content, a bogus comment
    }
    if (c == '?') return Markup(i, ToGreater(i + 2));
    return Token{Kind::Text, i, i + 1, {}, {}, true};  // a "<" that opens nothing
  }

  // A start or end tag whose name begins at `nameAt`. A tag that the text ends
  // inside is no tag for a browser: it comes back as Markup (to be removed).
  Token Tag(size_t begin, size_t nameAt, Kind kind) const {
    const size_t n = s_.size();
    Token t{kind, begin, n, {}, {}, true};
    size_t i = nameAt;
    while (i < n && !IsBlank(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    t.name = LowerAscii(s_.substr(nameAt, i - nameAt));
    size_t itemEnd = i;  // the end of the name or of the last attribute
    const auto cutOff = [&] {
      t.kind = Kind::Markup;
      t.end = n;
      return t;
    };
    for (;;) {
      // Before an attribute's name.
      while (i < n && (IsBlank(s_[i]) || (s_[i] == '/' && i + 1 < n && s_[i + 1] != '>'))) {
        if (kind == Kind::EndTag) t.bareEnd = t.bareEnd && IsBlank(s_[i]);
        ++i;
      }
      if (i >= n) return cutOff();
      if (s_[i] == '/') {  // "/>", or a "/" that the text ends with
        if (i + 1 >= n) return cutOff();
        if (kind == Kind::EndTag) t.bareEnd = false;
        t.end = i + 2;
        return t;
      }
      if (s_[i] == '>') {
        t.end = i + 1;
        return t;
      }
      // An attribute: its name runs to a blank, "/", ">" or "=" (a first "=" belongs to it).
      Attribute a;
      a.before = itemEnd;
      a.begin = i;
      ++i;
      while (i < n && !IsBlank(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
      a.name = LowerAscii(s_.substr(a.begin, i - a.begin));
      size_t j = i;
      while (j < n && IsBlank(s_[j])) ++j;
      if (j < n && s_[j] == '=') {
        ++j;
        while (j < n && IsBlank(s_[j])) ++j;
        if (j >= n) return cutOff();
        if (s_[j] == '"' || s_[j] == '\'') {
          const size_t close = s_.find(s_[j], j + 1);
          if (close == std::string_view::npos) return cutOff();
          a.value = s_.substr(j + 1, close - j - 1);
          i = close + 1;
        } else if (s_[j] != '>') {
          size_t k = j;
          while (k < n && !IsBlank(s_[k]) && s_[k] != '>') ++k;
          a.value = s_.substr(j, k - j);
          i = k;
        } else {
          i = j;  // "name=>": an empty value
        }
      }
      // Without "=", the blanks after the name belong to the next item.
      a.end = i;
      itemEnd = i;
      if (kind == Kind::EndTag) t.bareEnd = false;
      t.attributes.push_back(std::move(a));
    }
  }

  std::string_view s_;
};

// ---------------------------------------------------------------------------
// The allow-list.

enum class Rule {
  Keep,     // the element stays, its attributes checked
  DropAll,  // the element goes with all it holds
  DropTag,  // its tags go, its content stays as text
};

Rule RuleFor(const std::string& name) {
  static const std::map<std::string_view, Rule> kRules = [] {
    std::map<std::string_view, Rule> m;
    for (std::string_view k :
         {"a", "abbr", "acronym", "address", "b", "bdi", "bdo", "big", "blockquote", "br", "caption", "center", "cite",
          "code", "col", "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5",
          "h6", "hr", "i", "img", "ins", "kbd", "li", "nobr", "ol", "p", "pre", "q", "rp", "rt", "ruby", "s", "samp",
          "small", "span", "strike", "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt",
          "u", "ul", "var", "wbr",
          // A page a site sends whole in place of its text: a browser folds these into the page's own.
          "html", "body"})
      m.emplace(k, Rule::Keep);
    // What runs, loads or submits something, and what a browser would never
    // show as the page's text.
    for (std::string_view d :
         {"script",   "style",    "iframe",   "frame",    "frameset", "object", "applet",   "embed",
          "param",    "form",     "input",    "button",   "select",   "option", "optgroup", "textarea",
          "datalist", "keygen",   "output",   "meta",     "base",     "link",   "svg",      "math",
          "noscript", "noembed",  "noframes", "template", "head",     "title",  "audio",    "video",
          "source",   "track",    "canvas",   "xml",      "portal",   "dialog", "isindex",  "bgsound",
          "area",     "basefont", "command",  "image",    "slot",     "layer",  "ilayer"})
      m.emplace(d, Rule::DropAll);
    return m;
  }();
  const auto it = kRules.find(name);
  return it == kRules.end() ? Rule::DropTag : it->second;
}

// Elements without content (and without an end tag).
bool IsVoid(const std::string& name) {
  static constexpr std::array<std::string_view, 22> kVoid = {
      "area", "base",  "basefont", "bgsound", "br",   "col",  "command", "embed",  "frame", "hr",  "image",
      "img",  "input", "isindex",  "keygen",  "link", "meta", "param",   "source", "track", "wbr", "slot"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

bool IsKeptAttribute(std::string_view name) {
  static constexpr std::array<std::string_view, 30> kKept = {
      "align",   "valign",  "color",   "size",   "face",   "width",   "height", "border", "cellpadding", "cellspacing",
      "bgcolor", "colspan", "rowspan", "class",  "id",     "title",   "lang",   "dir",    "nowrap",      "clear",
      "alt",     "name",    "target",  "hspace", "vspace", "noshade", "start",  "type",   "summary",     "span"};
  return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

// A style is kept when it can only set colours, fonts, sizes and the like:
// no address, no expression, no binding, no escape, no comment.
bool IsPlainStyle(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = u >= 0x80 || (u >= '0' && u <= '9') || IsAlpha(c) || c == ' ' || c == '\t' || c == '#' ||
                    c == '%' || c == '.' || c == ',' || c == ':' || c == ';' || c == '(' || c == ')' || c == '-' ||
                    c == '!' || c == '\'' || c == '"' || c == '_' || c == '/';
    if (!ok) return false;
  }
  const std::string lower = LowerAscii(value);
  for (std::string_view bad : {"url", "image", "src(", "expression", "behavior", "binding", "script", "/*", "import"})
    if (lower.find(bad) != std::string::npos) return false;
  return true;
}

bool IsKept(const std::string& element, const Attribute& a) {
  // What these carry would go onto the composed page's own html and body.
  if (element == "html" || element == "body") return false;
  if (a.name == "href") return element == "a" && IsPlainAddress(a.value);
  if (a.name == "src") return element == "img" && IsPlainAddress(a.value);
  if (a.name == "style") return IsPlainStyle(a.value);
  return IsKeptAttribute(a.name);
}

using Range = std::pair<size_t, size_t>;

// The ranges to remove from `s` in one pass, in order, not overlapping.
std::vector<Range> RangesToRemove(std::string_view s) {
  const std::vector<Token> tokens = Tokenizer(s).Run();
  // The end tag that closes each dropped element's start tag (nesting counted).
  std::vector<size_t> closer(tokens.size(), SIZE_MAX);
  {
    std::map<std::string, std::vector<size_t>> open;
    for (size_t k = 0; k < tokens.size(); ++k) {
      const Token& t = tokens[k];
      if (t.kind != Kind::StartTag && t.kind != Kind::EndTag) continue;
      if (RuleFor(t.name) != Rule::DropAll || IsVoid(t.name)) continue;
      auto& stack = open[t.name];
      if (t.kind == Kind::StartTag) {
        stack.push_back(k);
      } else if (!stack.empty()) {
        closer[stack.back()] = k;
        stack.pop_back();
      }
    }
  }
  std::vector<Range> out;
  const auto remove = [&](size_t b, size_t e) {
    if (b >= e) return;
    if (!out.empty() && out.back().second >= b) {
      out.back().second = std::max(out.back().second, e);
    } else {
      out.emplace_back(b, e);
    }
  };
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    switch (t.kind) {
      case Kind::Text:
        break;
      case Kind::Markup:
        remove(t.begin, t.end);
        break;
      case Kind::RawText:
        // Raw text of an element whose tags go: the next pass reads it as markup.
        if (RuleFor(t.name) == Rule::DropAll) remove(t.begin, t.end);
        break;
      case Kind::EndTag:
        if (RuleFor(t.name) != Rule::Keep || !t.bareEnd) remove(t.begin, t.end);
        break;
      case Kind::StartTag: {
        const Rule rule = RuleFor(t.name);
        if (rule == Rule::DropTag) {
          remove(t.begin, t.end);
        } else if (rule == Rule::DropAll) {
          if (closer[k] != SIZE_MAX) {
            remove(t.begin, tokens[closer[k]].end);
            k = closer[k];
          } else if (IsRawTextElement(t.name)) {
            remove(t.begin, s.size());  // a browser reads all that follows as its content
            k = tokens.size();
          } else {
            remove(t.begin, t.end);
          }
        } else {
          for (const Attribute& a : t.attributes) {
            if (IsKept(t.name, a)) continue;
            // The blanks before it go too, unless the next item follows without any.
            const char after = a.end < s.size() ? s[a.end] : '>';
            const bool separated = IsBlank(after) || after == '/' || after == '>';
            remove(separated ? a.before : a.begin, a.end);
          }
        }
        break;
      }
    }
  }
  return out;
}

std::string Without(std::string_view s, const std::vector<Range>& ranges) {
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (const auto& [b, e] : ranges) {
    out.append(s.substr(at, b - at));
    at = e;
  }
  out.append(s.substr(at));
  return out;
}

// The text alone, with every "<" written as "&lt;": the last resort for a
// text that the two parsers read differently.
std::string TextOnly(std::string_view s) {
  std::string out;
  for (const Token& t : Tokenizer(s).Run()) {
    if (t.kind != Kind::Text) continue;
    for (const char c : s.substr(t.begin, t.end - t.begin)) {
      if (c == '<') {
        out += "&lt;";
      } else {
        out += c;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The second opinion: libxml2's HTML parser reads the result and must find
// only what the allow-list keeps.

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool TreeIsClean(const xmlNode* node) {
  for (const xmlNode* n = node; n; n = n->next) {
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_DTD_NODE:  // the document type the parser adds of its own
        break;
      case XML_ELEMENT_NODE: {
        const std::string name = LowerAscii(reinterpret_cast<const char*>(n->name));
        if (RuleFor(name) != Rule::Keep) return false;
        for (const xmlAttr* a = n->properties; a; a = a->next) {
          xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
          Attribute attr;
          attr.name = LowerAscii(reinterpret_cast<const char*>(a->name));
          const std::string v = value ? reinterpret_cast<const char*>(value) : "";
          xmlFree(value);
          attr.value = v;
          if (!IsKept(name, attr)) return false;
        }
        if (!TreeIsClean(n->children)) return false;
        break;
      }
      default:
        return false;  // comments, processing instructions, declarations, CDATA
    }
  }
  return true;
}

bool LibxmlAgrees(std::string_view html) {
  if (html.empty()) return true;
  // ISO-8859-1, byte for code point: the GBK bytes pass as they are.
  const int options =
      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED | HTML_PARSE_IGNORE_ENC;
  if (html.size() > static_cast<size_t>(INT_MAX)) return false;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "ISO-8859-1", options));
  if (!doc) return true;  // nothing the parser could read: no element either
  return TreeIsClean(doc->children);
}

}  // namespace

bool IsPlainAddress(std::string_view value) {
  std::string v;
  v.reserve(value.size());
  for (const char c : value)
    if (c != '\t' && c != '\n' && c != '\r') v += c;
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!v.empty() && blank(v.front())) v.erase(v.begin());
  while (!v.empty() && blank(v.back())) v.pop_back();
  if (StartsWithNoCase(v, 0, "http:") || StartsWithNoCase(v, 0, "https:")) return true;
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (v.size() >= 2 && slash(v[0]) && slash(v[1])) return false;
  const std::string_view head = std::string_view(v).substr(0, v.find_first_of("/?#"));
  return head.find(':') == std::string_view::npos && head.find('&') == std::string_view::npos;
}

std::string CleanHtml(std::string_view html) {
  // Without a "<" there is neither a tag nor a comment: nothing to read twice.
  // Nor is there where every "<" opens a plain <br> (a rule site's chapter
  // text, paragraphs ended by <br>): br is kept, and both parsers read text
  // and breaks alike.
  bool onlyBreaks = true;
  for (size_t at = html.find('<'); onlyBreaks && at != std::string_view::npos; at = html.find('<', at + 1))
    onlyBreaks = html.compare(at, 4, "<br>") == 0;
  if (onlyBreaks) return std::string(html);
  std::string text(html);
  // Each pass removes at least one byte or ends; what a pass uncovers (the
  // content of a raw-text element whose tags went, two halves that a removal
  // joined) is read by the next one.
  constexpr int kPasses = 16;
  bool settled = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    const std::vector<Range> ranges = RangesToRemove(text);
    if (ranges.empty()) {
      settled = true;
      break;
    }
    text = Without(text, ranges);
  }
  if (!settled || !LibxmlAgrees(text)) return TextOnly(text);
  return text;
}

std::string_view HtmlBody(std::string_view page) {
  const std::vector<Token> tokens = Tokenizer(page).Run();
  const auto isTag = [](const Token& t, Kind kind, std::string_view name) { return t.kind == kind && t.name == name; };
  bool documentTags = false;
  size_t bodyStart = SIZE_MAX, headEnd = SIZE_MAX, htmlStart = SIZE_MAX;
  for (const Token& t : tokens) {
    if (t.kind != Kind::StartTag && t.kind != Kind::EndTag) continue;
    if (t.name == "html" || t.name == "head" || t.name == "body") documentTags = true;
    if (bodyStart == SIZE_MAX && isTag(t, Kind::StartTag, "body")) bodyStart = t.end;
    if (headEnd == SIZE_MAX && isTag(t, Kind::EndTag, "head")) headEnd = t.end;
    if (htmlStart == SIZE_MAX && isTag(t, Kind::StartTag, "html")) htmlStart = t.end;
  }
  if (!documentTags) return page;
  size_t start = bodyStart != SIZE_MAX ? bodyStart : headEnd != SIZE_MAX ? headEnd : htmlStart;
  if (start == SIZE_MAX) start = 0;
  size_t end = page.size();
  for (const Token& t : tokens) {
    if (t.begin < start) continue;
    if (isTag(t, Kind::EndTag, "body") || isTag(t, Kind::EndTag, "html")) {
      end = t.begin;
      break;
    }
  }
  return page.substr(start, end - start);
}

}  // namespace qb
