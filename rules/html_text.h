// What the tree walks of page.cpp and the one-pass scan of row_scan.cpp share,
// so that both read an element and its text alike: what an element is to the
// text (hidden, a block, a break, a picture), how text is gathered into lines,
// and how a compound selector's tests are met.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/page.h"
#include "rules/selector.h"

namespace qb::rules {

// What an element is to the text walks, by its (lower-case) name.
enum ElementKind : uint8_t { kOther = 0, kHidden = 1, kBlock = 2, kBreak = 4, kImage = 8 };

inline uint8_t ElementKindOf(std::string_view name) {
  static const std::unordered_map<std::string_view, uint8_t> kinds = [] {
    std::unordered_map<std::string_view, uint8_t> m;
    // Elements whose content is never text of the page.
    for (const char* name : {"script", "style", "noscript", "template", "iframe", "object", "embed", "head", "select",
                             "textarea", "button", "svg"})
      m[name] = kHidden;
    // Elements that stand on lines of their own.
    for (const char* name : {"p",       "div",     "h1",      "h2",         "h3",     "h4",       "h5",     "h6",
                             "li",      "ul",      "ol",      "dl",         "dt",     "dd",       "table",  "tr",
                             "tbody",   "thead",   "tfoot",   "blockquote", "section", "article", "header", "footer",
                             "pre",     "hr",      "center",  "address",    "aside",  "nav",      "main",   "figure",
                             "figcaption", "form", "fieldset", "body",      "html",   "caption",  "details", "summary"})
      m[name] = kBlock;
    m["br"] = kBreak;
    m["img"] = kImage;
    return m;
  }();
  const auto it = kinds.find(name);
  return it == kinds.end() ? static_cast<uint8_t>(kOther) : it->second;
}

inline bool IsAsciiBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Collects text with runs of blanks made one space and lines ended at breaks.
class LineCollector {
 public:
  // `out`: lines end at breaks and go there (chapter text, where no-break
  // spaces are indentation and go); nullptr: one line, a name, where a
  // no-break space is a blank.
  explicit LineCollector(std::vector<Paragraph>* out) : out_(out) {}
  // Appends a text node's text. No-break spaces (C2 A0), soft hyphens
  // (C2 AD), zero-width characters (E2 80 8B-8D, E2 81 A0) and byte order
  // marks (EF BB BF) are left out here already, in the one pass over the
  // bytes, and control characters count as blanks.
  void Text(const char* s) {
    if (!s) return;
    // 0: a byte copied as it is; 1: a blank or control character; 2: the
    // lead byte of something that may be left out.
    static const auto kClass = [] {
      std::array<uint8_t, 256> t{};
      for (int c = 1; c <= 0x20; ++c) t[c] = 1;
      t[0x7F] = 1;
      t[0xC2] = t[0xE2] = t[0xEF] = 2;
      return t;
    }();
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
      const uint8_t k = kClass[*p];
      if (k == 1) {
        space_ = !line_.empty();
        ++p;
        continue;
      }
      if (k == 2) {
        if (p[0] == 0xC2 && (p[1] == 0xA0 || p[1] == 0xAD)) {
          if (!out_ && p[1] == 0xA0) space_ = !line_.empty();
          p += 2;
          continue;
        }
        if (p[0] == 0xE2 && ((p[1] == 0x80 && p[2] >= 0x8B && p[2] <= 0x8D) || (p[1] == 0x81 && p[2] == 0xA0))) {
          p += 3;
          continue;
        }
        if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
          p += 3;
          continue;
        }
      }
      const unsigned char* run = p++;
      while (*p && kClass[*p] == 0) ++p;
      if (space_) line_ += ' ';
      space_ = false;
      line_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    }
  }
  void Break() {
    if (!out_) {
      space_ = !line_.empty();
      return;
    }
    if (!line_.empty()) {
      out_->push_back({std::move(line_), {}});
      line_ = std::string();
      line_.reserve(256);  // the next line grows without reallocating at every few bytes
    }
    space_ = false;
  }
  void Picture(std::string address) {
    Break();
    if (out_ && !address.empty()) out_->push_back({{}, std::move(address)});
  }
  std::string Take() { return std::move(line_); }

 private:
  std::vector<Paragraph>* out_;
  std::string line_;
  bool space_ = false;
};

// XPath's normalize-space takes these four as blanks (not form feed and vertical tab).
inline bool IsXPathBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool HasWord(std::string_view words, std::string_view word, bool (*blank)(unsigned char) = IsAsciiBlank) {
  size_t at = 0;
  while (at < words.size()) {
    while (at < words.size() && blank(static_cast<unsigned char>(words[at]))) ++at;
    size_t end = at;
    while (end < words.size() && !blank(static_cast<unsigned char>(words[end]))) ++end;
    if (end > at && words.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}


// Whether an element of this name, whose attributes `attribute(name)` gives
// (nullptr for one it lacks), matches one compound selector as its XPath would.
// An attribute's value as an Attribute below gives it.
inline std::string_view AttributeText(const char* v) { return v; }
inline std::string_view AttributeText(const std::string_view* v) { return *v; }

template <class Attribute>
bool MatchesCompound(std::string_view tag, const SimpleCompound& c, Attribute attribute,
                     bool (*blank)(unsigned char) = IsAsciiBlank) {
  // Sizes and first letters first: most elements are told apart there, without a call to compare.
  if (!c.tag.empty() && (c.tag.size() != tag.size() || c.tag[0] != tag[0] || c.tag != tag)) return false;
  for (const AttributeTest& t : c.tests) {
    const auto v = attribute(t.name);
    if (!v) return false;
    const std::string_view value = AttributeText(v);
    switch (t.op) {
      case 0: break;
      case '=':
        if (value != t.value) return false;
        break;
      case '*':
        if (t.value.empty() || value.find(t.value) == std::string_view::npos) return false;
        break;
      case '^':
        if (t.value.empty() || value.substr(0, t.value.size()) != t.value) return false;
        break;
      case '$':
        if (t.value.empty() || value.size() < t.value.size() || value.substr(value.size() - t.value.size()) != t.value)
          return false;
        break;
      case '~':
        if (t.value.empty() || !HasWord(value, t.value, blank)) return false;
        break;
      default: return false;
    }
  }
  return true;
}

}  // namespace qb::rules
