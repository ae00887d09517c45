/*
 * Turns a book into an EPUB 3 file. ExportBookEpub puts the fixed entries and the introduction
 * into an EpubZip, then takes chapters one at a time from ForEachBookChapter; its callback stores
 * their pictures, deflates the chapter's page and extends three shared lists: items, spine and
 * toc. Those lists are complete only after the last chapter, so the navigation, NCX and package
 * documents are built then. Finish turns the archive into bytes, and only those go to disk. A
 * libzip failure along the way is remembered by EpubZip and comes out at Finish.
 */
#include "harvest/export_epub.h"

#include <zip.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/chapter_page.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"

namespace qb {
namespace {

// Stops inside the open title element; XhtmlHead adds the title and closes both it and the head,
// and its callers go on with the body.
constexpr std::string_view kXhtmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"zh\" "
    "lang=\"zh\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>";

// The title is pasted in as given, so it must have passed XmlEscape. The link to style.css is
// relative, which holds because the pages and the style sheet lie side by side in OEBPS/.
std::string XhtmlHead(std::string_view escapedTitle) {
  return std::string(kXhtmlHead) + std::string(escapedTitle) +
         "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n";
}

// Reads four bytes without a bounds check: the caller must know that at + 4 is within the data.
// The casts keep bytes from 0x80 up from being sign-extended. 00 00 00 0D gives 13.
uint32_t BigEndian32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<unsigned char>(b[at])} << 24) | (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// The CRC-32 that PNG chunks carry, over a table built on the first call. Both inversions, of the
// start value and of the result, belong to it: "123456789" gives 0xCBF43926.
uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// A whole PNG: the signature, IHDR first, then chunks whose lengths and
// checksums hold, up to IEND.
bool WholePng(std::string_view b) {
  // Begins behind the eight signature bytes, which PictureType has compared before it calls this.
  size_t at = 8;
  bool first = true;
  // A chunk takes 12 bytes besides its data: four each for length, type and checksum.
  while (at + 12 <= b.size()) {
    const uint32_t length = BigEndian32(b, at);
    // Compared by subtraction: the loop condition has shown that 12 bytes are left, so the
    // difference cannot wrap. PNG itself limits a length to 0x7FFFFFFF.
    if (length > 0x7FFFFFFFu || b.size() - at - 12 < length) return false;
    const std::string_view type = b.substr(at + 4, 4);
    if (first && type != "IHDR") return false;
    first = false;
    // The checksum covers the type and the data but not the length field, hence 4 + length bytes
    // from at + 4. It stands right behind them, at at + 8 + length.
    if (Crc32(b.substr(at + 4, 4 + length)) != BigEndian32(b, at + 8 + length)) return false;
    // Bytes behind IEND are not looked at and do not make the picture count as broken.
    if (type == "IEND") return true;
    at += 12 + length;
  }
  return false;
}

// A whole JPEG: SOI, segments whose lengths stay inside, entropy-coded data
// after each SOS, up to EOI.
bool WholeJpeg(std::string_view b) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  // Begins behind the two bytes of SOI; PictureType has compared them and the 0xFF that follows.
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (byte(at) != 0xFF) return false;
    const unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return true;  // EOI
    // These markers stand alone, with no length field behind them, so only their own two bytes are
    // passed over.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) return false;
    // The length counts its own two bytes but not the marker's, so less than 2 is impossible. FF
    // E0 00 10 has length 16 and moves on by 18.
    const size_t length = (size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (length < 2 || at + 2 + length > b.size()) return false;
    at += 2 + length;
    // Only a scan header is followed by data that no length announces. The search below stops on
    // the next real marker, which the outer loop takes up, so files with several scans pass too.
    // When the data runs out first, the outer loop ends and the picture counts as cut short.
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
  // Six bytes of header and seven of screen descriptor; the flags read below are at offset 10
  // among them.
  if (b.size() < 13) return false;
  size_t at = 13;
  // The top bit announces a global colour table, the low three bits n its size: 2^(n+1) colours of
  // three bytes each. With n = 7 that is 3 << 8 = 768 bytes.
  if (byte(10) & 0x80) at += 3u << ((byte(10) & 0x07) + 1);
  // Moves `at` over a chain of blocks, each led by its length, up to and including the zero length
  // that ends it. A block that reaches past the end of the data leaves `at` beyond it, which ends
  // the loop with false.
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
    // After the introducer and the label, an extension's content is all framed as sub-blocks, so
    // the label need not be told apart.
    if (kind == 0x21) {
      at += 2;
      if (!subBlocks()) return false;
    } else if (kind == 0x2C) {
      // The image descriptor is ten bytes with its 0x2C, and its last byte holds the flags of a
      // local colour table, sized like the global one.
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
std::string PictureType(std::string_view bytes, std::string& extension) {
  // A body shorter than a signature gives a shorter substr and compares unequal, so an empty body
  // ends in the empty type. `extension` is set only together with a type that is not empty.
  if (bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") return WholePng(bytes) ? (extension = ".png", "image/png") : "";
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return WholeJpeg(bytes) ? (extension = ".jpg", "image/jpeg") : "";
  if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")
    return WholeGif(bytes) ? (extension = ".gif", "image/gif") : "";
  return {};
}

// A chapter title as the heading and the tables of contents show it; a title
// that is empty or all spaces gets the entry's number.
std::string ShownTitle(const BookChapter& chapter) {
  // Comes back unescaped; whoever puts it into markup must escape it.
  if (chapter.title.find_first_not_of(" \t\r\n") != std::string::npos) return chapter.title;
  return "#" + std::to_string(chapter.entry);
}

// The zip container, built in memory with libzip and handed back as bytes:
// the caller writes them beside the book's file and renames.
class EpubZip final {
 public:
  // A failure here does not throw: zip_ stays null, which ok() reports.
  EpubZip() {
    zip_error_init(&error_);
    buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (!buffer_) return;
    zip_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error_);
    if (!zip_) {
      // libzip takes over a source only when the call succeeds, so after a failure it must be
      // freed here. The same goes for zip_file_add below.
      zip_source_free(buffer_);
      buffer_ = nullptr;
      return;
    }
    zip_source_keep(buffer_);  // the bytes are read back after zip_close
  }
  // The book's archive goes first, since its entries may still read from the archives in singles_.
  // After a successful Finish zip_ is null and only the rest is left to release.
  ~EpubZip() {
    if (zip_) zip_discard(zip_);
    for (zip_t* single : singles_) zip_discard(single);
    if (buffer_) zip_source_free(buffer_);
    zip_error_fini(&error_);
  }
  EpubZip(const EpubZip&) = delete;
  EpubZip& operator=(const EpubZip&) = delete;

  // After the first failure the adding methods do nothing and Finish gives nullopt, so a caller
  // can add everything and check once at the end.
  bool ok() const { return zip_ && !failed_; }

  // Adds a file; the text is kept until Finish, so libzip reads it in place.
  void Add(const std::string& name, std::string data, bool stored = false) {
    if (!ok()) return;
    const std::string& kept = data_.emplace_back(std::move(data));
    // The last argument, 0, tells libzip not to free the bytes: they belong to data_.
    zip_source_t* source = zip_source_buffer(zip_, kept.data(), kept.size(), 0);
    if (!source) {
      failed_ = true;
      return;
    }
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      failed_ = true;
      return;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The fastest deflate: chapter texts shrink almost as well, and the book is written
    // after its last chapter, so this time adds to the whole export.
    if (zip_set_file_compression(zip_, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 1) != 0) failed_ = true;
  }

  // Adds a file deflated at once: it goes into an archive of its own, which
  // is written now, and the book's archive copies its compressed bytes as they
  // are. A chapter is then compressed while the next ones are fetched, not all
  // of them after the last one.
  void AddDeflatedNow(const std::string& name, std::string data) {
    if (!ok()) return;
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error_);
    zip_t* single = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error_) : nullptr;
    if (!single) {
      if (buffer) zip_source_free(buffer);
      failed_ = true;
      return;
    }
    // The second reference keeps the buffer alive when zip_close gives up the first one; the
    // archive opened again below takes it over.
    zip_source_keep(buffer);
    // `data` need not go into data_: its bytes are read by the zip_close of this archive, before
    // the method returns.
    zip_source_t* source = zip_source_buffer(single, data.data(), data.size(), 0);
    const zip_int64_t added = source ? zip_file_add(single, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (added < 0) {
      if (source) zip_source_free(source);
      zip_discard(single);
      zip_source_free(buffer);
      failed_ = true;
      return;
    }
    zip_set_file_compression(single, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 1);
    const bool closed = zip_close(single) == 0;
    // A zip_close that fails leaves the archive open, so it still has to be discarded.
    if (!closed) zip_discard(single);
    zip_t* written = closed ? zip_open_from_source(buffer, ZIP_RDONLY, &error_) : nullptr;
    if (!written) {
      zip_source_free(buffer);
      failed_ = true;
      return;
    }
    singles_.push_back(written);  // read when the book's archive is written; it owns `buffer` now
    // Entry 0 is the only one in that archive, and start 0 with length -1 takes the whole of it.
    zip_source_t* copied = zip_source_zip(zip_, written, 0, 0, 0, -1);
    if (!copied || zip_file_add(zip_, name.c_str(), copied, ZIP_FL_ENC_UTF_8) < 0) {
      if (copied) zip_source_free(copied);
      failed_ = true;
    }
  }

  // Writes the archive and gives its bytes; nullopt when libzip could not.
  std::optional<std::string> Finish() {
    if (!ok()) return std::nullopt;
    const int closed = zip_close(zip_);
    // zip_ keeps its pointer here because the archive is still open; the destructor discards it.
    if (closed != 0) return std::nullopt;
    zip_ = nullptr;
    // zip_close has read these texts, so their memory can go before the whole archive is copied
    // into a string.
    data_.clear();
    std::string bytes;
    if (zip_source_open(buffer_) != 0) return std::nullopt;
    if (zip_source_seek(buffer_, 0, SEEK_END) == 0) {
      const zip_int64_t size = zip_source_tell(buffer_);
      if (size >= 0 && zip_source_seek(buffer_, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(size));
        const zip_int64_t read = zip_source_read(buffer_, bytes.data(), bytes.size());
        if (read != size) bytes.clear();
      }
    }
    zip_source_close(buffer_);
    // An empty string stands for each failed seek, tell or read above; an archive with entries has
    // at least some bytes.
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }

 private:
  zip_error_t error_{};
  zip_source_t* buffer_ = nullptr;
  zip_t* zip_ = nullptr;
  // A deque because its elements stay in place as more are added: libzip holds pointers into these
  // strings until zip_close. Growing a vector could move a short string's bytes.
  std::deque<std::string> data_;
  std::vector<zip_t*> singles_;  // the archives of files deflated at once
  bool failed_ = false;
};

// `href` is relative to OEBPS/, where content.opf lies. The fields go into the package document
// unescaped, so they must stay plain, as the fixed words and numbers used for them are.
struct ManifestItem {
  std::string id, href, type;
};

struct TocEntry {
  std::string title, href;  // title escaped
};

// The path named here must be the one under which ExportBookEpub adds the package document.
std::string ContainerXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
         "<rootfiles>\n<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
         "</rootfiles>\n</container>\n";
}

// The form EPUB 3 asks for in dcterms:modified: UTC in whole seconds with a closing Z, 20
// characters.
std::string ModifiedTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Title and author must come escaped. The ids nav, ncx and css are taken by the fixed items below,
// so `items` must not use them, and the caller has to add those three files under the names given
// here.
std::string PackageDocument(const std::string& identifier, const std::string& title, const std::string& author,
                            const std::vector<ManifestItem>& items, const std::vector<std::string>& spine) {
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\" xml:lang=\"zh\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:identifier id=\"bookid\">" +
      identifier + "</dc:identifier>\n<dc:title>" + title + "</dc:title>\n";
  if (!author.empty()) opf += "<dc:creator>" + author + "</dc:creator>\n";
  opf += "<dc:language>zh</dc:language>\n<meta property=\"dcterms:modified\">" + ModifiedTime() +
         "</meta>\n</metadata>\n<manifest>\n"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n";
  for (const ManifestItem& item : items)
    opf += "<item id=\"" + item.id + "\" href=\"" + item.href + "\" media-type=\"" + item.type + "\"/>\n";
  opf += "</manifest>\n<spine toc=\"ncx\">\n";
  for (const std::string& id : spine) opf += "<itemref idref=\"" + id + "\"/>\n";
  return opf + "</spine>\n</package>\n";
}

// The contents for EPUB 3 readers; NcxDocument gives the same entries to older ones, so both must
// be built from the same `toc`.
std::string NavDocument(const std::string& title, const std::vector<TocEntry>& toc) {
  std::string nav = XhtmlHead(title) + "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + title + "</h1>\n<ol>\n";
  for (const TocEntry& e : toc) nav += "<li><a href=\"" + e.href + "\">" + e.title + "</a></li>\n";
  return nav + "</ol>\n</nav>\n</body>\n</html>\n";
}

// The identifier must equal the dc:identifier of the package document, which is why both are
// handed the same string.
std::string NcxDocument(const std::string& identifier, const std::string& title, const std::vector<TocEntry>& toc) {
  std::string ncx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh\">\n<head>\n"
      "<meta name=\"dtb:uid\" content=\"" +
      identifier +
      "\"/>\n<meta name=\"dtb:depth\" content=\"1\"/>\n<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n<docTitle><text>" +
      title + "</text></docTitle>\n<navMap>\n";
  // Counts places in the table, not the book's entry numbers, so playOrder runs from 1 without
  // gaps even when entries are left out.
  int order = 1;
  for (const TocEntry& e : toc) {
    const std::string n = std::to_string(order++);
    ncx += "<navPoint id=\"p" + n + "\" playOrder=\"" + n + "\"><navLabel><text>" + e.title +
           "</text></navLabel><content src=\"" + e.href + "\"/></navPoint>\n";
  }
  return ncx + "</navMap>\n</ncx>\n";
}

// The introduction's front page: every non-empty line a paragraph.
std::string IntroXhtml(std::string_view gbkIntro) {
  const std::string title = XmlEscape("简介");
  std::string page = XhtmlHead(title) + "<body>\n<section epub:type=\"preface\">\n<h1>" + title + "</h1>\n";
  // Converted before it is cut, so that an ideographic space is a fixed three-byte sequence and
  // trimming cannot split a character.
  const std::string utf8 = GbkToUtf8(gbkIntro);
  size_t start = 0;
  // With "<=" the stretch behind a final line break is visited too; it is empty and gives no
  // paragraph. `start` then becomes size + 1, which ends the loop.
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string::npos) end = utf8.size();
    std::string line = utf8.substr(start, end - start);
    // Spaces and ideographic spaces at either end go; the style sheet indents.
    static const std::string kIdeographic = "\xE3\x80\x80";
    bool trimmed = true;
    // Goes round until nothing is removed, as both kinds of space can alternate. Ideographic,
    // plain, ideographic before the text takes one round for the first, a second for the other
    // two, and a third that finds nothing.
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

// The start value is a parameter so that one text can give two different hashes. The
// multiplication wraps modulo 2^64, as FNV-1a needs.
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
        // The cast matters: where char is signed, the bytes of a multi-byte UTF-8 character would
        // be negative, fall below 0x20 and be dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) continue;
        break;  // other control characters go
    }
    // Copies the untouched stretch, then the replacement, which is empty for a dropped character.
    // "a<b&c" goes out as "a", "&lt;", "b", "&amp;", and "c" by the append after the loop.
    out.append(utf8, from, i - from);
    out += instead;
    from = i + 1;
  }
  out.append(utf8, from);
  return out;
}

