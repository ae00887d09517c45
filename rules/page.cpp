/*
 * Turns the bytes of a fetched page into the items, texts, paragraphs and absolute addresses that
 * selectors ask for. Decoding and parsing wait until they are needed: Text() decodes, Document()
 * builds the libxml2 tree, and Fragment() and JsonOf() parse smaller texts and keep them by
 * content. Select() hands a selector to the XPath, JSON or regex runner, and ValueOf() and
 * TextOf() turn the resulting items into strings. Items point into trees and JSON values that the
 * Page owns, so they must not outlive it. Whether Text() ran before Document() decides how the
 * tree is parsed.
 */
#include "rules/page.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/gbk.h"
#include "rules/json_depth.h"
#include "rules/libxml_quiet.h"
#include "rules/html_text.h"
#include "rules/limits.h"
#include "rules/url.h"

namespace qb::rules {

using Json = nlohmann::json;

namespace {

void IgnoreGeneric(void*, const char*, ...) {}

// Set when the parser met bytes that are no character in the page's charset
// on this thread (bad UTF-8, or input that iconv could not convert).
thread_local bool tlsBadInput = false;

void IgnoreStructured(void*, xmlErrorPtr e) {
  if (e && (e->code == XML_ERR_INVALID_ENCODING || e->domain == XML_FROM_I18N)) tlsBadInput = true;
}

// The iconv name the HTML parser decodes a charset with: the same tables
// the program's own conversions were made from.
const char* ParserEncoding(Charset charset) {
  switch (charset) {
    case Charset::Gbk: return "CP936";
    case Charset::Gb18030: return "GB18030";
    case Charset::Big5: return "CP950";
    case Charset::Auto:
    case Charset::Utf8: break;
  }
  return "UTF-8";
}

const char* Name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

uint8_t KindOf(const xmlNode* n) {
  return n->name ? ElementKindOf(reinterpret_cast<const char*>(n->name)) : static_cast<uint8_t>(kOther);
}

// KindOf for one walk: the parser keeps each element name once per page, so
// the name's address stands for the name while the page lives.
class KindCache {
 public:
  uint8_t operator()(const xmlNode* n) {
    // Two names may share a slot; the later one then replaces the earlier, which costs a fresh
    // lookup but not a wrong kind, since the whole pointer is compared. An unused slot holds a
    // null name with kOther, the answer KindOf gives for a node without a name.
    Slot& s = slots_[(reinterpret_cast<uintptr_t>(n->name) >> 3) & 15];
    if (s.name != n->name) {
      s.name = n->name;
      s.kind = KindOf(n);
    }
    return s.kind;
  }

 private:
  struct Slot {
    const xmlChar* name = nullptr;
    uint8_t kind = kOther;
  };
  std::array<Slot, 16> slots_{};
};

bool IsBlock(const xmlNode* n) { return KindOf(n) == kBlock; }

// A missing attribute and an empty one both come back as an empty string; callers that must tell
// them apart ask HasProp first.
std::string Prop(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

bool HasProp(const xmlNode* n, const char* name) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)); }

