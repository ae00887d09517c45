#include "export/export_epub.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "base/utc_time.h"
#include "base/zip_stream.h"
#include "harvest/chapter_page.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"

namespace qb {
namespace {

constexpr std::string_view kXhtmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"zh\" "
    "lang=\"zh\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>";

std::string XhtmlHead(std::string_view escapedTitle) {
  return std::string(kXhtmlHead) + std::string(escapedTitle) +
         "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n";
}

uint32_t BigEndian32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<unsigned char>(b[at])} << 24) | (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// A whole PNG: the signature, IHDR first, then chunks whose lengths and
// checksums hold, up to IEND.
bool WholePng(std::string_view b) {
  size_t at = 8;
  bool first = true;
  while (at + 12 <= b.size()) {
    const uint32_t length = BigEndian32(b, at);
    if (length > 0x7FFFFFFFu || b.size() - at - 12 < length) return false;
    const std::string_view type = b.substr(at + 4, 4);
    if (first && type != "IHDR") return false;
    first = false;
    if (Crc32(b.substr(at + 4, 4 + length)) != BigEndian32(b, at + 8 + length)) return false;
    if (type == "IEND") return true;
    at += 12 + length;
  }
  return false;
}

// A whole JPEG: SOI, segments whose lengths stay inside, entropy-coded data
// after each SOS, up to EOI.
bool WholeJpeg(std::string_view b) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (byte(at) != 0xFF) return false;
    const unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return true;  // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) return false;
    const size_t length = (size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (length < 2 || at + 2 + length > b.size()) return false;
    at += 2 + length;
    if (marker != 0xDA) continue;
    // The scan's data runs to the next marker that is neither a stuffed zero nor a restart.
    while (at + 1 < b.size() &&
           !(byte(at) == 0xFF && byte(at + 1) != 0x00 && !(byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7)))
      ++at;
  }
  return false;
}

// A whole GIF: the header and screen descriptor, the colour tables, every
// extension and image with its data sub-blocks, then the trailer.
bool WholeGif(std::string_view b) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 13) return false;
  size_t at = 13;
  if (byte(10) & 0x80) at += 3u << ((byte(10) & 0x07) + 1);
  const auto subBlocks = [&]() {
    while (at < b.size()) {
      const size_t n = byte(at);
      at += 1 + n;
      if (n == 0) return at <= b.size();
    }
    return false;
  };
  while (at < b.size()) {
    const unsigned char kind = byte(at);
    if (kind == 0x3B) return true;  // trailer
    if (kind == 0x21) {
      at += 2;
      if (!subBlocks()) return false;
    } else if (kind == 0x2C) {
      if (at + 10 > b.size()) return false;
      const unsigned char flags = byte(at + 9);
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 0x07) + 1);
      at += 1;  // the LZW minimum code size
      if (at > b.size() || !subBlocks()) return false;
    } else {
      return false;
    }
  }
  return false;
}

// The media type of a picture by its first bytes, when it is a whole picture
// of that kind; empty for a kind an EPUB reader need not show, and for a
// picture cut short or broken (those pictures are left out).
std::string_view PictureType(std::string_view bytes, std::string_view& extension) {
  if (bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") return WholePng(bytes) ? (extension = ".png", "image/png") : "";
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return WholeJpeg(bytes) ? (extension = ".jpg", "image/jpeg") : "";
  if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")
    return WholeGif(bytes) ? (extension = ".gif", "image/gif") : "";
  return {};
}

// A chapter title as the heading and the tables of contents show it; a title
// that is empty or all spaces gets the entry's number.
std::string ShownTitle(std::string title, int entry) {
  if (title.find_first_not_of(" \t\r\n") != std::string::npos) return title;
  return "#" + std::to_string(entry);
}

// An item of the package: the introduction, a chapter (by its entry) or a
// picture (by its number). Its id, file and title are made when the tables
// are written, so that a long book keeps a few bytes per chapter.
constexpr std::string_view kXhtml = "application/xhtml+xml";

// The last document of a book that borrowed chapters from other sources.
constexpr std::string_view kBorrowedTitle = "取自其他书源的章节";

struct BookItem {
  enum class Kind : uint8_t { Intro, Chapter, Picture, Borrowed };
  Kind kind = Kind::Chapter;
  int number = 0;
  std::string_view type, extension;  // its media type; a picture's file ending
};

// The items of the package in the order they were added, and the titles of
// the contents list the chapters' titles come from.
struct BookItems {
  std::vector<BookItem> items;
  const Lines& titles;  // GBK, by entry

  static bool Document(const BookItem& item) { return item.kind != BookItem::Kind::Picture; }
  static std::string Id(const BookItem& item) {
    switch (item.kind) {
      case BookItem::Kind::Intro:
        return "intro";
      case BookItem::Kind::Chapter:
        return "c" + std::to_string(item.number);
      case BookItem::Kind::Borrowed:
        return "borrowed";
      case BookItem::Kind::Picture:
        break;
    }
    return "img" + std::to_string(item.number);
  }
  static std::string Href(const BookItem& item) {
    if (item.kind == BookItem::Kind::Picture) return "images/" + Id(item) + std::string(item.extension);
    return Id(item) + ".xhtml";
  }
  // A document's title in the tables of contents, escaped.
  std::string Title(const BookItem& item) const {
    if (item.kind == BookItem::Kind::Intro) return XmlEscape("简介");
    if (item.kind == BookItem::Kind::Borrowed) return XmlEscape(kBorrowedTitle);
    return XmlEscape(ShownTitle(GbkToUtf8(titles[static_cast<size_t>(item.number)]), item.number));
  }
};

// A deflated file of the book written a piece at a time; a piece that could
// not be written fails the archive, which End then says.
class StreamedFile final {
 public:
  StreamedFile(ZipStream& zip, std::string_view name) : zip_(zip), ok_(zip.Begin(name)) {}
  StreamedFile& operator<<(std::string_view text) {
    ok_ = ok_ && zip_.Write(text);
    return *this;
  }
  bool End() { return ok_ && zip_.End(); }

 private:
  ZipStream& zip_;
  bool ok_;
};

std::string ContainerXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
         "<rootfiles>\n<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
         "</rootfiles>\n</container>\n";
}

