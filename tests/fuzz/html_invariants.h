// What a cleaned text must never hold, checked by a reading of its own (the
// browsers' tokenizing rules, written out state by state, apart from the
// cleaner's): no script-like element, no event attribute, no address that is
// neither http(s) nor relative, no comment, declaration or processing
// instruction. Any breach aborts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Reads a text as a browser's tokenizer would and aborts the process at the first breach.
// CheckClean walks the bytes once as a state machine and gathers lower-cased tag and attribute
// names. A finished attribute of a start tag goes to CheckAttribute, which passes values that hold
// an address on to SafeAddress; the name of a finished tag, start or end, goes to ScriptLike. No
// state outlives a call and nothing is returned, so coming back at all is the passing result.
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// abort() also works in builds that define NDEBUG, where assert() would vanish, and a fuzzer sees
// it as a crash.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

// The match is exact, so the caller must pass a lower-cased name. The array size must equal the
// number of names: a larger one would still compile and pad the list with empty entries.
inline bool ScriptLike(const std::string& name) {
  static constexpr std::array<std::string_view, 26> kNames = {
      "script",   "style",  "iframe", "frame",     "frameset", "object",   "applet", "embed",    "form",
      "input",    "button", "meta",   "base",      "link",     "svg",      "math",   "noscript", "template",
      "textarea", "title",  "xmp",    "plaintext", "noembed",  "noframes", "select", "image"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// An address is safe when, with tab and line breaks taken out and the leading
// blanks skipped, it names http(s) or has no scheme at all.
inline bool SafeAddress(std::string_view raw) {
  std::string v;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') v += Lower(c);
  // Without the cast, bytes above 0x7F would be negative where char is signed, and would be
  // skipped as blanks.
  size_t i = 0;
  while (i < v.size() && static_cast<unsigned char>(v[i]) <= ' ') ++i;
  v.erase(0, i);
  if (v.rfind("http:", 0) == 0 || v.rfind("https:", 0) == 0) return true;
  const size_t colon = v.find(':');
  // A colon after the first "/", "?" or "#" belongs to a path, query or fragment. In "a/b:c" the
  // slash is at 1 and the colon at 3, so there is no scheme; "javascript:x" has its colon at 10
  // and none of the three, so it fails.
  const size_t end = v.find_first_of("/?#");
  return colon == std::string::npos || (end != std::string::npos && end < colon);
}

inline void CheckAttribute(const std::string& name, std::string_view value) {
  Require(!(name.size() >= 2 && name[0] == 'o' && name[1] == 'n'));
  if (name == "href" || name == "src" || name == "action" || name == "formaction" || name == "data" ||
      name == "background" || name == "lowsrc" || name == "dynsrc" || name == "xlink:href" || name == "poster")
    Require(SafeAddress(value));
  // Refused whatever they hold: srcdoc carries a whole document and srcset a list of addresses,
  // which SafeAddress does not take apart.
  Require(name != "srcdoc" && name != "srcset");
  // A backslash is refused because CSS escapes can spell a banned word: "u\72l" reads as "url".
  if (name == "style") {
    std::string v;
    for (char c : value) v += Lower(c);
    Require(v.find("url") == std::string::npos && v.find("expression") == std::string::npos &&
            v.find('\\') == std::string::npos);
  }
}

// No raw-text state is needed: the elements whose content a browser reads as raw text are in
// ScriptLike's list, so their tags abort.
inline void CheckClean(std::string_view s) {
  enum State {
    Data,
    TagOpen,
    EndOpen,
    Name,
    BeforeAttr,
    AttrName,
    AfterAttr,
    BeforeValue,
    Dq,
    Sq,
    Uq,
    AfterQuoted,
    Slash
  };
  State st = Data;
  std::string name, attr, value;
  bool end = false;
  const auto finishAttr = [&] {
    // Attributes of an end tag are skipped, since browsers ignore them.
    if (!attr.empty() && !end) CheckAttribute(attr, value);
    attr.clear();
    value.clear();
  };
  const auto finishTag = [&] {
    finishAttr();
    Require(!ScriptLike(name));
    st = Data;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (st) {
      case Data:
        if (c == '<') st = TagOpen;
        break;
      case TagOpen:
        if (Alpha(c)) {
          end = false;
          name = Lower(c);
          st = Name;
        } else if (c == '/') {
          st = EndOpen;
        } else {
          Require(c != '!' && c != '?');  // no comment, declaration or instruction
          st = Data;
          // In "<<b>" the first "<" is text, and the second still opens a tag.
          if (c == '<') st = TagOpen;
        }
        break;
      case EndOpen:
        Require(Alpha(c));  // "</>" and bogus comments are removed
        end = true;
        name = Lower(c);
        st = Name;
        break;
      case Name:
        if (Blank(c))
          st = BeforeAttr;
        else if (c == '/')
          st = Slash;
        else if (c == '>')
          finishTag();
        else
          name += Lower(c);
        break;
      case BeforeAttr:
        if (Blank(c)) break;
        if (c == '/') {
          st = Slash;
          break;
        }
        if (c == '>') {
          finishTag();
          break;
        }
        attr = Lower(c);
        st = AttrName;
        break;
      case AttrName:
        if (Blank(c))
          st = AfterAttr;
        else if (c == '/') {
          finishAttr();
          st = Slash;
        } else if (c == '>')
          finishTag();
        else if (c == '=')
          st = BeforeValue;
        else
          attr += Lower(c);
        break;
      case AfterAttr:
        if (Blank(c)) break;
        if (c == '/') {
          finishAttr();
          st = Slash;
        } else if (c == '=')
          st = BeforeValue;
        else if (c == '>')
          finishTag();
        else {
          finishAttr();
          attr = Lower(c);
          st = AttrName;
        }
        break;
      case BeforeValue:
        if (Blank(c)) break;
        if (c == '"')
          st = Dq;
        else if (c == '\'')
          st = Sq;
        else if (c == '>')
          finishTag();
        else {
          value = c;
          st = Uq;
        }
        break;
      case Dq:
      case Sq:
        // Only the quote that opened the value ends it; a ">" or the other quote is part of the
        // value.
        if (c == (st == Dq ? '"' : '\'')) {
          finishAttr();
          st = AfterQuoted;
        } else
          value += c;
        break;
      case Uq:
        if (Blank(c)) {
          finishAttr();
          st = BeforeAttr;
        } else if (c == '>')
          finishTag();
        else
          value += c;
        break;
      case AfterQuoted:
        if (Blank(c))
          st = BeforeAttr;
        else if (c == '/')
          st = Slash;
        else if (c == '>')
          finishTag();
        else {
          attr = Lower(c);
          st = AttrName;
        }
        break;
      case Slash:
        if (c == '>')
          finishTag();
        else {
          // Reads the same byte again as the possible start of an attribute. At least "<", a
          // letter and "/" came before, so i cannot wrap.
          --i;
          st = BeforeAttr;
        }
        break;
    }
  }
  // A tag the text ends inside would swallow what a page puts after it.
  Require(st == Data || st == TagOpen || st == EndOpen);
}

}  // namespace fuzz