// For an element this is the raw text of everything below it, with hidden elements and blanks as
// they stand; TextOf is the walk that leaves those out.
std::string Content(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// Walks the nodes below `root` in document order without recursion (a page
// may nest elements thousands deep), telling `visit` about each element and
// text as it enters it and `leave` about each element it entered as it leaves.
// `visit` returns whether to go into the element.
template <class Visit, class Leave>
void Walk(const xmlNode* root, Visit visit, Leave leave) {
  const xmlNode* n = root->children;
  while (n) {
    // The type is checked before the children because other node types, such as entity references,
    // can have children that are not page content.
    const bool enter = visit(n) && n->type == XML_ELEMENT_NODE && n->children;
    if (enter) {
      n = n->children;
      continue;
    }
    // An element that was not entered, because `visit` refused it or it is empty, is reported too,
    // with false. A dropped block therefore still ends the line it stood in.
    if (n->type == XML_ELEMENT_NODE) leave(n, false);
    // Climbs until some ancestor has a next sibling. Below a root div, the text in <p>x</p> climbs
    // to p and reports it, and if p is the last child the next climb reaches the root and ends the
    // walk without reporting it.
    while (n != root && !n->next) {
      n = n->parent;
      if (!n || n == root) return;
      leave(n, true);
    }
    if (n == root) return;
    n = n->next;
  }
}

// An attribute's value without copying it where the parser keeps it as one
// text node (nearly always); `buffer` holds it otherwise.
const char* AttributeValue(const xmlNode* n, const char* name, std::string& buffer) {
  const xmlAttr* a = xmlHasProp(n, reinterpret_cast<const xmlChar*>(name));
  // Null means the attribute is missing and "" that it is empty, a difference the bare [name] test
  // depends on. The pointer lasts no longer than the tree or, in the copied case, than the next
  // change of `buffer`.
  if (!a) return nullptr;
  if (!a->children) return "";
  if (a->children->type == XML_TEXT_NODE && !a->children->next) return reinterpret_cast<const char*>(a->children->content);
  buffer = Content(reinterpret_cast<const xmlNode*>(a));
  return buffer.c_str();
}

// Whether an element matches one compound selector, as its XPath would.
bool Matches(const xmlNode* n, const SimpleCompound& c, bool (*blank)(unsigned char) = IsAsciiBlank) {
  // One buffer serves all the tests of the compound, since MatchesCompound is done with one value
  // before it asks for the next.
  std::string buffer;
  return MatchesCompound(
      n->name ? reinterpret_cast<const char*>(n->name) : "", c,
      [&](const std::string& name) { return AttributeValue(n, name.c_str(), buffer); }, blank);
}

// A regex group or an XPath string as text: tags taken out, character
// references decoded, blanks collapsed.
std::string DecodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    // A reference may have at most 11 characters between "&" and ";". Anything longer, unknown or
    // malformed keeps its "&" and the text after it is copied on, so an address such as "?a=1&b=2"
    // survives.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    const std::string name(s.substr(i + 1, semi - i - 1));
    char32_t cp = 0;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits = name.substr(hex ? 2 : 1);
      // The limit of seven digits keeps std::stoul from overflowing: the largest hex value let
      // through is 0xFFFFFFF. Leading zeros count towards the seven.
      if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
          digits.size() > 7) {
        out += '&';
        continue;
      }
      cp = static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
      // Zero, surrogates and values beyond U+10FFFF have no UTF-8 form, so they become the
      // replacement character.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if (const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
      cp = e->value;
    } else {
      out += '&';
      continue;
    }
    AppendUtf8(out, cp);
    // Jumping to the semicolon keeps decoded text from being decoded again: "&amp;lt;" gives
    // "&lt;", not "<".
    i = semi;
  }
  return out;
}

// Tags go before references are decoded, so "&lt;b&gt;" ends as the visible text "<b>"; the other
// order would remove it as a tag.
std::string StripTagsAndDecode(std::string_view s) {
  std::string bare;
  bare.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      const size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        // A tag counts as a blank, so "one<br>two" gives "one two". A "<" with no ">" after it is
        // kept as text.
        bare += ' ';
        i = close;
        continue;
      }
    }
    bare += s[i];
  }
  LineCollector c(nullptr);
  c.Text(DecodeEntities(bare).c_str());
  return c.Take();
}

// For text that is already decoded, such as JSON values and attributes: tags and references in it
// stay as they are.
std::string CollapseBlanks(std::string_view s) {
  LineCollector c(nullptr);
  c.Text(std::string(s).c_str());
  return c.Take();
}

std::string JsonText(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return {};
  // Numbers, booleans, arrays and objects come out as compact JSON, 12 as "12". The replace
  // handler matters because dump() would otherwise throw on a string that is not valid UTF-8.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void QuietLibxml() {
  // Library set-up is done once per process, while the handlers below belong to the calling thread
  // and so must stay outside the call_once.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // Set every time (it is two assignments): other code on the thread may
  // have set handlers of its own, and Document() counts on this one.
  xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
}

