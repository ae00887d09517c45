// Fuzzing the rule loader: any text, as one rule file and as an import, either
// loads or gives errors that name the file and say what is wrong; a rule that
// loads has its selectors run on a small page without crashing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/cut.h"
#include "rules/rule.h"

namespace {

const std::string kPage =
    "<html><head><title>t</title></head><body><div id=list><a href=1.html>一</a><a href='/2.html'>二</a></div>"
    "<div id=content>正文<br>第二行<p>第三段</p><img src=p.png></div><a class=next href=1_2.html>下一页</a></body></html>";

void Check(const qb::rules::LoadResult& r) {
  for (const auto& e : r.errors)
    if (e.file.empty() || e.message.empty()) std::abort();
  for (const auto& rule : r.rules) {
    const qb::rules::PageInput page{kPage, "http://fuzz.test/b/1.html", "text/html"};
    (void)qb::rules::CutCategories(rule, page);
    (void)qb::rules::CutBookList(rule, page);
    (void)qb::rules::CutSearch(rule, page);
    (void)qb::rules::CutBook(rule, page);
    const auto contents = qb::rules::CutContents(rule, page);
    for (const auto& e : contents.value.entries)
      if (!e.volume && e.address.rfind("http", 0) != 0) std::abort();
    (void)qb::rules::CutChapter(rule, page, "http://fuzz.test/b/1.html");
    (void)qb::rules::SearchRequest(rule, "key", 2);
    (void)qb::rules::BookListPageAddress(rule, "http://fuzz.test/sort/1_1.html", 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(qb::rules::ParseRuleFile(text, "fuzz.json"));
  Check(qb::rules::ParseRuleImport(text, "fuzz.json"));
  return 0;
}
