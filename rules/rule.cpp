/*
 * Turns the JSON text of site rules into Rule values, or into errors that say which field is at
 * fault. LoadRuleFile reads a file and hands its text to ParseRuleFile, which takes one site;
 * ParseRuleImport also takes an array of them. Both go through ParseJson, which bounds size and
 * nesting before it parses, and then AddRule, which runs ReadRule on one JSON object. The readers
 * below ReadRule report trouble by throwing a Fault, which AddRule catches, so a rule gives at
 * most one error and is never added half read. The site is read first, since its base address is
 * needed to check the address templates of the later stages.
 */
#include "rules/rule.h"

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/gbk.h"
#include "base/sites.h"
#include "rules/json_depth.h"
#include "rules/limits.h"
#include "rules/url.h"

namespace qb::rules {

using Json = nlohmann::json;

namespace {

// The first fault found in a rule: where and what.
struct Fault {
  // The path from the top of the rule, such as "site.block.status[2]"; empty when the rule as a
  // whole is at fault.
  std::string field;
  std::string message;
};

// An empty path stands for the top object, so Join("", "site") gives "site" and Join("site",
// "base") gives "site.base". Array indexes are not joined here: callers append "[i]" themselves,
// without a dot.
std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Words the type for messages of the form "must be X, not Y". Both integer types read the same,
// since nlohmann stores a non-negative literal as unsigned and a negative one as signed.
const char* TypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::number_float: return "a number with a fraction";
    case Json::value_t::null: return "null";
    default: return "something else";
  }
}

// Fault does not derive from std::exception, and AddRule is the only place that catches it. A
// reader that can end here must therefore be called from under AddRule, or the Fault leaves the
// parser uncaught.
[[noreturn]] void Throw(std::string field, std::string message) { throw Fault{std::move(field), std::move(message)}; }

