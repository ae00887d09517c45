/*
 * Turns the address a contents page gives into the one to fetch, and holds the fixed failure texts
 * and the scratch page's path. Resolution is plain string work: the forms are tested from most to
 * least specific, and the first match returns. Dot segments such as "../" are not folded.
 */
#include "harvest/chapter_entry.h"

#include "base/gbk.h"

namespace qb {
namespace {

bool IsSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of "scheme:" at the start of an address; 0 when it has none.
size_t SchemeLength(std::string_view address) {
  for (size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return i > 0 ? i + 1 : 0;
    if (!IsSchemeChar(c, i == 0)) return 0;
  }
  return 0;
}

// The address without its query and fragment.
std::string_view WithoutQuery(std::string_view address) { return address.substr(0, address.find_first_of("?#")); }

}  // namespace

const std::string& ConnectFailedText() {
  // Converted once, on the first call; the returned reference stays valid until the program ends.
  static const std::string text = Gbk("连接失败，请尝试刷新或重新运行程序");
  return text;
}

const std::string& TimedOutText() {
  static const std::string text = Gbk("连接超时。。。请稍候访问");
  return text;
}

const std::string& DecodeFailedText() {
  static const std::string text = Gbk("解码失败，请与软件作者联系");
  return text;
}

std::string ChapterPageFile(std::string_view appDir) { return std::string(appDir) + "tmp\\tmp.htm"; }

std::string ResolveChapterAddress(std::string_view siteBase, std::string_view contentsUrl, std::string_view address) {
  if (address.empty()) return std::string(contentsUrl);
  if (SchemeLength(address) > 0) return std::string(address);
  // Must come before the single "/" test, which would also match and put the site's root in front
  // of a host.
  if (address.substr(0, 2) == "//") {
    const size_t scheme = SchemeLength(contentsUrl);
    return std::string(scheme > 0 ? contentsUrl.substr(0, scheme) : std::string_view("http:")) + std::string(address);
  }
  if (address.front() == '/') return std::string(siteBase) + std::string(address);
  // Unlike the "?" case below, the contents page's query is kept; only its old fragment goes.
  if (address.front() == '#') return std::string(contentsUrl.substr(0, contentsUrl.find('#'))) + std::string(address);
  const std::string_view path = WithoutQuery(contentsUrl);
  if (address.front() == '?') return std::string(path) + std::string(address);
  // The folder of the contents page: up to its last "/" after the host.
  const size_t scheme = SchemeLength(path);
  const size_t hostStart = path.substr(scheme, 2) == "//" ? scheme + 2 : scheme;
  const size_t pathStart = path.find('/', hostStart);
  if (pathStart == std::string_view::npos) return std::string(path) + "/" + std::string(address);
  return std::string(path.substr(0, path.rfind('/') + 1)) + std::string(address);
}

}  // namespace qb
