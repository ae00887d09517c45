/*
 * Turns the text of a selector into a checked Selector, without running it on any page. A string
 * goes through ParseSelectorString, which splits off the kind and the pick, and then
 * CompileSelector, which enforces the limits and builds what the kind needs: XPath text, a
 * compiled regex or a list of JSON steps. CSS passes through CssParser, which walks the text once
 * with a shared cursor and, beside the XPath, collects the same selector as plain compounds and as
 * chains of steps. Failure is a false, nullopt or empty result with the reason in `error`, so a
 * successful translation is never an empty string.
 */
#include "rules/selector.h"

#include <libxml/xpath.h>

#include "rules/libxml_quiet.h"
#include "rules/limits.h"
#include "rules/regex.h"

namespace qb::rules {
namespace {

// Bytes from 0x80 up count as letters, so UTF-8 names pass through without being decoded. The
// parameter is unsigned because a plain char may be negative for those bytes; callers cast.
bool IsIdentStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Folds ASCII letters only; the bytes of UTF-8 characters stay as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A string as an XPath 1.0 literal, which has no escapes: quoted with the
// quote it lacks, or pieced together with concat().
std::string XPathLiteral(std::string_view v) {
  if (v.find('\'') == std::string_view::npos) return "'" + std::string(v) + "'";
  if (v.find('"') == std::string_view::npos) return "\"" + std::string(v) + "\"";
  // Reached only when the value holds both kinds of quote, so there are at least the two arguments
  // concat() demands. For example a'b"c becomes concat('a',"'",'b"c').
  std::string out = "concat(";
  size_t start = 0;
  bool first = true;
  // `start` may equal the size when the value ends in a single quote: the last part is then empty,
  // adds nothing, and the loop ends.
  while (start <= v.size()) {
    const size_t q = v.find('\'', start);
    const std::string_view part = v.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
    if (!part.empty()) {
      out += (first ? "" : ",") + std::string("'") + std::string(part) + "'";
      first = false;
    }
    if (q == std::string_view::npos) break;
    out += first ? "\"'\"" : ",\"'\"";
    first = false;
    start = q + 1;
  }
  return out + ")";
}

// One CSS compound selector and the combinator before it, parsed by hand.
class CssParser {
 public:
  // Keeps a view of the CSS, not a copy, so the text must outlive the parser.
  CssParser(std::string_view css, bool fromItem) : s_(css), fromItem_(fromItem) {}

  // All or nothing: one combinator or pseudo-class in any alternative empties the whole list, so a
  // caller never gets only some of the alternatives.
  std::vector<SimpleCompound> Simple() const { return simpleOk_ ? simple_ : std::vector<SimpleCompound>(); }
  std::vector<std::vector<ChainStep>> Chains() const {
    return chainsOk_ ? chains_ : std::vector<std::vector<ChainStep>>();
  }

  // Reads the alternatives between commas and joins them as an XPath union: "a, b" gives
  // "descendant::a | descendant::b". After a comma another alternative must follow, so "a," fails
  // in Compound with a missing selector.
  std::string Parse(std::string& error) {
    std::string out;
    size_t alternatives = 0;
    while (true) {
      SkipBlanks();
      if (++alternatives > kMaxSelectorAlternatives) return Fail(error, "more than " + std::to_string(kMaxSelectorAlternatives) + " alternatives");
      std::string alt = Alternative(error);
      // Empty can only mean failure here, and `error` is already set by the method that failed.
      if (alt.empty()) return {};
      if (!out.empty()) out += " | ";
      out += alt;
      SkipBlanks();
      if (at_ == s_.size()) break;
      if (s_[at_] != ',') return Fail(error, "unexpected \"" + std::string(1, s_[at_]) + "\" at offset " + std::to_string(at_));
      ++at_;
    }
    return out;
  }