// Owns one parsed tree, the XPath context on it and the expressions compiled so far. Copying is
// forbidden because the destructor frees all three.
struct Page::Html {
  xmlDocPtr doc = nullptr;
  xmlXPathContextPtr context = nullptr;
  std::map<std::string, xmlXPathCompExprPtr> compiled;

  Html(std::string_view text, const std::string& address, const char* encoding = "UTF-8") {
    // HTML_PARSE_IGNORE_ENC makes the parser keep to the encoding given here even when a meta tag
    // in the page names another; NONET keeps it off the network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;
    if (!text.empty())
      doc = htmlReadMemory(text.data(), static_cast<int>(text.size()), address.c_str(), encoding, options);
    // Empty text, or text the parser makes nothing of, gets an empty document, so selectors find
    // nothing there instead of meeting a null tree.
    if (!doc) doc = htmlNewDocNoDtD(nullptr, nullptr);
    context = xmlXPathNewContext(doc);
  }
  ~Html() {
    for (auto& [_, comp] : compiled) xmlXPathFreeCompExpr(comp);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
  }
  Html(const Html&) = delete;
  Html& operator=(const Html&) = delete;

  const xmlNode* Root() const {
    // An empty document has no root element, so the document itself stands in. The cast works
    // because xmlDoc and xmlNode begin with the same fields, type and children among them; callers
    // read no further than those.
    const xmlNode* root = xmlDocGetRootElement(doc);
    return root ? root : reinterpret_cast<const xmlNode*>(doc);
  }

  std::vector<Item> Run(const std::string& expression, const xmlNode* scope) {
    // Compiled expressions are kept because a list runs the same field selectors on row after row.
    // A failed compile leaves a null entry, which is tried again and throws again next time.
    auto& comp = compiled[expression];
    if (!comp) comp = xmlXPathCompile(reinterpret_cast<const xmlChar*>(expression.c_str()));
    if (!comp) throw SelectError("XPath: \"" + expression + "\" does not compile");
    // The context is shared by all runs on this tree, so the node and the step count are set anew
    // each time; a count left standing would charge one expression for the steps of those before
    // it.
    context->node = const_cast<xmlNode*>(scope ? scope : reinterpret_cast<const xmlNode*>(doc));
    context->opLimit = kXPathOpLimit;
    context->opCount = 0;
    xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, context);
    if (!result) {
      if (context->opCount >= context->opLimit) throw SelectError("XPath: the expression took too many steps on this page");
      throw SelectError("XPath: the expression failed on this page");
    }
    std::vector<Item> items;
    switch (result->type) {
      case XPATH_NODESET:
        if (result->nodesetval) {
          const int n = result->nodesetval->nodeNr;
          for (int i = 0; i < n && items.size() < kMaxItems; ++i)
            items.push_back({Item::Kind::Node, result->nodesetval->nodeTab[i], {}});
        }
        break;
      // A scalar result becomes one text item, even when it is an empty string: count(//a) on a
      // page with three links gives the single item "3".
      case XPATH_STRING:
      case XPATH_NUMBER:
      case XPATH_BOOLEAN: {
        xmlChar* s = xmlXPathCastToString(result);
        if (s) {
          items.push_back({Item::Kind::Text, nullptr, reinterpret_cast<const char*>(s)});
          xmlFree(s);
        }
        break;
      }
      default: break;
    }
    xmlXPathFreeObject(result);
    return items;
  }
};

struct Page::JsonDoc {
  Json value;
};