bool WritePackageDocument(ZipStream& zip, const std::string& identifier, const std::string& title,
                          const std::string& author, const BookItems& book) {
  StreamedFile opf(zip, "OEBPS/content.opf");
  opf << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\" "
         "xml:lang=\"zh\">\n"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "<dc:identifier id=\"bookid\">"
      << identifier << "</dc:identifier>\n<dc:title>" << title << "</dc:title>\n";
  if (!author.empty()) opf << "<dc:creator>" << author << "</dc:creator>\n";
  opf << "<dc:language>zh</dc:language>\n<meta property=\"dcterms:modified\">" << UtcNow()
      << "</meta>\n</metadata>\n<manifest>\n"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n";
  for (const BookItem& item : book.items)
    opf << "<item id=\"" << BookItems::Id(item) << "\" href=\"" << BookItems::Href(item) << "\" media-type=\""
        << item.type << "\"/>\n";
  opf << "</manifest>\n<spine toc=\"ncx\">\n";
  for (const BookItem& item : book.items)
    if (BookItems::Document(item)) opf << "<itemref idref=\"" << BookItems::Id(item) << "\"/>\n";
  opf << "</spine>\n</package>\n";
  return opf.End();
}

bool WriteNavDocument(ZipStream& zip, const std::string& title, const BookItems& book) {
  StreamedFile nav(zip, "OEBPS/nav.xhtml");
  nav << XhtmlHead(title) << "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" << title << "</h1>\n<ol>\n";
  for (const BookItem& e : book.items)
    if (BookItems::Document(e))
      nav << "<li><a href=\"" << BookItems::Href(e) << "\">" << book.Title(e) << "</a></li>\n";
  nav << "</ol>\n</nav>\n</body>\n</html>\n";
  return nav.End();
}

bool WriteNcxDocument(ZipStream& zip, const std::string& identifier, const std::string& title, const BookItems& book) {
  StreamedFile ncx(zip, "OEBPS/toc.ncx");
  ncx << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh\">\n<head>\n"
         "<meta name=\"dtb:uid\" content=\""
      << identifier
      << "\"/>\n<meta name=\"dtb:depth\" content=\"1\"/>\n<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
         "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n<docTitle><text>"
      << title << "</text></docTitle>\n<navMap>\n";
  int order = 1;
  for (const BookItem& e : book.items) {
    if (!BookItems::Document(e)) continue;
    const std::string n = std::to_string(order++);
    ncx << "<navPoint id=\"p" << n << "\" playOrder=\"" << n << "\"><navLabel><text>" << book.Title(e)
        << "</text></navLabel><content src=\"" << BookItems::Href(e) << "\"/></navPoint>\n";
  }
  ncx << "</navMap>\n</ncx>\n";
  return ncx.End();
}