 private:
  // Keeps the first message, which is the one nearest the cause, and returns the empty string that
  // every parsing method uses for failure. A message already in `error` on entry would therefore
  // stay.
  std::string Fail(std::string& error, std::string message) {
    if (error.empty()) error = "CSS: " + std::move(message);
    return {};
  }

  void SkipBlanks() {
    while (at_ < s_.size() && IsBlank(s_[at_])) ++at_;
  }

  // Returns "" and leaves the cursor alone when no name starts here. A leading digit does not
  // start a name, and there are no backslash escapes.
  std::string Ident() {
    const size_t start = at_;
    if (at_ < s_.size() && (IsIdentStart(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-')) {
      ++at_;
      while (at_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    return std::string(s_.substr(start, at_ - start));
  }

  // Reads one alternative up to a comma or the end, one compound per round. "div > dd a" gives
  // "descendant::div/dd/descendant::a" and a chain of three steps, of which only dd has `child`
  // set.
  std::string Alternative(std::string& error) {
    std::string out;
    int steps = 0;
    bool child = false;
    // Compound, Attribute and Pseudo write to the last entry of these lists, so both entries must
    // exist before the first compound is read.
    simple_.emplace_back();
    chains_.emplace_back();
    while (true) {
      if (steps >= 1) simpleOk_ = false;  // a combinator: not a single compound
      if (++steps > kMaxSelectorDepth)
        return Fail(error, "more than " + std::to_string(kMaxSelectorDepth) + " steps (the depth limit)");
      std::string id;
      if (steps > 1) simple_.back() = {};  // each step's compound on its own, for the chain
      std::string step = Compound(error, &id);
      if (step.empty()) return {};
      // `child` still describes the combinator read at the end of the previous round, that is, the
      // one before this compound.
      chains_.back().push_back({simple_.back(), child, id, std::move(position_)});
      // A moved-from vector has no guaranteed content; clearing it keeps one step's pseudo-classes
      // out of the next.
      position_.clear();
      // Only for a first step from the root: id() searches the whole document, so from an item it
      // would find elements outside that item. The self:: test keeps the tag and the other
      // predicates in force, so "div#a" gives id('a')[self::div[@id='a']].
      if (steps == 1 && !fromItem_ && !id.empty())
        // The parser files every id attribute of an HTML page in the page's
        // id table: id() finds the element without walking the page (the
        // first element of that id, where a page repeats one).
        out = "id(" + XPathLiteral(id) + ")[self::" + step + "]";
      else if (steps == 1)
        out = (fromItem_ ? "descendant-or-self::" : "descendant::") + step;
      else
        out += (child ? "/" : "/descendant::") + step;
      // A combinator: blanks (descendant), ">" (child), or the end of this alternative.
      const size_t before = at_;
      // Blanks are skipped before looking for ">", so in "a > b" the blank does not count as a
      // descendant combinator of its own.
      SkipBlanks();
      if (at_ == s_.size() || s_[at_] == ',') return out;
      if (s_[at_] == '>') {
        child = true;
        ++at_;
        SkipBlanks();
      } else if (at_ > before) {
        child = false;
      } else {
        return Fail(error, "unexpected \"" + std::string(1, s_[at_]) + "\" at offset " + std::to_string(at_));
      }
      // Only a ">" can lead here, since trailing blanks have already returned as the end of the
      // alternative.
      if (at_ == s_.size()) return Fail(error, "a combinator at the end");
    }
  }

  // One compound selector as a node test with predicates; `id` gets the
  // value of its first #id.
  std::string Compound(std::string& error, std::string* id) {
    // Without a type the node test stays "*", so ".ad" becomes a class predicate on any element,
    // while the compound's tag stays "".
    std::string test = "*";
    std::string predicates;
    bool any = false;
    if (at_ < s_.size() && s_[at_] == '*') {
      ++at_;
      any = true;
    } else if (at_ < s_.size() && IsIdentStart(static_cast<unsigned char>(s_[at_]))) {
      // Lower case to match the element names libxml2's HTML parser produces, as XPath compares
      // names exactly.
      test = Lower(Ident());
      simple_.back().tag = test;
      any = true;
    }
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '#' || c == '.') {
        ++at_;
        const std::string name = Ident();
        if (name.empty()) return Fail(error, std::string("a name after \"") + c + "\" at offset " + std::to_string(at_ - 1));
        // Only the first id is handed back for id(); a second one, as in "#a#b", still becomes a
        // predicate, and both must hold.
        if (c == '#' && id->empty()) *id = name;
        // A class is stored as a "~" test, one word of the attribute. The XPath does the same by
        // padding with blanks: ' big ad ' contains ' ad ', while ' adverb ' does not. The class
        // name needs no quoting there because Ident accepts no quotes.
        simple_.back().tests.push_back({c == '#' ? "id" : "class", c == '#' ? '=' : '~', name});
        predicates += c == '#' ? "[@id=" + XPathLiteral(name) + "]"
                               : "[contains(concat(' ',normalize-space(@class),' '),' " + name + " ')]";
      } else if (c == '[') {
        std::string p = Attribute(error);
        if (p.empty()) return {};
        predicates += p;
      } else if (c == ':') {
        std::string p = Pseudo(error);
        if (p.empty()) return {};
        predicates += p;
      } else {
        break;
      }
      any = true;
    }
    // Nothing was read: the text ended, or a character stands here that starts no selector, as the
    // comma in "a,,b".
    if (!any) {
      if (at_ == s_.size()) return Fail(error, "a selector is missing at the end");
      return Fail(error, "unexpected \"" + std::string(1, s_[at_]) + "\" at offset " + std::to_string(at_));
    }
    if (test.find_first_of("'\"") != std::string::npos) return Fail(error, "a quote in an element name");
    return test + predicates;
  }

  // Starts on "[" and, on success, leaves the cursor after "]". It adds one test to the current
  // compound and returns the matching predicate.
  std::string Attribute(std::string& error) {
    const size_t open = at_++;
    SkipBlanks();
    const std::string name = Lower(Ident());
    if (name.empty()) return Fail(error, "an attribute name after \"[\" at offset " + std::to_string(open));
    SkipBlanks();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      // Operator 0 asks only for presence, so an attribute with an empty value matches too.
      simple_.back().tests.push_back({name, 0, {}});
      return "[@" + name + "]";
    }
    std::string op;
    if (at_ < s_.size() && s_[at_] == '=') {
      op = "=";
      ++at_;
    } else if (at_ + 1 < s_.size() && s_[at_ + 1] == '=' && std::string_view("*^$~").find(s_[at_]) != std::string_view::npos) {
      op = s_.substr(at_, 2);
      at_ += 2;
    } else {
      return Fail(error, "an attribute test other than =, *=, ^=, $=, ~= at offset " + std::to_string(at_));
    }
    SkipBlanks();
    std::string value;
    if (at_ < s_.size() && (s_[at_] == '"' || s_[at_] == '\'')) {
      // A quoted value runs to the next quote of the same kind, with no escapes, and may hold
      // blanks, commas and "]".
      const char q = s_[at_++];
      const size_t close = s_.find(q, at_);
      if (close == std::string_view::npos) return Fail(error, "an unclosed quote at offset " + std::to_string(at_ - 1));
      value = s_.substr(at_, close - at_);
      at_ = close + 1;
    } else {
      // An unquoted value must be a name, so [width=100] is refused and has to be written
      // [width="100"].
      value = Ident();
      if (value.empty()) return Fail(error, "a value after \"" + op + "\" at offset " + std::to_string(at_));
    }
    SkipBlanks();
    if (at_ >= s_.size() || s_[at_] != ']') return Fail(error, "\"]\" missing after the attribute test at offset " + std::to_string(open));
    ++at_;
    // The first character is enough to tell the operators apart: "=" stays '=', "*=" becomes '*'.
    simple_.back().tests.push_back({name, op[0], value});
    const std::string attr = "@" + name;
    const std::string lit = XPathLiteral(value);
    // An empty value is allowed here and matches an attribute that is present but empty; a missing
    // one does not equal ''.
    if (op == "=") return "[" + attr + "=" + lit + "]";
    // In XPath every string contains and starts with the empty string, whereas in CSS an empty
    // value matches nothing; hence the explicit false() here and in the next operators.
    if (op == "*=") return value.empty() ? "[false()]" : "[contains(" + attr + "," + lit + ")]";
    if (op == "^=") return value.empty() ? "[false()]" : "[starts-with(" + attr + "," + lit + ")]";
    if (op == "$=")
      return value.empty() ? "[false()]"
                           : "[substring(" + attr + ",string-length(" + attr + ")-string-length(" + lit + ")+1)=" + lit + "]";
    // ~=: one of the blank-separated words.
    if (value.empty() || value.find_first_of(" \t\n") != std::string::npos) return "[false()]";
    // The literal is joined inside XPath, not pasted between the blanks, because it may itself be
    // a concat() call when the value holds both quotes.
    return "[contains(concat(' ',normalize-space(" + attr + "),' '),concat(' '," + lit + ",' '))]";
  }

  // Reads from ":" and returns a predicate, recording the same condition in position_ for the
  // chain step. Siblings are counted with "*", so text and comments between elements do not
  // matter.
  std::string Pseudo(std::string& error) {
    // A SimpleCompound has no room for a position, so the flag goes down for the whole selector
    // and is not raised again.
    simpleOk_ = false;
    const size_t start = at_++;
    const std::string name = Lower(Ident());
    if (name == "first-child") {
      position_.push_back({ChildTest::Kind::Nth, 1});
      return "[not(preceding-sibling::*)]";
    }
    if (name == "last-child") {
      position_.push_back({ChildTest::Kind::Last, 0});
      return "[not(following-sibling::*)]";
    }
    if (name == "nth-child") {
      // The "(" must follow the name directly, without a blank.
      if (at_ >= s_.size() || s_[at_] != '(') return Fail(error, ":nth-child needs (n) at offset " + std::to_string(start));
      const size_t close = s_.find(')', at_);
      if (close == std::string_view::npos) return Fail(error, "\")\" missing after :nth-child at offset " + std::to_string(start));
      const std::string arg = Lower(std::string(Trim(s_.substr(at_ + 1, close - at_ - 1))));
      at_ = close + 1;
      if (arg == "odd") {
        position_.push_back({ChildTest::Kind::Odd, 0});
        // Counts the elements before this one: the first has 0 and the third has 2, so an even
        // count means an odd place.
        return "[count(preceding-sibling::*) mod 2 = 0]";
      }
      if (arg == "even") {
        position_.push_back({ChildTest::Kind::Even, 0});
        return "[count(preceding-sibling::*) mod 2 = 1]";
      }
      // The checks run left to right, so std::stol sees only one to six digits and can neither
      // throw nor overflow. Formulas such as 2n+1 are refused, as is 0.
      if (arg.empty() || arg.size() > 6 || arg.find_first_not_of("0123456789") != std::string::npos || std::stol(arg) < 1)
        return Fail(error, ":nth-child takes a whole number from 1, odd or even, not \"" + arg + "\"");
      position_.push_back({ChildTest::Kind::Nth, std::stol(arg)});
      // The n-th child has n-1 elements before it: :nth-child(3) becomes count(...)=2.
      return "[count(preceding-sibling::*)=" + std::to_string(std::stol(arg) - 1) + "]";
    }
    return Fail(error, "unsupported pseudo-class :" + name + " at offset " + std::to_string(start));
  }

  std::string_view s_;
  bool fromItem_;
  // The shared cursor: each parsing method starts reading here and leaves it after what it
  // accepted.
  size_t at_ = 0;
  std::vector<SimpleCompound> simple_;  // one per alternative, while simpleOk_
  bool simpleOk_ = true;
  std::vector<std::vector<ChainStep>> chains_;  // one per alternative, while chainsOk_
  std::vector<ChildTest> position_;             // the pseudo-classes of the compound being read
  bool chainsOk_ = true;
};

// The deepest nesting of ( and [ outside string literals; -1 when they do not pair.
int XPathNesting(std::string_view x) {
  // Round and square brackets share one counter, so "(]" passes here and is left for XPathCompiles
  // to judge. For //a[contains(@b,'(')] the result is 2, as the bracket inside the literal is
  // skipped.
  int depth = 0, deepest = 0;
  char quote = 0;
  for (const char c : x) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' || c == ']') {
      if (--depth < 0) return -1;
    }
  }
  // A quote still open at the end counts as not paired.
  return depth == 0 && !quote ? deepest : -1;
}