Page::Page(std::string_view bytes, std::string_view address, std::string_view contentType, Charset ruleCharset,
           Charset fallback)
    : address_(address), budget_(std::chrono::milliseconds(kRegexBudgetMs)) {
  QuietLibxml();
  // The cut comes before the charset is worked out, so that choice and all later decoding see the
  // same bytes.
  if (bytes.size() > kMaxPageBytes) bytes = bytes.substr(0, kMaxPageBytes);
  charset_ = PageCharset(ruleCharset, fallback, contentType, bytes);
  bytes_ = bytes;
}

// Defined here, where Html and JsonDoc are complete types, as the unique_ptr members need to
// delete them.
Page::~Page() = default;

std::string_view Page::Text() {
  if (!textReady_) {
    textReady_ = true;
    const bool utf8 = charset_ == Charset::Utf8 || charset_ == Charset::Auto;
    // Only valid UTF-8 without a byte order mark is used in place. Other input is decoded into
    // owned_, and ScanText() later tells the two cases apart by the data pointer.
    if (utf8 && bytes_.substr(0, 3) != "\xEF\xBB\xBF" && IsValidUtf8(bytes_)) {
      text_ = bytes_;  // as it came: no copy
    } else {
      owned_ = DecodeToUtf8(bytes_, utf8 ? Charset::Utf8 : charset_);
      text_ = owned_;
    }
  }
  return text_;
}

Page::Html& Page::Document() {
  if (html_) return *html_;
  QuietLibxml();
  if (!textReady_) {
    // The parser decodes (and so checks) the page itself. Only where it meets
    // bytes that are no character in the charset is the page parsed again,
    // decoded by Text() with each such byte made U+FFFD, so that the rest of
    // the page is not lost.
    tlsBadInput = false;
    html_ = std::make_unique<Html>(bytes_, address_, ParserEncoding(charset_));
    if (!tlsBadInput) return *html_;
    html_.reset();
  }
  html_ = std::make_unique<Html>(Text(), address_);
  return *html_;
}

// Keeping the tree by its text saves parsing a row again for each of its fields, and keeps the
// nodes that items point to alive as long as the Page.
Page::Html& Page::Fragment(const std::string& text) {
  auto& h = fragmentByText_[text];
  if (!h) h = std::make_unique<Html>(text, address_);
  return *h;
}

const void* Page::JsonOf(const std::string& text) {
  auto& j = jsonByText_[text];
  if (!j) {
    j = std::make_unique<JsonDoc>();
    if (!JsonNestingWithin(text, kMaxJsonNesting)) throw SelectError("the JSON is nested deeper than " + std::to_string(kMaxJsonNesting));
    try {
      j->value = Json::parse(text);
    } catch (const Json::exception& e) {
      jsonByText_.erase(text);
      // nlohmann's message starts with its own code: "[json.exception.parse_error.101] parse error …".
      std::string what = e.what();
      if (!what.empty() && what.front() == '[' && what.find("] ") != std::string::npos) what = what.substr(what.find("] ") + 2);
      throw SelectError("the answer is not JSON (" + what + ")");
    }
  }
  return &j->value;
}

// The whole page text is the cache key, so repeated selectors on one JSON answer parse it once.
const void* Page::JsonRoot() { return JsonOf(std::string(Text())); }

std::vector<Item> Page::Select(const Selector& sel, const Item* scope) {
  switch (sel.kind) {
    case SelectorKind::Css:
    case SelectorKind::XPath: return RunXPath(sel, scope);
    case SelectorKind::Json: return RunJson(sel, scope);
    case SelectorKind::Regex: return RunRegex(sel, scope);
  }
  return {};
}