// One JSON object of the rule with the fields it may hold.
class Obj {
 public:
  // Checks the whole object before a single value is read, so a misspelt optional field is an
  // error instead of being silently ignored. A new field of the format must be added to the
  // allowed list of its object as well as to the code that reads it.
  Obj(const Json& j, std::string path, std::initializer_list<const char*> allowed) : j_(j), path_(std::move(path)) {
    if (!j.is_object()) Throw(path_, std::string("must be an object, not ") + TypeName(j));
    std::set<std::string_view> names(allowed.begin(), allowed.end());
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!names.count(it.key())) {
        std::string list;
        for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
        Throw(Join(path_, it.key()), "unknown field (this object takes " + list + ")");
      }
    }
  }

  const std::string& path() const { return path_; }
  std::string Path(std::string_view key) const { return Join(path_, key); }
  // Tells a missing key from one that holds null: a null value is still found, so "author": null
  // counts as given and is then refused for its type, not treated as left out.
  const Json* Get(std::string_view key) const {
    const auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  bool Has(std::string_view key) const { return Get(key) != nullptr; }

  const Json& Required(std::string_view key, std::string_view what) const {
    const Json* v = Get(key);
    if (!v) Throw(Path(key), "missing (" + std::string(what) + ")");
    return *v;
  }

  // A missing optional field and one given as "" both return an empty text; callers that must tell
  // them apart ask Has as well. The limit counts bytes, so a Chinese character in UTF-8 usually
  // takes three of it.
  std::string String(std::string_view key, bool required, size_t maxBytes, std::string_view what = "a text") const {
    const Json* v = required ? &Required(key, what) : Get(key);
    if (!v) return {};
    if (!v->is_string()) Throw(Path(key), std::string("must be a string, not ") + TypeName(*v));
    std::string s = v->get<std::string>();
    if (s.size() > maxBytes) Throw(Path(key), "is longer than " + std::to_string(maxBytes) + " bytes");
    return s;
  }

  int Int(std::string_view key, int fallback, int min, int max) const {
    const Json* v = Get(key);
    if (!v) return fallback;
    // True for signed and unsigned integers alike, but not for 2.0, which nlohmann holds as a
    // float.
    if (!v->is_number_integer()) Throw(Path(key), std::string("must be a whole number, not ") + TypeName(*v));
    const long long n = v->get<long long>();
    // The range is checked on the wide value, before the cast to int could cut it. With 0 to 60000
    // for gapMs, 61000 is refused and both ends are accepted.
    if (n < min || n > max)
      Throw(Path(key), std::to_string(n) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    return static_cast<int>(n);
  }

  bool Bool(std::string_view key, bool fallback) const {
    const Json* v = Get(key);
    if (!v) return fallback;
    if (!v->is_boolean()) Throw(Path(key), std::string("must be true or false, not ") + TypeName(*v));
    return v->get<bool>();
  }

 private:
  // A reference, not a copy: the parsed document must outlive the Obj. It does, because
  // ParseRuleFile and ParseRuleImport hold it until AddRule returns.
  const Json& j_;
  std::string path_;
};

// Takes the short string form, whose kind CompileSelectorString works out, or the object form,
// which names its kind by its key. Both end in the same check of `sel`, so a compile error is
// reported under the selector's own path.
Selector ReadSelector(const Json& v, const std::string& path) {
  std::string error;
  std::optional<Selector> sel;
  if (v.is_string()) {
    sel = CompileSelectorString(v.get<std::string>(), error);
  } else if (v.is_object()) {
    const Obj o(v, path, {"css", "xpath", "regex", "json", "pick", "group"});
    SelectorParts parts;
    int kinds = 0;
    // Runs through all four kinds without stopping at the first, so that `kinds` can tell none (0)
    // and several (2 or more) from the one that is allowed. With several, parts holds the last one
    // found, but the check below refuses the selector before it is compiled.
    for (const auto& [key, kind] : {std::pair{"css", SelectorKind::Css}, std::pair{"xpath", SelectorKind::XPath},
                                    std::pair{"regex", SelectorKind::Regex}, std::pair{"json", SelectorKind::Json}}) {
      if (!o.Has(key)) continue;
      ++kinds;
      parts.kind = kind;
      parts.expression = o.String(key, true, kMaxSelectorLength * 4);
    }
    if (kinds != 1) Throw(path, "a selector object takes exactly one of css, xpath, regex, json");
    parts.pick = o.String("pick", false, 64);
    // Set only when given, so that parts.group otherwise keeps the default of SelectorParts.
    if (o.Has("group")) parts.group = o.Int("group", 0, 0, 99);
    sel = CompileSelector(parts, error);
    // An object has no single text as its source, so its JSON is kept, in nlohmann's compact form
    // and not as laid out in the file.
    if (sel) sel->source = v.dump();
  } else {
    Throw(path, std::string("must be a selector (a string or an object), not ") + TypeName(v));
  }
  if (!sel) Throw(path, error);
  return std::move(*sel);
}

// A missing key gives a default Selector, which later checks recognise by empty(), as ReadPaging
// and the chapter stage do.
Selector OptionalSelector(const Obj& o, std::string_view key) {
  const Json* v = o.Get(key);
  return v ? ReadSelector(*v, o.Path(key)) : Selector{};
}

Selector RequiredSelector(const Obj& o, std::string_view key, std::string_view what) {
  return ReadSelector(o.Required(key, what), o.Path(key));
}

// Returns null only when an optional pattern is left out. A pattern given as "" is an error, so
// whoever holds a non-null result has a compiled expression.
std::shared_ptr<const Regex> ReadRegex(const Obj& o, std::string_view key, bool required) {
  const std::string pattern = o.String(key, required, kMaxSelectorLength, "a regular expression");
  if (pattern.empty() && !o.Has(key)) return nullptr;
  if (pattern.empty()) Throw(o.Path(key), "the regular expression is empty");
  std::string error;
  auto re = Regex::Compile(pattern, error);
  if (!re) Throw(o.Path(key), "regex: " + error);
  return re;
}

// An address template: the placeholders it may use, and whether it must be
// one that resolves to a web address.
std::string ReadTemplate(const Obj& o, std::string_view key, bool required, std::initializer_list<std::string_view> placeholders,
                         std::string_view what) {
  std::string t = o.String(key, required, kMaxTemplateBytes, what);
  // Each "{" must open one of the known placeholders. Without a closing brace the rest of the text
  // is taken as the name, so "/list/{page" fails as unknown placeholder "{page". A "}" on its own
  // is not looked at.
  for (size_t at = t.find('{'); at != std::string::npos; at = t.find('{', at + 1)) {
    const size_t close = t.find('}', at);
    const std::string name = close == std::string::npos ? t.substr(at) : t.substr(at, close - at + 1);
    bool known = false;
    for (std::string_view p : placeholders) known = known || name == p;
    if (!known) {
      std::string list;
      for (std::string_view p : placeholders) list += (list.empty() ? "" : ", ") + std::string(p);
      Throw(o.Path(key), "unknown placeholder " + name + " (this template takes " + list + ")");
    }
  }
  if (required && t.empty()) Throw(o.Path(key), "is empty");
  // The cast keeps UTF-8 bytes of 0x80 and up from counting as negative, and so as control
  // characters, where char is signed.
  for (const char c : t)
    if (static_cast<unsigned char>(c) < 0x20) Throw(o.Path(key), "holds a control character");
  return t;
}

// A template must give an http or https address once filled in.
void CheckTemplateAddress(const std::string& base, const std::string& t, const std::string& field) {
  std::string probe = t;
  // Searching again from the start after each replacement ends, because "1" holds no brace and
  // every round removes one placeholder.
  for (const char* p : {"{key}", "{page}", "{1}", "{2}", "{3}", "{4}", "{5}", "{6}", "{7}", "{8}", "{9}"})
    for (size_t at = probe.find(p); at != std::string::npos; at = probe.find(p)) probe.replace(at, std::strlen(p), "1");
  if (AbsoluteWebAddress(base + "/", probe).empty()) Throw(field, "\"" + t + "\" does not give an http or https address");
}

// A missing key gives an empty list, but one bad entry fails the whole rule. Empty entries are
// refused, and order and duplicates are kept as written.
std::vector<std::string> ReadStrings(const Obj& o, std::string_view key, size_t maxCount, size_t maxBytes) {
  const Json* v = o.Get(key);
  if (!v) return {};
  if (!v->is_array()) Throw(o.Path(key), std::string("must be an array of strings, not ") + TypeName(*v));
  if (v->size() > maxCount) Throw(o.Path(key), "holds more than " + std::to_string(maxCount) + " entries");
  std::vector<std::string> out;
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& e = (*v)[i];
    const std::string field = o.Path(key) + "[" + std::to_string(i) + "]";
    if (!e.is_string()) Throw(field, std::string("must be a string, not ") + TypeName(e));
    std::string s = e.get<std::string>();
    if (s.empty()) Throw(field, "is empty");
    if (s.size() > maxBytes) Throw(field, "is longer than " + std::to_string(maxBytes) + " bytes");
    out.push_back(std::move(s));
  }
  return out;
}

