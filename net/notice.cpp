#include "net/notice.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/settings.h"
#include "net/http_client.h"

namespace qb {
namespace {

// The page is read as ISO-8859-1, byte for code point, and written back the
// same way, so the GBK bytes of the notice pass through untouched: no GBK
// trail byte is a character that HTML gives a meaning to.
constexpr const char* kByteEncoding = "ISO-8859-1";

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool NameIs(const xmlChar* name, std::string_view wanted) {
  if (!name) return false;
  const std::string_view n(reinterpret_cast<const char*>(name));
  return n.size() == wanted.size() && std::equal(n.begin(), n.end(), wanted.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// An address that runs script when followed: "javascript:" or "vbscript:",
// whatever its case, and with the blanks and control bytes a browser skips.
bool IsScriptAddress(const xmlChar* value) {
  if (!value) return false;
  std::string v;
  for (const char* p = reinterpret_cast<const char*>(value); *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c > ' ') v += static_cast<char>(std::tolower(c));
  }
  return v.starts_with("javascript:") || v.starts_with("vbscript:");
}

void Clean(xmlNode* node) {
  for (xmlNode* child = node->children; child;) {
    xmlNode* next = child->next;
    const bool drop = child->type == XML_COMMENT_NODE ||
                      (child->type == XML_ELEMENT_NODE && NameIs(child->name, "script"));
    if (drop) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      for (xmlAttr* attr = child->properties; attr;) {
        xmlAttr* nextAttr = attr->next;
        const std::string_view name(reinterpret_cast<const char*>(attr->name));
        xmlChar* value = xmlNodeListGetString(child->doc, attr->children, 1);
        const bool handler = name.size() > 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'o' &&
                             std::tolower(static_cast<unsigned char>(name[1])) == 'n';
        if (handler || IsScriptAddress(value)) xmlRemoveProp(attr);
        xmlFree(value);
        attr = nextAttr;
      }
      Clean(child);
    }
    child = next;
  }
}

xmlNode* FindBody(xmlNode* node) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (NameIs(n->name, "body")) return n;
    if (xmlNode* inner = FindBody(n->children)) return inner;
  }
  return nullptr;
}

// Whether the page says where its body is: an "<html", "<head" or "<body"
// tag, in any case.
bool HasDocumentTags(std::string_view page) {
  const auto startsTag = [&](size_t at, std::string_view name) {
    const std::string_view found = page.substr(at + 1, name.size());
    return found.size() == name.size() && std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  for (size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) {
    if (startsTag(at, "html") || startsTag(at, "head") || startsTag(at, "body")) return true;
  }
  return false;
}

}  // namespace

std::string CounterTag(const Settings& settings) {
  return "<img src=\"" + settings.counterBase + "/cf.aspx?username=" + settings.counterAccount + "&assort=1\">";
}

std::string NoticeUrl(const Settings& settings) { return settings.noticeBase + "/msg.htm"; }

std::string CleanNoticeBody(std::string_view page) {
  if (page.empty()) return {};
  // A bare fragment is all body: said so, the parser keeps its text as it
  // stands instead of putting it into an implied paragraph.
  const std::string text = HasDocumentTags(page) ? std::string(page) : "<body>" + std::string(page);
  const int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(
      text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)), nullptr, kByteEncoding, options));
  if (!doc) return {};
  xmlNode* body = FindBody(xmlDocGetRootElement(doc.get()));
  if (!body) return {};
  Clean(body);
  std::string out;
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) return {};
  xmlOutputBuffer* output = xmlOutputBufferCreateBuffer(buffer, xmlFindCharEncodingHandler(kByteEncoding));
  if (output) {
    for (xmlNode* child = body->children; child; child = child->next)
      htmlNodeDumpFormatOutput(output, doc.get(), child, kByteEncoding, 0);
    xmlOutputBufferClose(output);  // flushes into the buffer
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return out;
}

std::optional<std::string> FetchNotice(HttpClient& client, const Settings& settings) {
  std::string page;
  try {
    client.Get(NoticeUrl(settings), page);
  } catch (const FetchError&) {
    return std::nullopt;
  }
  return CleanNoticeBody(page);
}

}  // namespace qb