std::vector<Item> Page::RunXPath(const Selector& sel, const Item* scope) {
  if (!scope) return Document().Run(sel.xpathFromRoot, nullptr);
  switch (scope->kind) {
    case Item::Kind::Node: {
      const auto* node = static_cast<const xmlNode*>(scope->ptr);
      // CSS of single compounds under an element (a row's "a", "span.time"):
      // the element and those below it that match, in document order, as
      // its XPath (descendant-or-self) finds them, without the XPath engine.
      if (sel.kind == SelectorKind::Css && !sel.simple.empty() && node->type == XML_ELEMENT_NODE) {
        // Hidden elements are searched here as well, unlike in the text walks. With IsXPathBlank a
        // form feed does not part two class words, as in normalize-space.
        std::vector<Item> items;
        const auto take = [&](const xmlNode* n) {
          if (items.size() >= kMaxItems) return;
          for (const SimpleCompound& c : sel.simple)
            if (Matches(n, c, IsXPathBlank)) {
              // The break keeps an element that meets several alternatives, as in "a, .name", from
              // being listed twice.
              items.push_back({Item::Kind::Node, n, {}});
              break;
            }
        };
        take(node);
        Walk(
            node,
            [&](const xmlNode* n) {
              if (n->type != XML_ELEMENT_NODE) return false;
              take(n);
              return true;
            },
            [](const xmlNode*, bool) {});
        return items;
      }
      return Document().Run(sel.xpathFromItem, node);
    }
    case Item::Kind::Text: {
      Html& f = Fragment(scope->text);
      return f.Run(sel.xpathFromItem, f.Root());
    }
    case Item::Kind::Json: {
      const Json& j = *static_cast<const Json*>(scope->ptr);
      // A JSON string is read as HTML of its own; numbers, objects and other values have no markup
      // and give no items.
      if (!j.is_string()) return {};
      Html& f = Fragment(j.get<std::string>());
      return f.Run(sel.xpathFromItem, f.Root());
    }
  }
  return {};
}

std::vector<Item> Page::RunJson(const Selector& sel, const Item* scope) {
  const Json* root = nullptr;
  if (!scope) {
    root = static_cast<const Json*>(JsonRoot());
  } else if (scope->kind == Item::Kind::Json) {
    root = static_cast<const Json*>(scope->ptr);
  } else if (scope->kind == Item::Kind::Text) {
    root = static_cast<const Json*>(JsonOf(scope->text));
  } else {
    root = static_cast<const Json*>(JsonOf(Content(static_cast<const xmlNode*>(scope->ptr))));
  }
  // Each step maps the current values to the next set. A value the step does not fit, such as a
  // key asked of an array, drops out without an error, and a selector without steps gives the root
  // itself.
  std::vector<const Json*> current{root};
  for (const JsonStep& step : sel.json) {
    std::vector<const Json*> next;
    const auto add = [&](const Json* j) {
      if (next.size() < kMaxItems) next.push_back(j);
    };
    for (const Json* j : current) {
      switch (step.kind) {
        case JsonStep::Kind::Key:
          if (j->is_object()) {
            const auto it = j->find(step.key);
            if (it != j->end()) add(&*it);
          }
          break;
        case JsonStep::Kind::Index:
          if (j->is_array()) {
            const long size = static_cast<long>(j->size());
            // A negative index counts from the end: with 3 elements, -1 becomes 2, while -4
            // becomes -1 and is refused by the range check.
            const long at = step.index < 0 ? size + step.index : step.index;
            if (at >= 0 && at < size) add(&(*j)[static_cast<size_t>(at)]);
          }
          break;
        case JsonStep::Kind::Wildcard:
          // nlohmann::json keeps an object's members sorted by key, so they come in that order;
          // array elements keep their places.
          if (j->is_array() || j->is_object())
            for (const Json& child : *j) add(&child);
          break;
        case JsonStep::Kind::Descend: {
          // Every value under the key at any depth, in document order; the
          // nesting was capped when the JSON was parsed.
          std::vector<const Json*> stack{j};
          while (!stack.empty() && next.size() < kMaxItems) {
            const Json* k = stack.back();
            stack.pop_back();
            if (k->is_object()) {
              const auto it = k->find(step.key);
              if (it != k->end()) add(&*it);
            }
            if (k->is_array() || k->is_object()) {
              std::vector<const Json*> children;
              for (const Json& child : *k) children.push_back(&child);
              // Children are pushed in reverse so that the first is popped first. An object's own
              // match precedes deeper ones: {"a":{"id":1},"id":2} gives 2, then 1. Matched values
              // are searched too, so nested matches are also found.
              for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
            }
          }
          break;
        }
      }
    }
    current = std::move(next);
  }
  std::vector<Item> items;
  for (const Json* j : current) items.push_back({Item::Kind::Json, j, {}});
  return items;
}