// The fallback serves only when the key is absent; a name that is not recognised is an error and
// never falls back. With autoAllowed false, "auto" is refused too, for places that need a definite
// charset.
Charset ReadCharset(const Obj& o, std::string_view key, Charset fallback, bool autoAllowed) {
  if (!o.Has(key)) return fallback;
  const std::string name = o.String(key, false, 32);
  const auto cs = CharsetFromRuleName(name);
  if (!cs || (!autoAllowed && *cs == Charset::Auto))
    Throw(o.Path(key), "\"" + name + "\" is not a charset (" + (autoAllowed ? "auto, " : "") + "utf-8, gbk, gb18030 or big5)");
  return *cs;
}

SiteStage ReadSite(const Json& j) {
  const Obj o(j, "site", {"name", "base", "charset", "fallbackCharset", "headers", "pace", "block", "comment"});
  SiteStage s;
  s.name = o.String("name", true, kMaxNameBytes, "the name shown in the site menu");
  if (s.name.empty()) Throw("site.name", "is empty");
  for (const char c : s.name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7F)
      Throw("site.name", "holds a control character, \"/\" or \"\\\"");
  // An empty name was refused above, so finding no other character means dots alone. This catches
  // "." and "..", which file systems take as directories.
  if (s.name.find_first_not_of('.') == std::string::npos) Throw("site.name", "is made of dots only");
  // Only the compiled sites (those with a base setting) count: a rule site
  // already loaded from this very file must read again.
  if (const qb::Site* known = qb::SiteByName(qb::Utf8ToGbk(s.name)); known && qb::IsCompiled(*known))
    Throw("site.name", "\"" + s.name + "\" is the name of a built-in site");
  s.base = o.String("base", true, kMaxTemplateBytes, "the site's address, http:// or https://");
  const Uri u = ParseUri(s.base);
  if (u.scheme != "http" && u.scheme != "https")
    Throw("site.base", "\"" + s.base + "\" is not an http or https address");
  if (!IsWebAddress(s.base)) Throw("site.base", "\"" + s.base + "\" names no host");
  if (u.query || u.fragment) Throw("site.base", "\"" + s.base + "\" has a query or fragment; give scheme and host only");
  while (!s.base.empty() && s.base.back() == '/') s.base.pop_back();
  // The page charset may be left to detection, but the fallback may not be Auto, since it has to
  // name a real charset.
  s.charset = ReadCharset(o, "charset", Charset::Auto, true);
  s.fallbackCharset = ReadCharset(o, "fallbackCharset", Charset::Utf8, false);
  if (const Json* h = o.Get("headers")) {
    if (!h->is_object()) Throw("site.headers", std::string("must be an object, not ") + TypeName(*h));
    if (h->size() > kMaxHeaders) Throw("site.headers", "holds more than " + std::to_string(kMaxHeaders) + " headers");
    // nlohmann keeps an object's keys sorted, so the headers are stored in key order, not in the
    // order of the file.
    for (auto it = h->begin(); it != h->end(); ++it) {
      const std::string field = "site.headers." + it.key();
      const std::string& name = it.key();
      if (name.empty()) Throw(field, "a header needs a name");
      for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
          Throw(field, "a header name holds only letters, digits, \"-\" and \"_\"");
      // The lower-case copy is for comparison only, because header names ignore case: "Host" and
      // "HOST" are both refused. The name is stored as the rule wrote it.
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const char* banned : {"host", "content-length", "transfer-encoding", "connection", "expect", "upgrade"})
        if (lower == banned) Throw(field, "is set by the program, not by a rule");
      if (!it.value().is_string()) Throw(field, std::string("must be a string, not ") + TypeName(it.value()));
      const std::string value = it.value().get<std::string>();
      if (value.size() > kMaxHeaderBytes) Throw(field, "is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
      // A line break ends a header in HTTP, so a value holding one would start another header and
      // get round the name checks above.
      for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0') Throw(field, "holds a line break");
      s.headers.emplace_back(name, value);
    }
  }
  // Without "pace" the defaults of SiteStage stand. Once it is given, a missing gapMs means 0 and
  // a missing perHost means 2, so the defaults written here count as well.
  if (const Json* p = o.Get("pace")) {
    const Obj pace(*p, "site.pace", {"gapMs", "perHost"});
    s.gapMs = pace.Int("gapMs", 0, 0, 60000);
    s.perHost = pace.Int("perHost", 2, 1, 8);
  }
  if (const Json* b = o.Get("block")) {
    const Obj block(*b, "site.block", {"phrases", "status"});
    s.blockPhrases = ReadStrings(block, "phrases", kMaxPhrases, 256);
    if (const Json* st = block.Get("status")) {
      if (!st->is_array()) Throw("site.block.status", std::string("must be an array of status codes, not ") + TypeName(*st));
      for (size_t i = 0; i < st->size(); ++i) {
        const Json& e = (*st)[i];
        const std::string field = "site.block.status[" + std::to_string(i) + "]";
        if (!e.is_number_integer()) Throw(field, std::string("must be a whole number, not ") + TypeName(e));
        const long long code = e.get<long long>();
        // Tested as long long, so a huge number is refused before the cast to int could turn it
        // into a plausible code.
        if (code < 100 || code > 599) Throw(field, std::to_string(code) + " is no HTTP status (100 to 599)");
        s.blockStatus.push_back(static_cast<int>(code));
      }
    }
  }
  return s;
}

