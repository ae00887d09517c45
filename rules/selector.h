// Selectors of rule files, compiled once when a rule is loaded: CSS (a subset,
// turned into XPath), XPath 1.0, regular expressions and JSON paths. Each one
// also says what it picks from what it finds: the text, the inner HTML or an
// attribute. Running them on a page is page.h's work.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::rules {

class Regex;

enum class SelectorKind { Css, XPath, Regex, Json };

// What a selector takes from each thing it finds. Default: the field decides
// (a name takes the text, an address the href attribute, a cover the src).
struct Pick {
  enum class Kind { Default, Text, Html, Attr };
  Kind kind = Kind::Default;
  std::string attr;  // Attr: the attribute's name, lower case
};

struct JsonStep {
  enum class Kind { Key, Index, Wildcard, Descend };  // .key ["key"], [n], [*] .*, ..key
  Kind kind = Kind::Key;
  std::string key;
  long index = 0;  // negative: counted from the end
};

// One CSS compound selector without pseudo-classes, which an element is
// tested against directly (no XPath walk): the shape of most clean.drop
// selectors ("script", "div.ad", "[data-ad]").
struct AttributeTest {
  std::string name;  // lower case
  char op = 0;       // 0: present; '=', '*' (contains), '^', '$', '~' (one of the words)
  std::string value;
};
struct SimpleCompound {
  std::string tag;  // lower case; "" for any element
  std::vector<AttributeTest> tests;
};

// One step of a CSS chain ("div.list > dd a": three steps): its compound,
// its place among its siblings, and whether a ">" stands before it. `id` is the compound's first #id: as the
// first step from the page's root it finds only the page's first element of
// that id (XPath's id()), as the tree does.
struct ChildTest {
  enum class Kind { Nth, Odd, Even, Last };  // :nth-child(n) (and :first-child), odd, even, :last-child
  Kind kind = Kind::Nth;
  long n = 1;
};
struct ChainStep {
  SimpleCompound compound;
  bool child = false;
  std::string id;
  std::vector<ChildTest> position;  // its pseudo-classes
};

struct Selector {
  SelectorKind kind = SelectorKind::Css;
  std::string source;      // as the rule file gives it, for messages
  std::string expression;  // the CSS, XPath, pattern or JSON path itself
  // CSS and XPath: the XPath run from the page's root and from an item of a
  // list. For XPath both are the expression as written.
  std::string xpathFromRoot, xpathFromItem;
  std::shared_ptr<const Regex> regex;
  int group = 0;  // Regex: the capturing group taken
  std::vector<JsonStep> json;
  Pick pick;
  // CSS of single compounds only ("a, b.c"): each alternative; else empty.
  std::vector<SimpleCompound> simple;
  // CSS: each alternative as its chain of steps, for the one-pass scan
  // (row_scan.h).
  std::vector<std::vector<ChainStep>> chains;

  bool empty() const { return expression.empty(); }
};

// The parts of a selector as a rule file writes them. A plain string is
// "css:…", "xpath:…", "regex:…", "json:…" or, without a prefix, CSS; a CSS
// string may end in " @text", " @html" or " @attribute".
struct SelectorParts {
  SelectorKind kind = SelectorKind::Css;
  std::string expression;
  std::string pick;        // "", "text", "html" or "@attribute"
  std::optional<int> group;  // Regex only
};

// Splits a string selector into its parts; false (and `error`) when it is
// malformed.
bool ParseSelectorString(std::string_view text, SelectorParts& parts, std::string& error);

// Compiles the parts; nullopt (and `error`: what is wrong) when they do not
// form a selector within the limits.
std::optional<Selector> CompileSelector(const SelectorParts& parts, std::string& error);
std::optional<Selector> CompileSelectorString(std::string_view text, std::string& error);

// The CSS subset as XPath: type, *, #id, .class, [attr], [attr=v], [attr*=v],
// [attr^=v], [attr$=v], [attr~=v], :first-child, :last-child,
// :nth-child(n|odd|even), descendant and child combinators, and "," between
// alternatives. `fromItem`: the first step matches the item itself or any
// element below it. Empty (and `error`) for a selector outside the subset.
// `simple`, where given, gets the alternatives as SimpleCompound when every
// one is a single compound without pseudo-classes, and is left empty otherwise.
std::string CssToXPath(std::string_view css, bool fromItem, std::string& error,
                       std::vector<SimpleCompound>* simple = nullptr,
                       std::vector<std::vector<ChainStep>>* chains = nullptr);

// A JSON path: $, .key, ["key"], [n], [*], .*, ..key.
bool ParseJsonPath(std::string_view path, std::vector<JsonStep>& steps, std::string& error);

}  // namespace qb::rules
