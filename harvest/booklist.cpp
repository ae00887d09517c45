#include "harvest/booklist.h"

#include <optional>
#include <utility>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

BookListResult UpdateBookList(HarvestContext& ctx, const Site& site, const std::string& categoryName,
                              const std::string& categoryAddress, ListPair& books, ListPair& categories) {
  const SiteDriver& driver = *site.driver;
  // A site whose update replaces the list keeps the lists it had when nothing came.
  std::optional<ListPair> booksBefore, categoriesBefore;
  if (driver.replacesList) {
    booksBefore = books;
    categoriesBefore = categories;
  }
  BookListResult result = driver.updateBookList(ctx, site, categoryAddress, books, categories);
  if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
  if (result.end == BookListEnd::NothingFound && booksBefore) {
    books = std::move(*booksBefore);
    categories = std::move(*categoriesBefore);
  }
  // A site filed in blocks wrote its own files.
  if (result.end != BookListEnd::Saved || driver.wholeListInBlocks) return result;
  return SaveBooks(ctx, site, categoryName, books);
}

BookListResult SaveBooks(HarvestContext& ctx, const Site& site, const std::string& category, const ListPair& books) {
  EnsureFolder(SiteFolder(ctx.appDir(), site));
  if (SaveBookFiles(ctx.appDir(), site, category, books)) return {};
  return {BookListEnd::WriteFailed, BookNamesFile(ctx.appDir(), site, category)};
}

void AppendBook(ListPair& books, std::string name, std::string address) {
  MakeOneLine(name);
  MakeOneLine(address);
  books.names.push_back(std::move(name));
  books.addresses.push_back(std::move(address));
}

bool TakeBook(ListPair& books, const std::string* stopLine, size_t& k, std::string name, std::string address) {
  if (!stopLine) {
    AppendBook(books, std::move(name), std::move(address));
    return true;
  }
  MakeOneLine(name);
  MakeOneLine(address);
  if (name == *stopLine) return false;
  const auto at = static_cast<std::ptrdiff_t>(k++);
  books.names.insert(books.names.begin() + at, std::move(name));
  books.addresses.insert(books.addresses.begin() + at, std::move(address));
  return true;
}

std::string BookNameFromLine(const Site& site, std::string_view line) { return site.driver->bookNameFromLine(line); }

size_t FindMarkInLine(std::string_view line, std::string_view mark, size_t from) {
  if (from > line.size()) return std::string_view::npos;
  const size_t at = FindGbkCharacters(line.substr(from), mark);
  return at == std::string_view::npos ? at : at + from;
}

std::string BookNameInTitleMarks(std::string_view line) {
  static const std::string open = Gbk("《"), close = Gbk("》");
  const size_t a = FindMarkInLine(line, open);
  if (a == std::string_view::npos || FindMarkInLine(line, close) == std::string_view::npos) return std::string(line);
  const size_t b = FindMarkInLine(line, close, a + open.size());
  // "》" stands only before "《": the text between the two firsts is empty.
  if (b == std::string_view::npos) return {};
  return std::string(line.substr(a + open.size(), b - a - open.size()));
}

}  // namespace qb