// Reads nextPage for every list, and the template fields only when `templated` is set. Search
// results pass false, and the search object's allowed fields do not include those keys. A list may
// have no paging at all; nextPage must be read before the template so that giving both can be
// detected.
void ReadPaging(const Obj& o, const std::string& base, Paging& p, bool templated) {
  p.nextPage = OptionalSelector(o, "nextPage");
  if (!templated) return;
  p.pageTemplate = ReadTemplate(o, "pageTemplate", false, {"{page}", "{1}", "{2}", "{3}", "{4}", "{5}", "{6}", "{7}", "{8}", "{9}"},
                                "an address template with {page}");
  if (!p.pageTemplate.empty()) {
    if (p.pageTemplate.find("{page}") == std::string::npos) Throw(o.Path("pageTemplate"), "must hold {page}");
    if (!p.nextPage.empty()) Throw(o.Path("pageTemplate"), "give nextPage or pageTemplate, not both");
    CheckTemplateAddress(base, p.pageTemplate, o.Path("pageTemplate"));
  }
  p.pageFrom = ReadRegex(o, "pageFrom", false);
  if (p.pageFrom && p.pageTemplate.empty()) Throw(o.Path("pageFrom"), "belongs with pageTemplate");
  // Every {n} in the template needs a capture group of pageFrom to fill it. With two groups the
  // loop looks for {3} to {9}, so "/{1}/{page}" passes and "/{3}/{page}" is refused. With nine or
  // more groups nothing is left to check.
  if (p.pageFrom) {
    const int groups = p.pageFrom->CaptureCount();
    for (int g = groups + 1; g <= 9; ++g)
      if (p.pageTemplate.find("{" + std::to_string(g) + "}") != std::string::npos)
        Throw(o.Path("pageTemplate"), "uses {" + std::to_string(g) + "} but pageFrom has " + std::to_string(groups) + " groups");
  } else if (!p.pageTemplate.empty()) {
    // Without pageFrom no numbered placeholder can be filled, so even {1} is an error.
    for (int g = 1; g <= 9; ++g)
      if (p.pageTemplate.find("{" + std::to_string(g) + "}") != std::string::npos)
        Throw(o.Path("pageTemplate"), "uses {" + std::to_string(g) + "} without pageFrom");
  }
  p.lastPage = OptionalSelector(o, "lastPage");
}