// The introduction's front page: every non-empty line a paragraph.
std::string IntroXhtml(std::string_view gbkIntro) {
  const std::string title = XmlEscape("简介");
  std::string page = XhtmlHead(title) + "<body>\n<section epub:type=\"preface\">\n<h1>" + title + "</h1>\n";
  const std::string utf8 = GbkToUtf8(gbkIntro);
  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string::npos) end = utf8.size();
    std::string line = utf8.substr(start, end - start);
    // Spaces and ideographic spaces at either end go; the style sheet indents.
    static const std::string kIdeographic = "\xE3\x80\x80";
    bool trimmed = true;
    while (trimmed) {
      trimmed = false;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
        line.pop_back();
        trimmed = true;
      }
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.erase(0, 1);
        trimmed = true;
      }
      if (line.size() >= 3 && line.compare(0, 3, kIdeographic) == 0) line.erase(0, 3), trimmed = true;
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, kIdeographic) == 0)
        line.erase(line.size() - 3), trimmed = true;
    }
    if (!line.empty()) page += "<p>" + XmlEscape(line) + "</p>\n";
    start = end + 1;
  }
  return page + "</section>\n</body>\n</html>\n";
}

uint64_t Fnv1a(std::string_view text, uint64_t hash) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string XmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  size_t from = 0;  // the stretch kept as it is starts here
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    std::string_view instead;
    switch (c) {
      case '&':
        instead = "&amp;";
        break;
      case '<':
        instead = "&lt;";
        break;
      case '>':
        instead = "&gt;";
        break;
      case '"':
        instead = "&quot;";
        break;
      case '\'':
        instead = "&#39;";
        break;
      case '\t':
      case '\r':
      case '\n':
        instead = " ";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) continue;
        break;  // other control characters go
    }
    out.append(utf8, from, i - from);
    out += instead;
    from = i + 1;
  }
  out.append(utf8, from);
  return out;
}

