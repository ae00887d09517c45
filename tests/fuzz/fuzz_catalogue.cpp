// Random catalogue line files of a site, read as the catalogue window reads
// them (LoadCategoryFiles, LoadBookFiles), and the rules that read their lines:
// each site's book name, the author, filter and locate.
//
// Input: one byte (bits 0-3: which of fenlei.ml, fenlei.ml.list, C.ml and
// C.ml.list exist; bits 4-5: the site), then the parts, separated by the
// separator line: those four files, the category name C (as a site page
// gives it) and a filter text.
//
// Invariants: loaded lines are one line each; a site without an address file
// gets no addresses; a category's files lie in the site's folder and are
// neither of the category files; what was loaded, saved and loaded again is
// the same; a book name is the part of its line the site's rule names, cut as
// characters (never half of one); an author is a part of its line; filter and
// locate give lines of the list, in order.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/catalogue_files.h"
#include "base/catalogue_logic.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "fuzz_support.h"
#include "harvest/booklist.h"
#include "export/export_formats.h"

namespace {

namespace fs = std::filesystem;

// The line as characters when it is valid GBK that converts back unchanged.
std::optional<std::u16string> Characters(std::string_view line) {
  std::u16string wide = qb::GbkToUtf16(line);
  if (wide.find(u'\uFFFD') != std::u16string::npos || qb::Utf16ToGbk(wide) != line) return std::nullopt;
  return wide;
}

// Each site's book-name rule, applied to characters.
std::u16string NameByCharacters(int site, const std::u16string& line) {
  constexpr size_t npos = std::u16string::npos;
  if (site == 3) {  // 言情小说吧: after the leading 《 up to the first 》
    const size_t b = line.find(u'》');
    return b == npos || b < 1 ? std::u16string() : line.substr(1, b - 1);
  }
  if (site == 4) {  // 飞库: between the first 『 and the first 』
    const size_t a = line.find(u'『'), b = line.find(u'』');
    return a == npos || b == npos || b < a + 1 ? std::u16string() : line.substr(a + 1, b - a - 1);
  }
  // 多玩 and 小说阅读网: between the first 《 and the first 》 after it; the
  // whole line without both.
  const size_t a = line.find(u'《');
  if (a == npos || line.find(u'》') == npos) return line;
  const size_t b = line.find(u'》', a + 1);
  return b == npos ? std::u16string() : line.substr(a + 1, b - a - 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  return qb::RealPath(a).lexically_normal() == qb::RealPath(b).lexically_normal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> parts = qb::fuzz::Parts(all, 6);
  const qb::Site& site = qb::Sites()[(flags >> 4) & 3];
  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  const std::string appDir = scratch.gbk() + "app/";
  const std::string again = scratch.gbk() + "again/";
  std::string category(parts[4]);
  qb::MakeOneLine(category);

  // Where the files go: a category's pair lies in the site's folder, apart from the category pair.
  const std::string names = qb::BookNamesFile(appDir, site, category);
  const std::string addresses = qb::BookAddressesFile(appDir, site, category);
  FUZZ_CHECK(qb::RealPath(names).lexically_normal().parent_path() ==
        qb::RealPath(qb::SiteFolder(appDir, site)).lexically_normal());
  for (const std::string& own : {qb::CategoryNamesFile(appDir, site), qb::CategoryAddressesFile(appDir, site)})
    FUZZ_CHECK(!SameFile(names, own) && !SameFile(addresses, own));

  const std::string files[] = {qb::CategoryNamesFile(appDir, site), qb::CategoryAddressesFile(appDir, site), names,
                               addresses};
  for (unsigned i = 0; i < 4; ++i)
    if (flags & (1u << i)) qb::fuzz::Put(qb::RealPath(files[i]), parts[i]);

  if (const auto categories = qb::LoadCategoryFiles(appDir, site)) {
    FUZZ_CHECK(qb::fuzz::OneLineEach(categories->names) && qb::fuzz::OneLineEach(categories->addresses));
    if (!site.categoryAddressFile) FUZZ_CHECK(categories->addresses.empty());
    qb::EnsureFolder(qb::SiteFolder(again, site));
    FUZZ_CHECK(qb::SaveCategoryFiles(again, site, *categories));
    const auto back = qb::LoadCategoryFiles(again, site);
    FUZZ_CHECK(back && back->names == categories->names && back->addresses == categories->addresses);
  }

  qb::ListPair books;
  const qb::BookFiles loaded = qb::LoadBookFiles(appDir, site, category, books);
  if (loaded != qb::BookFiles::Loaded) {
    FUZZ_CHECK(books.names.empty() && books.addresses.empty());
    return 0;
  }
  FUZZ_CHECK(qb::fuzz::OneLineEach(books.names) && qb::fuzz::OneLineEach(books.addresses));
  qb::EnsureFolder(qb::SiteFolder(again, site));
  FUZZ_CHECK(qb::SaveBookFiles(again, site, category, books));
  qb::ListPair back;
  FUZZ_CHECK(qb::LoadBookFiles(again, site, category, back) == qb::BookFiles::Loaded);
  FUZZ_CHECK(back.names == books.names && back.addresses == books.addresses);

  for (const std::string& line : books.names) {
    const std::string name = qb::BookNameFromLine(site, line);
    FUZZ_CHECK(line.find(name) != std::string::npos);
    const auto wide = Characters(line);
    // 言情小说吧 lines begin with 《 as the program writes them.
    if (wide && (site.code != 3 || (!wide->empty() && wide->front() == u'《')))
      FUZZ_CHECK(qb::Utf16ToGbk(NameByCharacters(site.code, *wide)) == name);
    FUZZ_CHECK(line.find(qb::AuthorFromLine(line)) != std::string::npos);
  }

  std::string text(parts[5]);
  qb::MakeOneLine(text);
  const std::vector<int> found = qb::FilterLines(books.names, text);
  for (size_t i = 0; i < found.size(); ++i) {
    FUZZ_CHECK(found[i] >= 0 && static_cast<size_t>(found[i]) < books.names.size());
    if (i > 0) FUZZ_CHECK(found[i] > found[i - 1]);
  }
  const int located = qb::LocateLine(books.names, text);
  FUZZ_CHECK(located >= -1 && located < static_cast<int>(books.names.size()));
  return 0;
}