// Shared by the book list and the search results; only the paging differs. The allowed fields are
// checked by the caller's Obj, so a field read here must be on both callers' lists.
void ReadBookList(const Obj& o, const std::string& base, BookListStage& b, bool templated) {
  b.present = true;
  b.list = RequiredSelector(o, "list", "the selector of one book in the list");
  b.name = RequiredSelector(o, "name", "the selector of the book's name within an entry");
  b.address = RequiredSelector(o, "address", "the selector of the book's address within an entry");
  b.author = OptionalSelector(o, "author");
  b.latest = OptionalSelector(o, "latest");
  ReadPaging(o, base, b.paging, templated);
}

CleanSet ReadClean(const Json& j, const std::string& path, bool content) {
  // Elements can be dropped only from the content. For a title "drop" is not an allowed field, so
  // Obj refuses it and the Get("drop") further down finds nothing.
  const Obj o = content ? Obj(j, path, {"replace", "remove", "drop"}) : Obj(j, path, {"replace", "remove"});
  CleanSet c;
  if (const Json* r = o.Get("replace")) {
    if (!r->is_array()) Throw(o.Path("replace"), std::string("must be an array, not ") + TypeName(*r));
    if (r->size() > kMaxReplacements) Throw(o.Path("replace"), "holds more than " + std::to_string(kMaxReplacements) + " entries");
    for (size_t i = 0; i < r->size(); ++i) {
      const Obj e((*r)[i], o.Path("replace") + "[" + std::to_string(i) + "]", {"regex", "with"});
      Replacement rep;
      rep.regex = ReadRegex(e, "regex", true);
      // Optional: without it the replacement text is empty.
      rep.with = e.String("with", false, 1024);
      c.replace.push_back(std::move(rep));
    }
  }
  c.remove = ReadStrings(o, "remove", kMaxPhrases, 1024);
  if (const Json* d = o.Get("drop")) {
    if (!d->is_array()) Throw(o.Path("drop"), std::string("must be an array of selectors, not ") + TypeName(*d));
    if (d->size() > kMaxPhrases) Throw(o.Path("drop"), "holds more than " + std::to_string(kMaxPhrases) + " entries");
    for (size_t i = 0; i < d->size(); ++i) {
      const std::string field = o.Path("drop") + "[" + std::to_string(i) + "]";
      Selector s = ReadSelector((*d)[i], field);
      // Checked after compiling, because the string form shows its kind only then. Regex and JSON
      // selectors are refused since they yield text or values, not elements of the page's tree.
      if (s.kind != SelectorKind::Css && s.kind != SelectorKind::XPath) Throw(field, "elements are dropped by CSS or XPath only");
      c.drop.push_back(std::move(s));
    }
  }
  return c;
}