std::vector<Item> Page::RunRegex(const Selector& sel, const Item* scope) {
  // Holds text made for this call, which `subject` only views; the matched groups are copied into
  // the items before it goes.
  std::string owned;
  std::string_view subject;
  if (!scope) {
    subject = Text();
  } else if (scope->kind == Item::Kind::Text) {
    subject = scope->text;
  } else if (scope->kind == Item::Kind::Json) {
    owned = JsonText(*static_cast<const Json*>(scope->ptr));
    subject = owned;
  } else {
    // An element: its markup as the page's source would show it.
    const auto* node = static_cast<const xmlNode*>(scope->ptr);
    xmlBufferPtr buf = xmlBufferCreate();
    htmlNodeDump(buf, node->doc, const_cast<xmlNode*>(node));
    owned.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    subject = owned;
  }
  std::vector<Item> items;
  const std::string error = sel.regex->ForEachMatch(subject, budget_, [&](const Regex::Match& m) {
    items.push_back({Item::Kind::Text, nullptr, std::string(m.Group(subject, sel.group))});
    return items.size() < kMaxItems;
  });
  // An error discards the matches collected so far: a partial list would look like a complete one.
  // budget_ is shared by all regex runs of this Page.
  if (!error.empty()) throw SelectError("regex: " + error);
  return items;
}

std::string Page::TextOf(const Item& item) {
  switch (item.kind) {
    case Item::Kind::Text: return StripTagsAndDecode(item.text);
    case Item::Kind::Json: return CollapseBlanks(JsonText(*static_cast<const Json*>(item.ptr)));
    case Item::Kind::Node: break;
  }
  const auto* node = static_cast<const xmlNode*>(item.ptr);
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE && node->type != XML_HTML_DOCUMENT_NODE)
    return CollapseBlanks(Content(node));
  // With no paragraph list, a break is only a blank, so <p>a</p><p>b</p> gives "a b". The walk
  // starts below the item, so an item that is itself a script or button still yields its text.
  LineCollector c(nullptr);
  Walk(
      node,
      [&](const xmlNode* n) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
          c.Text(reinterpret_cast<const char*>(n->content));
          return false;
        }
        if (n->type != XML_ELEMENT_NODE) return false;
        const uint8_t kind = KindOf(n);
        if (kind == kHidden) return false;
        if (kind == kBreak || kind == kBlock) c.Break();
        return true;
      },
      [&](const xmlNode* n, bool) {
        if (IsBlock(n)) c.Break();
      });
  return c.Take();
}