// A check only: the compiled form is freed at once, and the Selector keeps the XPath as text. On
// failure it replaces whatever `error` held.
bool XPathCompiles(const std::string& x, std::string& error) {
  QuietLibxml();
  xmlXPathCompExprPtr comp = xmlXPathCompile(reinterpret_cast<const xmlChar*>(x.c_str()));
  if (!comp) {
    error = "XPath: \"" + x + "\" does not compile";
    return false;
  }
  xmlXPathFreeCompExpr(comp);
  return true;
}

}  // namespace

std::string CssToXPath(std::string_view css, bool fromItem, std::string& error, std::vector<SimpleCompound>* simple,
                       std::vector<std::vector<ChainStep>>* chains) {
  CssParser parser(css, fromItem);
  std::string out = parser.Parse(error);
  // After a failure the parser may hold half-read alternatives, so both outputs are emptied
  // instead.
  if (simple) *simple = out.empty() ? std::vector<SimpleCompound>() : parser.Simple();
  if (chains) *chains = out.empty() ? std::vector<std::vector<ChainStep>>() : parser.Chains();
  return out;
}

// "$.list[0]..name" gives the steps Key list, Index 0 and Descend name; "$" alone is valid and
// gives none. On failure `steps` may keep those read so far, so the caller must look at the result
// first.
bool ParseJsonPath(std::string_view path, std::vector<JsonStep>& steps, std::string& error) {
  steps.clear();
  size_t at = 0;
  const auto fail = [&](std::string message) {
    error = "JSON path: " + std::move(message);
    return false;
  };
  if (path.empty() || path[0] != '$') return fail("it must start with \"$\"");
  ++at;
  while (at < path.size()) {
    // Tested before another step is read, so a path of exactly the limit still passes.
    if (static_cast<int>(steps.size()) >= kMaxSelectorDepth * 2)
      return fail("more than " + std::to_string(kMaxSelectorDepth * 2) + " steps (the depth limit)");
    JsonStep step;
    // Must be tested before the single dot, which would otherwise take the first of the two and
    // find an empty key.
    if (path.substr(at, 2) == "..") {
      at += 2;
      step.kind = JsonStep::Kind::Descend;
      const size_t start = at;
      while (at < path.size() && path[at] != '.' && path[at] != '[') ++at;
      step.key = path.substr(start, at - start);
      if (step.key.empty() || step.key == "*") return fail("a key after \"..\" at offset " + std::to_string(start));
    } else if (path[at] == '.') {
      const size_t start = ++at;
      while (at < path.size() && path[at] != '.' && path[at] != '[') ++at;
      // The key is everything up to the next "." or "[", blanks included; a key that holds a dot
      // needs the form ["a.b"].
      step.key = path.substr(start, at - start);
      if (step.key.empty()) return fail("a key after \".\" at offset " + std::to_string(start));
      if (step.key == "*") step.kind = JsonStep::Kind::Wildcard;
    } else if (path[at] == '[') {
      // The first "]" closes the step even inside quotes, so a quoted key cannot contain one.
      const size_t close = path.find(']', at);
      if (close == std::string_view::npos) return fail("\"]\" missing after offset " + std::to_string(at));
      std::string_view inner = Trim(path.substr(at + 1, close - at - 1));
      // Kept for the message, since `at` moves past the bracket on the next line.
      const size_t open = at;
      at = close + 1;
      if (inner == "*") {
        step.kind = JsonStep::Kind::Wildcard;
      } else if (inner.size() >= 2 && (inner.front() == '\'' || inner.front() == '"') && inner.back() == inner.front()) {
        step.key = inner.substr(1, inner.size() - 2);
        if (step.key.find(inner.front()) != std::string::npos) return fail("a quote inside a quoted key");
      } else {
        std::string_view digits = inner;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        // Nine digits at most keep the number within a 32-bit long, so std::stol cannot throw. The
        // sign is taken off first and applied afterwards: "[-1]" gives index -1.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
          return fail("\"[" + std::string(inner) + "]\" at offset " + std::to_string(open) + " is neither an index, * nor a quoted key");
        step.kind = JsonStep::Kind::Index;
        step.index = std::stol(std::string(digits)) * (negative ? -1 : 1);
      }
    } else {
      return fail("unexpected \"" + std::string(1, path[at]) + "\" at offset " + std::to_string(at));
    }
    steps.push_back(std::move(step));
  }
  return true;
}