// Reads the stages in a fixed order and stops at the first Fault. Site, contents and chapter are
// required; the others may be missing and then leave their part of the Rule at its defaults. The
// top Obj has an empty path, so its fields are reported by their bare names.
Rule ReadRule(const Json& j, std::string_view fileName) {
  const Obj top(j, "", {"format", "comment", "site", "categories", "books", "search", "book", "contents", "chapter", "clean"});
  Rule r;
  r.file = std::string(fileName);
  // A rule without "format" is read as the current format; one that names another is refused
  // before its other fields are read, instead of failing on one that may have changed.
  if (top.Has("format")) {
    const Json& f = *top.Get("format");
    if (!f.is_number_integer() || f.get<long long>() != kRuleFormat)
      Throw("format", "format " + f.dump() + " is not read by this program (it reads format " + std::to_string(kRuleFormat) + ")");
  }
  // The result is dropped: the call is made only to refuse a comment that is not a string or is
  // longer than 64 KB.
  top.String("comment", false, 64 * 1024);
  r.site = ReadSite(top.Required("site", "the site's name and address"));
  // Already without trailing slashes, as ReadSite leaves it, which CheckTemplateAddress relies on.
  const std::string& base = r.site.base;
  if (const Json* c = top.Get("categories")) {
    const Obj o(*c, "categories", {"page", "list", "name", "address"});
    r.categories.present = true;
    r.categories.page = ReadTemplate(o, "page", true, {}, "the address of the category page");
    CheckTemplateAddress(base, r.categories.page, "categories.page");
    r.categories.list = RequiredSelector(o, "list", "the selector of one category");
    r.categories.name = RequiredSelector(o, "name", "the selector of the category's name within an entry");
    r.categories.address = RequiredSelector(o, "address", "the selector of the category's address within an entry");
  }
  if (const Json* b = top.Get("books")) {
    const Obj o(*b, "books", {"list", "name", "author", "address", "latest", "nextPage", "pageTemplate", "pageFrom", "lastPage"});
    ReadBookList(o, base, r.books, true);
  }
  if (const Json* s = top.Get("search")) {
    const Obj o(*s, "search", {"page", "method", "body", "keyCharset", "list", "name", "author", "address", "latest", "nextPage"});
    r.search.present = true;
    r.search.page = ReadTemplate(o, "page", true, {"{key}", "{page}"}, "the search address with {key}");
    CheckTemplateAddress(base, r.search.page, "search.page");
    // The comparison is exact, so "post" in lower case is refused.
    const std::string method = o.Has("method") ? o.String("method", false, 8) : "GET";
    if (method != "GET" && method != "POST") Throw("search.method", "\"" + method + "\" is neither GET nor POST");
    r.search.post = method == "POST";
    r.search.body = ReadTemplate(o, "body", false, {"{key}", "{page}"}, "the POST body with {key}");
    if (!r.search.post && o.Has("body")) Throw("search.body", "a body belongs to a POST search");
    if (r.search.post && !o.Has("body")) Throw("search.body", "missing (a POST search sends a body)");
    // One of the two must carry the search word. A body was refused above for GET, so there only
    // the address can hold it; a POST may have {key} in either.
    if (r.search.page.find("{key}") == std::string::npos && r.search.body.find("{key}") == std::string::npos)
      Throw(r.search.post ? "search.body" : "search.page", "does not hold {key}, where the search word goes");
    // Asked with Has so that a missing keyCharset leaves the member as it was; the Utf8 passed as
    // fallback is therefore never returned here.
    if (o.Has("keyCharset")) r.search.keyCharset = ReadCharset(o, "keyCharset", Charset::Utf8, false);
    ReadBookList(o, base, r.search.results, false);
  }
  if (const Json* b = top.Get("book")) {
    const Obj o(*b, "book", {"name", "intro", "author", "cover", "contents"});
    r.book.present = true;
    r.book.name = OptionalSelector(o, "name");
    r.book.intro = OptionalSelector(o, "intro");
    r.book.author = OptionalSelector(o, "author");
    r.book.cover = OptionalSelector(o, "cover");
    r.book.contents = OptionalSelector(o, "contents");
  }
  {
    const Obj o(top.Required("contents", "how the chapter list is cut"), "contents",
                {"list", "name", "address", "volume", "nextPage", "newestFirst"});
    r.contents.list = RequiredSelector(o, "list", "the selector of one chapter (or volume heading)");
    r.contents.name = RequiredSelector(o, "name", "the selector of the chapter's name within an entry");
    r.contents.address = RequiredSelector(o, "address", "the selector of the chapter's address within an entry");
    r.contents.volume = OptionalSelector(o, "volume");
    r.contents.nextPage = OptionalSelector(o, "nextPage");
    r.contents.newestFirst = o.Bool("newestFirst", false);
  }
  {
    const Obj o(top.Required("chapter", "how a chapter's text is cut"), "chapter", {"content", "title", "nextPage", "nextPageText"});
    r.chapter.content = RequiredSelector(o, "content", "the selector of the chapter's text");
    r.chapter.title = OptionalSelector(o, "title");
    r.chapter.nextPage = OptionalSelector(o, "nextPage");
    r.chapter.nextPageText = ReadRegex(o, "nextPageText", false);
    // Tested after both are read: the pattern is of use only with the links that nextPage finds.
    if (r.chapter.nextPageText && r.chapter.nextPage.empty()) Throw("chapter.nextPageText", "belongs with chapter.nextPage");
  }
  if (const Json* c = top.Get("clean")) {
    const Obj o(*c, "clean", {"content", "title"});
    if (const Json* cc = o.Get("content")) r.cleanContent = ReadClean(*cc, "clean.content", true);
    if (const Json* ct = o.Get("title")) r.cleanTitle = ReadClean(*ct, "clean.title", false);
  }
  return r;
}