std::string Page::ValueOf(const Selector& sel, const Item& item, const Pick& pick) {
  switch (item.kind) {
    // JSON values ignore the pick and keep their blanks; TextOf is what collapses them.
    case Item::Kind::Json: return JsonText(*static_cast<const Json*>(item.ptr));
    case Item::Kind::Text:
      switch (pick.kind) {
        case Pick::Kind::Html: return item.text;
        case Pick::Kind::Text: return TextOf(item);
        case Pick::Kind::Attr:
          // An attribute asked for by the selector itself: from the first
          // element of the text. A field that wants an address by default
          // takes a regex group or an XPath string as the address itself.
          if (sel.pick.kind == Pick::Kind::Attr) {
            Html& f = Fragment(item.text);
            const auto found = f.Run("descendant::*[@" + pick.attr + "][1]", nullptr);
            return found.empty() ? std::string() : Prop(static_cast<const xmlNode*>(found[0].ptr), pick.attr.c_str());
          }
          // Only references are decoded, so "list.php?a=1&amp;b=2" becomes "list.php?a=1&b=2".
          return DecodeEntities(item.text);
        case Pick::Kind::Default: return TextOf(item);
      }
      return {};
    case Item::Kind::Node: break;
  }
  const auto* node = static_cast<const xmlNode*>(item.ptr);
  // An attribute node, as //a/@href selects, is already the value, whatever the pick says.
  if (node->type == XML_ATTRIBUTE_NODE) return Content(node);
  if (node->type != XML_ELEMENT_NODE) return pick.kind == Pick::Kind::Html ? Content(node) : TextOf(item);
  switch (pick.kind) {
    case Pick::Kind::Attr: return HasProp(node, pick.attr.c_str()) ? Prop(node, pick.attr.c_str()) : std::string();
    case Pick::Kind::Html: {
      xmlBufferPtr buf = xmlBufferCreate();
      // Dumping the children one by one gives the inner markup without the element's own tags.
      for (const xmlNode* c = node->children; c; c = c->next) htmlNodeDump(buf, node->doc, const_cast<xmlNode*>(c));
      std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
      xmlBufferFree(buf);
      return s;
    }
    case Pick::Kind::Text:
    case Pick::Kind::Default: return TextOf(item);
  }
  return {};
}

std::vector<std::string> Page::Values(const Selector& sel, const Item* scope, const Pick& fallback) {
  // The selector's own pick wins; the caller's fallback applies where it names none.
  const Pick& pick = sel.pick.kind == Pick::Kind::Default ? fallback : sel.pick;
  std::vector<std::string> values;
  for (const Item& item : Select(sel, scope)) {
    if (item.kind == Item::Kind::Node && pick.kind == Pick::Kind::Attr) {
      const auto* node = static_cast<const xmlNode*>(item.ptr);
      // Elements lacking the attribute are skipped, though one with an empty attribute still gives
      // "". With JSON nulls left out as well, positions here need not match those from Select().
      if (node->type == XML_ELEMENT_NODE && !HasProp(node, pick.attr.c_str())) continue;
    }
    if (item.kind == Item::Kind::Json && static_cast<const Json*>(item.ptr)->is_null()) continue;
    values.push_back(ValueOf(sel, item, pick));
  }
  return values;
}

std::string Page::First(const Selector& sel, const Item* scope, const Pick& fallback) {
  auto values = Values(sel, scope, fallback);
  // "" stands both for no match and for an empty first value.
  return values.empty() ? std::string() : std::move(values.front());
}

std::string Page::Absolute(std::string_view link) {
  if (!baseLooked_) {
    // The base is settled at the first call. If no tree exists by then, the page's address is used
    // and a tree built later does not change that, so a caller working without the tree must call
    // UseBaseHref() first.
    baseLooked_ = true;
    baseAddress_ = address_;
    // <base href> stands in the head: look there only, not through the page.
    const xmlNode* root = html_ ? xmlDocGetRootElement(html_->doc) : nullptr;
    for (const xmlNode* head = root ? root->children : nullptr; head; head = head->next) {
      if (head->type != XML_ELEMENT_NODE || std::strcmp(Name(head), "head") != 0) continue;
      for (const xmlNode* n = head->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || std::strcmp(Name(n), "base") != 0 || !HasProp(n, "href")) continue;
        const std::string base = AbsoluteWebAddress(address_, Prop(n, "href"));
        if (!base.empty()) baseAddress_ = base;
        // The first base with an href decides, even when it does not resolve and the page's
        // address stays in force.
        break;
      }
      break;
    }
  }
  if (!resolver_) resolver_.emplace(baseAddress_);
  return (*resolver_)(link);
}

void Page::UseBaseHref(const std::optional<std::string>& href) {
  baseLooked_ = true;
  // The resolver was built from the old base, so it has to be made again.
  resolver_.reset();
  baseAddress_ = address_;
  if (!href) return;
  const std::string base = AbsoluteWebAddress(address_, *href);
  if (!base.empty()) baseAddress_ = base;
}

