#include "harvest/booklist.h"

#include <utility>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

void UpdateBookList(HarvestContext& ctx, const Site& site, const std::string& categoryName,
                    const std::string& categoryAddress, ListPair& books, ListPair& categories) {
  if (!site.driver->updateBookList(ctx, site, categoryAddress, books, categories)) return;
  if (ctx.Stopped()) return;
  // A list that cannot be written keeps the old files; the window still shows what was found.
  static_cast<void>(SaveBooks(ctx, site, categoryName, books));
}

bool SaveBooks(HarvestContext& ctx, const Site& site, const std::string& category, const ListPair& books) {
  EnsureFolder(SiteFolder(ctx.appDir(), site));
  return SaveBookFiles(ctx.appDir(), site, category, books);
}

void AppendBook(ListPair& books, std::string name, std::string address) {
  books.names.push_back(std::move(name));
  books.addresses.push_back(std::move(address));
}

bool TakeBook(ListPair& books, const std::string* stopLine, size_t& k, std::string name, std::string address) {
  if (!stopLine) {
    AppendBook(books, std::move(name), std::move(address));
    return true;
  }
  if (name == *stopLine) return false;
  const auto at = static_cast<std::ptrdiff_t>(k++);
  books.names.insert(books.names.begin() + at, std::move(name));
  books.addresses.insert(books.addresses.begin() + at, std::move(address));
  return true;
}

std::string BookNameFromLine(const Site& site, std::string_view line) { return site.driver->bookNameFromLine(line); }

std::string BookNameInTitleMarks(std::string_view line) {
  static const std::string open = Gbk("《"), close = Gbk("》");
  const size_t a = line.find(open);
  if (a == std::string_view::npos || line.find(close) == std::string_view::npos) return std::string(line);
  const size_t b = line.find(close, a + open.size());
  // "》" stands only before "《": the text between the two firsts is empty.
  if (b == std::string_view::npos) return {};
  return std::string(line.substr(a + open.size(), b - a - open.size()));
}

}  // namespace qb