// The line and column of a byte offset, for a message about broken JSON.
std::string LineColumn(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The text as JSON, or an error in `result`.
std::optional<Json> ParseJson(std::string_view text, std::string_view fileName, LoadResult& result) {
  const auto fail = [&](std::string message) {
    result.errors.push_back({std::string(fileName), {}, std::move(message)});
    return std::nullopt;
  };
  // Size and nesting are bounded on the raw text, before the parser builds anything from it.
  if (text.size() > kMaxRuleFileBytes)
    return fail("the file is larger than " + std::to_string(kMaxRuleFileBytes / 1024) + " KB");
  if (!JsonNestingWithin(text, kMaxJsonNesting)) return fail("the JSON is nested deeper than " + std::to_string(kMaxJsonNesting));
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // nlohmann's message: "[json.exception.parse_error.101] parse error at line 1, column 2: …"
    const size_t colon = what.find(": ");
    const std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
    // nlohmann counts bytes from 1, while LineColumn takes an offset from 0. The test for 0 keeps
    // the subtraction from wrapping round to a huge size_t.
    return fail("not valid JSON at " + LineColumn(text, e.byte == 0 ? 0 : e.byte - 1) + ": " + detail);
  } catch (const Json::exception& e) {
    // A number too large for any type, for one.
    std::string what = e.what();
    if (!what.empty() && what.front() == '[' && what.find("] ") != std::string::npos) what = what.substr(what.find("] ") + 2);
    return fail("not valid JSON: " + what);
  }
}