// Depends on nothing but the site's code and the address, so a book exported again keeps its
// identity. A change to the key or the constants would give every book a new one.
std::string EpubIdentifier(const Site& site, std::string_view bookAddress) {
  // The line break keeps code and address apart: without it, code 1 with "2/" and code 12 with "/"
  // would give the same key.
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
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

std::string EpubStyleSheet(int spacing) {
  // Any value other than 0, 2 and 3 counts as one line.
  const int lines = spacing == 0 ? 0 : spacing == 2 ? 2 : spacing == 3 ? 3 : 1;
  // A line is 1.8em high, as in the body rule, and is reckoned in tenths to stay in whole numbers:
  // two lines are 36 tenths, 36 / 10 = 3 and 36 % 10 = 6, so "3.6em".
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

// Takes the title and the texts unescaped and escapes them itself. `pictures` is keyed by the
// address as it stands in the block; a picture without an entry there is passed over and leaves no
// trace in the page.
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

FileExportResult ExportBookEpub(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                                const std::function<void(const ExportStep&)>& progress, const std::atomic<bool>* stop) {
  FileExportResult result = StartFileExport(ctx.appDir(), site, request, ".epub");
  // Finished means here that the export may go on; any other end goes straight back to the caller.
  if (result.end != ExportEnd::Finished) return result;
  const std::string identifier = EpubIdentifier(site, request.bookAddress);
  // Escaped once, here, because the document builders paste title and author as they are. A second
  // escaping would turn "&amp;" into "&amp;amp;".
  const std::string title = XmlEscape(GbkToUtf8(request.bookName));
  const std::string author = XmlEscape(GbkToUtf8(CatalogueAuthor(ctx.appDir(), site, request.bookAddress)));
  const bool pictures = site.driver->exportPage.savesPictures;

  EpubZip zip;
  // Must stay the first entry and uncompressed: the EPUB container format wants the type readable
  // at a fixed place at the start of the file.
  zip.Add("mimetype", "application/epub+zip", true);
  zip.Add("META-INF/container.xml", ContainerXml());
  zip.Add("OEBPS/style.css", EpubStyleSheet(request.appearance.spacing));

  std::vector<ManifestItem> items;
  std::vector<std::string> spine;
  std::vector<TocEntry> toc;
  const std::string seeDir = ctx.appDir() + "see\\";
  // Without an introduction file the book simply starts with its first chapter. With one, it must
  // enter the lists before the chapters do, since their order is the reading order.
  if (const auto intro = ReadFileBytes(RealPath(IntroFilePath(seeDir, site, request.bookAddress)))) {
    zip.Add("OEBPS/intro.xhtml", IntroXhtml(*intro));
    items.push_back({"intro", "intro.xhtml", "application/xhtml+xml"});
    spine.push_back("intro");
    toc.push_back({XmlEscape("简介"), "intro.xhtml"});
  }

  std::map<std::string, std::string> pictureFiles;  // resolved address → file in the book ("" : left out)
  int pictureCount = 0;
  result.end = ForEachBookChapter(
      ctx, site, request,
      [&](BookChapter& chapter, HarvestContext& fetch) {
        std::map<std::string, std::string> shown;  // the page's address → file
        for (const Block& block : chapter.blocks) {
          if (!pictures || block.kind != Block::Kind::Picture || shown.count(block.text) > 0) continue;
          // Resolved before the lookup, so a picture that several chapters address in different
          // ways is fetched and stored once.
          const std::string url = ResolveChapterAddress(SiteBase(fetch.settings(), site), chapter.url, block.text);
          auto known = pictureFiles.find(url);
          if (known == pictureFiles.end()) {
            std::string body, extension, type;
            try {
              fetch.FetchRaw(url, body);
              type = PictureType(body, extension);
            } catch (const std::exception&) {
              // A picture that does not arrive is left out of the book.
            }
            std::string file;
            // After a failed fetch or an unusable body `type` is empty, and `file` stays empty.
            // That is recorded below as well, so later chapters do not ask for the same picture
            // again.
            if (!type.empty() && !fetch.Stopped()) {
              const std::string id = "img" + std::to_string(++pictureCount);
              file = "images/" + id + extension;
              zip.Add("OEBPS/" + file, std::move(body), true);  // pictures are compressed already
              items.push_back({id, file, type});
            }
            known = pictureFiles.emplace(url, file).first;
          }
          if (!known->second.empty()) shown.emplace(block.text, known->second);
        }
        // The letter in front is needed because an XML id must not begin with a digit. Entry 12
        // becomes id "c12" and file "c12.xhtml".
        const std::string id = "c" + std::to_string(chapter.entry);
        const std::string href = id + ".xhtml";
        // Has to follow the picture loop, since ChapterXhtml shows only what `shown` holds by now.
        zip.AddDeflatedNow("OEBPS/" + href, ChapterXhtml(ShownTitle(chapter), chapter.blocks, shown));
        items.push_back({id, href, "application/xhtml+xml"});
        spine.push_back(id);
        toc.push_back({XmlEscape(ShownTitle(chapter)), href});
        ++result.chapters;
        // A failed chapter still gets its page and counts in `chapters`; its number is reported in
        // addition.
        if (chapter.failed) result.failedEntries.push_back(chapter.entry);
        return true;
      },
      progress, stop);
  // Nothing has been written to the book's file yet; the archive in memory is dropped with `zip`.
  if (result.end != ExportEnd::Finished) return result;
  if (result.chapters == 0) {
    // A book needs one document in its reading order.
    result.end = ExportEnd::Failed;
    result.error = Gbk("没有章节");
    return result;
  }

  zip.Add("OEBPS/nav.xhtml", NavDocument(title, toc));
  zip.Add("OEBPS/toc.ncx", NcxDocument(identifier, title, toc));
  zip.Add("OEBPS/content.opf", PackageDocument(identifier, title, author, items, spine));
  const std::optional<std::string> bytes = zip.Finish();
  // The steps run in this order and stop at the first that fails. Each of them gives the same
  // error, the file's name.
  if (!bytes || !EnsureFolder(ctx.appDir() + "download\\") || !WriteFileAtomic(RealPath(result.file), *bytes)) {
    result.end = ExportEnd::Failed;
    result.error = result.file;
  }
  return result;
}

}  // namespace qb