std::string EpubIdentifier(const Site& site, std::string_view bookAddress) {
  const std::string key = std::to_string(site.code) + "\n" + std::string(bookAddress);
  const uint64_t high = Fnv1a(key, 0xcbf29ce484222325ULL);
  const uint64_t low = Fnv1a(key, high ^ 0x9e3779b97f4a7c15ULL);
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8: a name-derived UUID of our own
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "urn:uuid:";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

std::string EpubStyleSheet(int spacing) {
  const int lines = spacing == 0 ? 0 : spacing == 2 ? 2 : spacing == 3 ? 3 : 1;
  const std::string gap =
      lines == 0 ? "0" : std::to_string(lines * 18 / 10) + "." + std::to_string(lines * 18 % 10) + "em";
  return "body { margin: 0 4%; line-height: 1.8; text-align: left; }\n"
         "h1 { font-size: 1.4em; line-height: 1.4; text-align: center; margin: 1em 0 1.2em 0; }\n"
         "p { text-indent: 2em; margin: 0 0 " +
         gap +
         " 0; }\n"
         "p.picture { text-indent: 0; text-align: center; }\n"
         "img { max-width: 100%; }\n"
         "nav ol { list-style-type: none; padding: 0; }\n";
}

std::string ChapterXhtml(std::string_view title, const std::vector<Block>& blocks,
                         const std::map<std::string, std::string>& pictures) {
  const std::string shown = XmlEscape(title);
  std::string page = XhtmlHead(shown) + "<body>\n<section epub:type=\"chapter\">\n<h1>" + shown + "</h1>\n";
  for (const Block& block : blocks) {
    if (block.kind == Block::Kind::Text) {
      page += "<p>" + XmlEscape(block.text) + "</p>\n";
    } else if (const auto found = pictures.find(block.text); found != pictures.end()) {
      page += "<p class=\"picture\"><img src=\"" + XmlEscape(found->second) + "\" alt=\"\"/></p>\n";
    }
  }
  return page + "</section>\n</body>\n</html>\n";
}

// The list of the chapters taken from other sources, each linked to its document.
std::string BorrowedXhtml(const std::vector<BorrowedEntry>& borrowed, const Lines& titles) {
  const std::string title = XmlEscape(kBorrowedTitle);
  std::string page = XhtmlHead(title) + "<body>\n<section epub:type=\"appendix\">\n<h1>" + title + "</h1>\n";
  page += "<p>" + XmlEscape(GbkToUtf8(BorrowedListHeading())) + "</p>\n<ol>\n";
  for (const BorrowedEntry& b : borrowed) {
    const std::string line =
        GbkToUtf8(BorrowedListLine({b.entry, titles[static_cast<size_t>(b.entry)], b.siteName, b.url}));
    page += "<li><a href=\"c" + std::to_string(b.entry) + ".xhtml\">" + XmlEscape(line) + "</a></li>\n";
  }
  return page + "</ol>\n</section>\n</body>\n</html>\n";
}

ExportResult ExportBookEpub(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                            const ExportProgress& progress, const std::atomic<bool>* stop) {
  ExportResult result = StartFileExport(ctx.appDir(), site, request, ".epub");
  if (result.end != ExportEnd::Finished) return result;
  const std::string identifier = EpubIdentifier(site, request.bookAddress);
  const std::string title = XmlEscape(GbkToUtf8(request.bookName));
  const std::string author = XmlEscape(GbkToUtf8(CatalogueAuthor(ctx.appDir(), site, request.bookAddress)));
  const bool pictures = site.driver->exportPage.savesPictures;

  // The book goes to its file as it is made, beside its place until it is
  // complete: each chapter is deflated and written when it is taken, so only
  // the list of the book's items stays in memory.
  std::optional<PartFile> file;
  if (EnsureFolder(ctx.appDir() + "download\\")) file.emplace(RealPath(result.file));
  ZipStream zip([&file](std::string_view bytes) { return file && file->Append(bytes); });
  const auto failed = [&] {
    result.end = ExportEnd::Failed;
    result.error = result.file;
    if (zip.tooBig()) result.error += Gbk("（书超过 4 GiB，EPUB 写不下）");
    return result;
  };
  using Method = ZipStream::Method;
  if (!zip.Add("mimetype", "application/epub+zip", Method::Stored) ||
      !zip.Add("META-INF/container.xml", ContainerXml(), Method::Deflated) ||
      !zip.Add("OEBPS/style.css", EpubStyleSheet(request.appearance.spacing), Method::Deflated))
    return failed();

  BookItems book{{}, request.chapters.names};
  book.items.reserve(request.chapters.names.size() + 1);  // the chapters and the introduction
  const std::string seeDir = ctx.appDir() + "see\\";
  if (const auto intro = ReadFileBytes(RealPath(IntroFilePath(seeDir, site, request.bookAddress)))) {
    if (!zip.Add("OEBPS/intro.xhtml", IntroXhtml(*intro), Method::Deflated)) return failed();
    book.items.push_back({BookItem::Kind::Intro, 0, kXhtml, {}});
  }

  std::map<std::string, std::string> pictureFiles;  // resolved address → file in the book ("" : left out)
  int pictureCount = 0;
  ForEachBookChapter(
      ctx, site, request,
      [&](BookChapter& chapter, HarvestContext& fetch) {
        std::map<std::string, std::string> shown;  // the page's address → file
        for (const Block& block : chapter.blocks) {
          if (!pictures || block.kind != Block::Kind::Picture || shown.count(block.text) > 0) continue;
          const std::string url = ResolveChapterAddress(SiteBase(fetch.settings(), site), chapter.url, block.text);
          auto known = pictureFiles.find(url);
          if (known == pictureFiles.end()) {
            std::string body;
            std::string_view type, extension;
            try {
              fetch.FetchRaw(url, body);
              type = PictureType(body, extension);
            } catch (const std::exception&) {
              // A picture that does not arrive is left out of the book.
            }
            std::string picture;
            if (!type.empty() && !fetch.Stopped()) {
              const BookItem item{BookItem::Kind::Picture, ++pictureCount, type, extension};
              picture = BookItems::Href(item);
              // Pictures are compressed already.
              if (!zip.Add("OEBPS/" + picture, body, Method::Stored)) return false;
              book.items.push_back(item);
            }
            known = pictureFiles.emplace(url, picture).first;
          }
          if (!known->second.empty()) shown.emplace(block.text, known->second);
        }
        const BookItem item{BookItem::Kind::Chapter, chapter.entry, kXhtml, {}};
        const std::string shownTitle = ShownTitle(chapter.title, chapter.entry);
        if (!zip.Add("OEBPS/" + BookItems::Href(item), ChapterXhtml(shownTitle, chapter.blocks, shown),
                     Method::Deflated))
          return false;
        book.items.push_back(item);
        return true;
      },
      progress, stop, result);
  if (result.end == ExportEnd::Failed) return failed();
  if (result.end != ExportEnd::Finished) return result;
  if (result.chapters == 0) {
    // A book needs one document in its reading order.
    result.end = ExportEnd::Failed;
    result.error = Gbk("没有章节");
    return result;
  }

  if (!result.borrowed.empty()) {
    if (!zip.Add("OEBPS/borrowed.xhtml", BorrowedXhtml(result.borrowed, request.chapters.names), Method::Deflated))
      return failed();
    book.items.push_back({BookItem::Kind::Borrowed, 0, kXhtml, {}});
  }
  if (!WriteNavDocument(zip, title, book) || !WriteNcxDocument(zip, identifier, title, book) ||
      !WritePackageDocument(zip, identifier, title, author, book) || !zip.Finish() || !file || !file->Commit())
    return failed();
  return result;
}

}  // namespace qb