// ReadRule finishes before push_back, so a Fault leaves `rules` untouched and an import can go on
// with its next site.
void AddRule(const Json& j, std::string_view fileName, std::string_view prefix, LoadResult& result) {
  try {
    result.rules.push_back(ReadRule(j, fileName));
  } catch (const Fault& f) {
    std::string field = std::string(prefix);
    // The prefix gives the site's place in an array: "[2]" and "site.name" make "[2].site.name".
    // The dot is left out when the prefix is empty, and an element that is no object is reported
    // as just "[2]".
    if (!f.field.empty()) field += (field.empty() ? "" : ".") + f.field;
    result.errors.push_back({std::string(fileName), field, f.message});
  }
}

}  // namespace

std::string RuleError::Text() const {
  return field.empty() ? file + ": " + message : file + ": " + field + ": " + message;
}

LoadResult ParseRuleFile(std::string_view text, std::string_view fileName) {
  LoadResult result;
  const auto j = ParseJson(text, fileName, result);
  if (!j) return result;
  if (j->is_array()) {
    result.errors.push_back({std::string(fileName), {}, "holds an array of sites: a rule file holds one site (import the array instead)"});
    return result;
  }
  if (!j->is_object()) {
    result.errors.push_back({std::string(fileName), {}, std::string("must hold a JSON object, not ") + TypeName(*j)});
    return result;
  }
  AddRule(*j, fileName, "", result);
  return result;
}

// Reports only the file's name, without its directory. The error_code form of file_size makes a
// missing file an entry in `errors` instead of an exception.
LoadResult LoadRuleFile(const std::filesystem::path& path) {
  LoadResult result;
  const std::string name = path.filename().string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    result.errors.push_back({name, {}, "cannot be read (" + ec.message() + ")"});
    return result;
  }
  // Keeps a huge file from being read into memory. ParseJson applies the same limit to the bytes
  // really read, which covers a file that grows in between.
  if (size > kMaxRuleFileBytes) {
    result.errors.push_back({name, {}, "the file is larger than " + std::to_string(kMaxRuleFileBytes / 1024) + " KB"});
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Also catches a file that has a size but could not be opened, since the failed open leaves `in`
  // in a failed state. An empty file passes and is reported by ParseRuleFile as broken JSON.
  if (!in && !in.eof()) {
    result.errors.push_back({name, {}, "cannot be read"});
    return result;
  }
  return ParseRuleFile(text.str(), name);
}

// Unlike ParseRuleFile, takes one site or an array. Each element is read on its own, so the result
// can hold both rules and errors; an array that is empty or too long is refused whole.
LoadResult ParseRuleImport(std::string_view text, std::string_view fileName) {
  LoadResult result;
  const auto j = ParseJson(text, fileName, result);
  if (!j) return result;
  if (j->is_object()) {
    AddRule(*j, fileName, "", result);
    return result;
  }
  if (!j->is_array()) {
    result.errors.push_back({std::string(fileName), {}, std::string("must hold a site or an array of sites, not ") + TypeName(*j)});
    return result;
  }
  if (j->empty()) {
    result.errors.push_back({std::string(fileName), {}, "the array holds no site"});
    return result;
  }
  if (j->size() > kMaxSitesPerImport) {
    result.errors.push_back({std::string(fileName), {}, "holds more than " + std::to_string(kMaxSitesPerImport) + " sites"});
    return result;
  }
  for (size_t i = 0; i < j->size(); ++i) AddRule((*j)[i], fileName, "[" + std::to_string(i) + "]", result);
  return result;
}

}  // namespace qb::rules