// Only CSS strings carry a pick: after the other prefixes everything belongs to the expression,
// because "@" has its own meaning in XPath and may occur in a pattern or a key.
bool ParseSelectorString(std::string_view text, SelectorParts& parts, std::string& error) {
  parts = {};
  // The prefix must match exactly, in lower case and from the first byte; with a blank before it,
  // the text is taken as CSS.
  const auto prefixed = [&](std::string_view prefix, SelectorKind kind) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    parts.kind = kind;
    parts.expression = std::string(Trim(text.substr(prefix.size())));
    return true;
  };
  if (prefixed("xpath:", SelectorKind::XPath) || prefixed("regex:", SelectorKind::Regex) ||
      prefixed("json:", SelectorKind::Json))
    return true;
  if (!prefixed("css:", SelectorKind::Css)) {
    parts.kind = SelectorKind::Css;
    parts.expression = std::string(Trim(text));
  }
  // A pick at the end: the last "@" outside quotes and brackets.
  std::string& css = parts.expression;
  char quote = 0;
  int bracket = 0;
  size_t at = std::string::npos;
  // Each "@" outside quotes and brackets replaces the one before. In a[href*="@x"] @href the first
  // is skipped, leaving the pick "@href" and the expression a[href*="@x"].
  for (size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      --bracket;
    } else if (c == '@' && bracket == 0) {
      at = i;
    }
  }
  if (at != std::string::npos) {
    const std::string name = Lower(std::string(Trim(std::string_view(css).substr(at + 1))));
    if (name.empty()) {
      error = "\"@\" at the end names nothing";
      return false;
    }
    // In a string "@text" and "@html" mean the content. An attribute of that name can be picked
    // only through SelectorParts, where the pick keeps its "@".
    parts.pick = name == "text" || name == "html" ? name : "@" + name;
    // `css` refers to parts.expression itself; the shortened text is built as a new string before
    // it replaces the old one.
    css = std::string(Trim(std::string_view(css).substr(0, at)));
  }
  return true;
}