std::optional<std::string_view> Page::ScanText() {
  // Only pages the tree reads as the scan does: nothing here may change how
  // Document() parses a page the scan gives back (it reads Text() where that
  // was made first).
  if (charset_ == Charset::Gbk) {
    // A byte that is no character (a lead byte at the very end, say): how
    // libxml2 reads what is around it is the tree's to tell.
    if (gbkScan_ == ScanState::Unknown) {
      // The decoded text is kept apart from text_, and textReady_ stays unset, so Document() still
      // parses the raw GBK bytes if the scan gives the page back.
      gbkText_ = DecodeToUtf8(bytes_, Charset::Gbk);
      gbkScan_ = gbkText_.find("\xEF\xBF\xBD") == std::string::npos ? ScanState::Yes : ScanState::No;
    }
    if (gbkScan_ == ScanState::No) return std::nullopt;
    return std::string_view(gbkText_);
  }
  if (charset_ != Charset::Utf8 && charset_ != Charset::Auto) return std::nullopt;
  if (!textReady_) {
    if (bytes_.substr(0, 3) == "\xEF\xBB\xBF" || !IsValidUtf8(bytes_)) return std::nullopt;
    textReady_ = true;
    text_ = bytes_;  // as Text() takes valid UTF-8
  }
  // Text() may have run earlier and decoded a page with a byte order mark or bad bytes into a
  // copy; such a page is left to the tree.
  if (text_.data() != bytes_.data() || text_.size() != bytes_.size()) return std::nullopt;
  return text_;
}

void Page::AppendParagraphs(const Item& item, const std::unordered_set<const void*>& dropped,
                            std::vector<Paragraph>& out, const std::vector<SimpleCompound>& droppedBy) {
  const xmlNode* root = nullptr;
  if (item.kind == Item::Kind::Node) {
    root = static_cast<const xmlNode*>(item.ptr);
  } else {
    const std::string text = item.kind == Item::Kind::Text ? item.text : JsonText(*static_cast<const Json*>(item.ptr));
    // Text and JSON items are parsed as HTML, so breaks and blocks inside a JSON string split it
    // into paragraphs too.
    root = Fragment(text).Root();
  }
  LineCollector c(&out);
  KindCache kindOf;
  // A text or attribute node has no structure to walk and becomes one paragraph, its line ends
  // counting as blanks.
  if (root->type != XML_ELEMENT_NODE && root->type != XML_DOCUMENT_NODE && root->type != XML_HTML_DOCUMENT_NODE) {
    c.Text(Content(root).c_str());
    c.Break();
    return;
  }
  Walk(
      root,
      [&](const xmlNode* n) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
          c.Text(reinterpret_cast<const char*>(n->content));
          return false;
        }
        if (n->type != XML_ELEMENT_NODE) return false;
        const uint8_t kind = kindOf(n);
        if (kind == kHidden || (!dropped.empty() && dropped.count(n))) return false;
        // The loop's `c` is a compound and hides the collector of the same name until the loop
        // ends.
        for (const SimpleCompound& c : droppedBy)
          if (Matches(n, c)) return false;
        if (kind == kBreak) {
          c.Break();
          return false;
        }
        if (kind == kImage) {
          // The first attribute that gives a usable address wins, so a data-original is taken
          // before src, and an unusable one falls through to the next. A picture with none of them
          // adds nothing and does not split the line.
          for (const char* attr : {"data-original", "data-src", "src"})
            if (HasProp(n, attr)) {
              const std::string address = Absolute(Prop(n, attr));
              if (!address.empty()) {
                c.Picture(address);
                break;
              }
            }
          return false;
        }
        if (kind == kBlock) c.Break();
        return true;
      },
      [&](const xmlNode* n, bool) {
        if (kindOf(n) == kBlock) c.Break();
      });
  // Text after the last break is still in the collector; without this the last line would be lost.
  c.Break();
}

}  // namespace qb::rules
