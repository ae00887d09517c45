// Random chapter texts (GBK HTML, as the cutters give them) into ChapterBlocks,
// and its paragraphs with a random title into the EPUB writer's chapter
// document. Input: the title (GBK), the separator line, the chapter text.
//
// Invariants: every paragraph is non-empty, valid UTF-8, one line, trimmed,
// and without characters XML may not hold; every picture's address stands in
// the text; the paragraphs together are at most three times the text (a bad
// GBK byte becomes U+FFFD, three bytes). The chapter document is well-formed
// XML (libxml2, no recovery), its heading is the title and its paragraphs are
// the blocks, byte for byte (DEL left out), in order.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/gbk.h"
#include "fuzz_support.h"
#include "export/export_epub.h"
#include "export/export_formats.h"

namespace {


// A strict UTF-8 check: no overlong form, no surrogate, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool StartsOrEndsWithSpace(std::string_view s) {
  static constexpr std::string_view kIdeographic = "\xE3\x80\x80";
  return s.front() == ' ' || s.back() == ' ' || s.substr(0, 3) == kIdeographic ||
         (s.size() >= 3 && s.substr(s.size() - 3) == kIdeographic);
}

bool HasControl(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

std::string Content(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// The elements named `name` below `node`, in document order.
void Collect(xmlNode* node, std::string_view name, std::vector<xmlNode*>& out) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) out.push_back(n);
    Collect(n->children, name, out);
  }
}

void Silent(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = qb::fuzz::Parts(all, 2);
  const std::string_view title = parts[0];
  const std::string_view html = parts[1];

  const std::vector<qb::Block> blocks = qb::ChapterBlocks(html);
  size_t total = 0;
  std::map<std::string, std::string> pictures;
  std::set<std::string> seen;
  std::vector<std::string> paragraphs;  // what the document is to show, in order
  for (const qb::Block& block : blocks) {
    FUZZ_CHECK(!block.text.empty());
    total += block.text.size();
    if (block.kind == qb::Block::Kind::Picture) {
      FUZZ_CHECK(html.find(block.text) != std::string_view::npos);
      // Every other picture is in the book (as one that arrived), the rest left out.
      if (seen.insert(block.text).second && seen.size() % 2 == 1)
        pictures[block.text] = "images/img" + std::to_string(seen.size()) + ".png";
      continue;
    }
    FUZZ_CHECK(ValidUtf8(block.text));
    FUZZ_CHECK(!HasControl(block.text));
    FUZZ_CHECK(!StartsOrEndsWithSpace(block.text));
  }
  FUZZ_CHECK(total <= 3 * html.size());
  for (const qb::Block& block : blocks) {
    if (block.kind == qb::Block::Kind::Text) {
      // The document leaves out DEL, which a paragraph keeps (XML allows it, but it shows as nothing).
      std::string shown = block.text;
      std::erase(shown, '\x7F');
      paragraphs.push_back(shown);
    } else if (pictures.count(block.text)) {
      paragraphs.push_back(std::string());
    }
  }

  // The title as the export has it: the contents line in UTF-8.
  const std::string shownTitle = qb::GbkToUtf8(title);
  const std::string xhtml = qb::ChapterXhtml(shownTitle, blocks, pictures);
  xmlDoc* doc = xmlReadMemory(xhtml.data(), static_cast<int>(xhtml.size()), "chapter.xhtml", "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  FUZZ_CHECK(doc != nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  std::vector<xmlNode*> headings, found;
  Collect(root, "h1", headings);
  Collect(root, "p", found);
  FUZZ_CHECK(headings.size() == 1);
  // The title with its line breaks and TABs as spaces and other control characters gone.
  std::string expectedTitle;
  for (const char c : shownTitle) {
    if (c == '\t' || c == '\r' || c == '\n') expectedTitle += ' ';
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) expectedTitle += c;
  }
  FUZZ_CHECK(Content(headings[0]) == expectedTitle);
  FUZZ_CHECK(found.size() == paragraphs.size());
  for (size_t i = 0; i < found.size(); ++i) FUZZ_CHECK(Content(found[i]) == paragraphs[i]);
  xmlFreeDoc(doc);
  return 0;
}