// Checks the parts common to all kinds first, then builds the members of the one kind. `source`
// stays empty here; CompileSelectorString fills it in.
std::optional<Selector> CompileSelector(const SelectorParts& parts, std::string& error) {
  Selector sel;
  sel.kind = parts.kind;
  sel.expression = parts.expression;
  if (sel.expression.empty()) {
    error = "the selector is empty";
    return std::nullopt;
  }
  if (sel.expression.size() > kMaxSelectorLength) {
    error = "the selector is longer than " + std::to_string(kMaxSelectorLength) + " bytes";
    return std::nullopt;
  }
  // With no pick, sel.pick stays Default and the field decides.
  if (!parts.pick.empty()) {
    if (parts.pick == "text") {
      sel.pick.kind = Pick::Kind::Text;
    } else if (parts.pick == "html") {
      sel.pick.kind = Pick::Kind::Html;
    } else if (parts.pick.size() > 1 && parts.pick[0] == '@') {
      sel.pick.kind = Pick::Kind::Attr;
      sel.pick.attr = Lower(parts.pick.substr(1));
      for (const char c : sel.pick.attr)
        if (!IsIdentChar(static_cast<unsigned char>(c)) && c != ':') {
          error = "pick \"" + parts.pick + "\" names no attribute";
          return std::nullopt;
        }
    } else {
      error = "pick must be \"text\", \"html\" or \"@attribute\", not \"" + parts.pick + "\"";
      return std::nullopt;
    }
  }
  // Tests whether a group was given, not its value, so an explicit 0 is refused for the other
  // kinds as well.
  if (parts.group && parts.kind != SelectorKind::Regex) {
    error = "group belongs to regex selectors only";
    return std::nullopt;
  }
  switch (parts.kind) {
    case SelectorKind::Css: {
      sel.xpathFromRoot = CssToXPath(sel.expression, false, error, &sel.simple, &sel.chains);
      if (sel.xpathFromRoot.empty()) return std::nullopt;
      // Needs no check of its own: `fromItem` changes only how the first step is written, not what
      // the parser accepts, so this succeeds whenever the call above did.
      sel.xpathFromItem = CssToXPath(sel.expression, true, error);
      // The CSS parser accepts some names XPath does not, such as an attribute name that starts
      // with "-", so the result is compiled before it is accepted.
      if (!XPathCompiles(sel.xpathFromRoot, error) || !XPathCompiles(sel.xpathFromItem, error)) return std::nullopt;
      break;
    }
    case SelectorKind::XPath: {
      // Comes before the compile, so that an expression nested beyond the limit is never handed to
      // libxml2.
      const int nesting = XPathNesting(sel.expression);
      if (nesting < 0) {
        error = "XPath: brackets or quotes do not pair";
        return std::nullopt;
      }
      if (nesting > kMaxSelectorDepth) {
        error = "XPath: brackets nested deeper than " + std::to_string(kMaxSelectorDepth) + " (the depth limit)";
        return std::nullopt;
      }
      if (!XPathCompiles(sel.expression, error)) return std::nullopt;
      // Used as written from both places, so the author of the rule chooses the scope: "//a"
      // starts at the document's root even from an item, ".//a" stays below the item.
      sel.xpathFromRoot = sel.xpathFromItem = sel.expression;
      break;
    }
    case SelectorKind::Regex: {
      std::string why;
      sel.regex = Regex::Compile(sel.expression, why);
      if (!sel.regex) {
        error = "regex: " + why;
        return std::nullopt;
      }
      // Without a given group the first capture is taken, or the whole match when the pattern has
      // none: id=(\d+) takes group 1, \d+ takes group 0.
      sel.group = parts.group.value_or(sel.regex->CaptureCount() > 0 ? 1 : 0);
      if (sel.group < 0 || sel.group > sel.regex->CaptureCount()) {
        error = "regex: group " + std::to_string(sel.group) + " does not exist (the pattern has " +
                std::to_string(sel.regex->CaptureCount()) + ")";
        return std::nullopt;
      }
      break;
    }
    case SelectorKind::Json:
      if (!ParseJsonPath(sel.expression, sel.json, error)) return std::nullopt;
      break;
  }
  return sel;
}

std::optional<Selector> CompileSelectorString(std::string_view text, std::string& error) {
  SelectorParts parts;
  if (!ParseSelectorString(text, parts, error)) return std::nullopt;
  auto sel = CompileSelector(parts, error);
  // Keeps the whole text with its prefix and pick, while `expression` holds only the part between
  // them.
  if (sel) sel->source = std::string(text);
  return sel;
}

}  // namespace qb::rules
