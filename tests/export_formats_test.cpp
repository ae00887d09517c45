// The one-file exports of a book, EPUB 3 and plain text, on the core library
// alone with pages served from memory: the paragraphs cut from chapter HTML,
// the author from a catalogue line, escaping (every XHTML document is parsed
// back), the text file against a stored expected file, GBK and CR LF, the
// container's layout and order, a chapter that failed, names with forbidden
// characters, Cancel midway and a write that fails leaving no file.
#include "export/export_formats.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapter_page.h"
#include "export/export_epub.h"
#include "export/export_text.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/shapes/duowan_shape.h"
#include "support/epubcheck.h"
#include "support/test_files.h"
#include "temp_dir.h"
#include "support/memory_context.h"

#ifndef QB_FIXTURES
#error QB_FIXTURES must name tests/fixtures
#endif

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

using test::TempDir;
using test::MemoryContext;

// --- paragraphs and authors ---------------------------------------------------

struct BlocksCase {
  const char* name;
  const char* html;                 // UTF-8, converted to GBK as a cut text is
  std::vector<std::string> blocks;  // "img:" + address for a picture
};
void PrintTo(const BlocksCase& c, std::ostream* os) { *os << c.name; }

class ChapterBlocksTest : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(ChapterBlocksTest, CutsParagraphs) {
  std::vector<std::string> got;
  for (const Block& b : ChapterBlocks(Gbk(GetParam().html)))
    got.push_back(b.kind == Block::Kind::Picture ? "img:" + b.text : b.text);
  EXPECT_EQ(got, GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChapterBlocksTest,
    ::testing::Values(
        BlocksCase{"BreaksEndParagraphsAndIndentsGo",
                   "&nbsp;&nbsp;&nbsp;&nbsp;一<br><br>　　二<br />\r\n三 <BR>",
                   {"一", "二", "三"}},
        BlocksCase{"ReferencesAreDecoded",
                   "AT&T &amp; &lt;b&gt; &quot;x&quot; &#39;y&#39; &#x4E00;&#20108; &hellip;&unknown;",
                   {"AT&T & <b> \"x\" 'y' 一二 …&unknown;"}},
        BlocksCase{"OtherTagsGoAndTheirTextStays", "<font color=red>红</font><b>字</b>", {"红字"}},
        BlocksCase{"ScriptAndStyleGoWhole", "前<script>var s = '<br>';</script>后<STYLE>p{}</STYLE>", {"前后"}},
        BlocksCase{"ALessThanThatOpensNoTagIsText", "1 < 2 且 3 > 2，1<2，a<b 未完", {"1 < 2 且 3 > 2，1<2，a<b 未完"}},
        BlocksCase{"CommentsAndDeclarationsGo", "<!DOCTYPE html>前<!-- 注释 <br> -->后<?xml x?>", {"前后"}},
        BlocksCase{"ParagraphAndDivisionTagsEndParagraphs", "<p>甲</p><p>  </p><div>乙</div>丙", {"甲", "乙", "丙"}},
        BlocksCase{"SourceLineBreaksAreOneSpace", "上\r\n下　中", {"上 下　中"}},
        BlocksCase{"PicturesStandAlone",
                   "图前<img src='/pics/1.jpg'>图后<IMG SRC=\"b.png\" /><img alt=x>",
                   {"图前", "img:/pics/1.jpg", "图后", "img:b.png"}},
        BlocksCase{"ReferencesToNoCharacterBecomeTheReplacement",
                   "a&#0;b&#x110000;c",
                   {"a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD"
                    "c"}},
        BlocksCase{"NothingButSpaces", "&nbsp;<br>　<br>", {}}));

// Bytes as a page may bring them: control characters go, tabs are source
// white space, and bytes that are no GBK character become what the decoder
// makes of them, in the one paragraph around them.
TEST(ChapterBlocksBytesTest, ControlCharactersGoAndBadBytesAreDecodedInPlace) {
  const std::string html = "\x01" "a\x02" "b\x80\xFF" "c\t\td" + Gbk("　甲") + "\x7F";
  const std::vector<Block> blocks = ChapterBlocks(html);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "ab" + GbkToUtf8("\x80\xFF") + "c d　甲\x7F");
}

// Found by fuzz_blocks: NUL passed as text (the other control characters
// went) and reached the plain-text export.
TEST(ChapterBlocksBytesTest, NulGoesLikeTheOtherControlCharacters) {
  const std::vector<Block> blocks = ChapterBlocks(std::string("a\0b<hei\0", 9));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "ab<hei");
}

TEST(AuthorFromLineTest, ReadsTheFormsOfTheCatalogueLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"《青灯归途》 作者：秦星野", "秦星野"},
      {"《又见青灯辞》\t\t\t【叶知秋】\t\t\t『古代言情』\t\t\t61.4万", "叶知秋"},
      {"状态:【已完成】更新时间：【2008-05-07】书名：『遇见旧梦少年』作者：【陆星野】最新：【第一章】", "陆星野"},
      {"《明月行记》", ""},
      {"书（作者：某甲）", "某甲"},
  };
  for (const auto& [line, author] : cases) EXPECT_EQ(GbkToUtf8(AuthorFromLine(Gbk(line))), author) << line;
}

// --- the fixture book ------------------------------------------------------------

const std::string kPad(120, ' ');  // the cutter looks from byte 100 on

// A 多玩 chapter page around a text (UTF-8, as the site sends it).
std::string DuowanPage(const std::string& body) {
  return kPad + std::string(shapes::duowan::kChapterText) + "<h1>x</h1>" + body + "</div><p>";
}

struct FixtureChapter {
  const char* title;
  const char* body;  // nullptr: cannot be fetched
};

// Titles and texts that need escaping, a picture, a character GBK cannot
// hold, a chapter that cannot be fetched and a script in the text.
const FixtureChapter kBook[] = {
    {"第一章　开端", "&nbsp;&nbsp;&nbsp;&nbsp;林知夏推开门。<br><br>&nbsp;&nbsp;&nbsp;&nbsp;“你来了？”他问。<br>"},
    {"第二章 A&B <C> \"D\" 'E'",
     "　　AT&T 与 &lt;b&gt; 标签 &amp; “引号”<br/>　　1 < 2 且 3 > 2<br><img src='/pics/1.png'><br>尾声&#x1F600;"},
    {"第三章", nullptr},
    {"第四章　结尾", "<p>最后一段。</p><script>var x = '<br>';</script><p>  </p>"},
};
constexpr int kFailedEntry = 2;
constexpr const char* kAddress = "book/1001/";

Settings FixtureSettings() {
  Settings s = DefaultSettings();
  s.site1Base = "http://pages.test/duowan";
  // The fixture's chapters are a few lines on tiny pages, which the bad-chapter
  // length check would take for block pages (it has tests of its own).
  s.chapterMinChars = "0";
  return s;
}

class ExportFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.bookAddress = kAddress;
    request.bookName = Gbk("测试之书");
    request.appearance = DefaultAppearance(settings);
    for (size_t n = 0; n < std::size(kBook); ++n) {
      const std::string url = "http://pages.test/duowan/book/1001/" + std::to_string(n + 1) + ".html";
      request.chapters.names.push_back(Gbk(kBook[n].title));
      request.chapters.addresses.push_back(url);
      if (kBook[n].body) ctx.pages[url] = DuowanPage(kBook[n].body);
    }
    ctx.pages["http://pages.test/duowan/pics/1.png"] = ReadFile(fs::path(QB_FIXTURES) / "pages" / "red.png");
    // The catalogue lists the book with its author.
    EnsureFolder(SiteFolder(ctx.appDir(), site));
    ASSERT_TRUE(SaveCategoryFiles(ctx.appDir(), site, ListPair{{Gbk("玄幻")}, {"http://pages.test/c1"}}));
    ASSERT_TRUE(SaveBookFiles(
        ctx.appDir(), site, Gbk("玄幻"),
        ListPair{{Gbk("《别的书》 作者：别人"), Gbk("《测试之书》 作者：某人")}, {"book/1000/", kAddress}}));
  }
  fs::path Download() const { return dir.path() / "download"; }
  void WriteIntro(const std::string& utf8) {
    EnsureFolder(IntroFolder(ctx.appDir() + "see\\", site));
    ASSERT_TRUE(WriteFileAtomic(RealPath(IntroFilePath(ctx.appDir() + "see\\", site, kAddress)), Gbk(utf8)));
  }

  TempDir dir;
  Settings settings = FixtureSettings();
  const Site& site = *SiteByCode(1);
  ExportRequest request;
  MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
};

// --- the plain text ----------------------------------------------------------------

TEST_F(ExportFormatsTest, TextEqualsTheStoredFile) {
  const FileExportResult result = ExportBookText(ctx, site, request, {});
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  const fs::path file = Download() / "测试之书.txt";
  EXPECT_EQ(RealPath(result.file), file);
  const std::string expected = ReadFile(fs::path(QB_FIXTURES) / "export" / "book.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_EQ(result.chapters, 4);
  EXPECT_EQ(result.failedEntries, std::vector<int>{kFailedEntry});
}

// GBK on request: what GBK cannot hold becomes "?"; CR LF on request.
TEST_F(ExportFormatsTest, TextInGbkWithCrLf) {
  const FileExportResult result = ExportBookText(ctx, site, request, {.gbk = true, .crlf = true});
  ASSERT_EQ(result.end, ExportEnd::Finished);
  const std::string bytes = ReadFile(Download() / "测试之书.txt");
  std::string expected;
  for (const char c : ReadFile(fs::path(QB_FIXTURES) / "export" / "book.txt")) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(bytes, Utf8ToGbk(expected));
  EXPECT_NE(bytes.find(Gbk("　　尾声?\r\n")), std::string::npos);
  EXPECT_EQ(bytes.find("\n\n"), std::string::npos);  // every LF has its CR
}

// The word filter acts as on the reader's page; the spacing sets the gap
// between the EPUB's paragraphs.
TEST_F(ExportFormatsTest, WordFilterAndSpacingOfTheAppearance) {
  request.appearance.filterOn = true;
  request.appearance.FilterWord = Gbk("林知夏");
  request.appearance.spacing = 2;
  ASSERT_EQ(ExportBookText(ctx, site, request, {}).end, ExportEnd::Finished);
  const std::string text = ReadFile(Download() / "测试之书.txt");
  EXPECT_EQ(text.find("林知夏"), std::string::npos);
  EXPECT_NE(text.find("　　推开门。\n"), std::string::npos);
  EXPECT_NE(EpubStyleSheet(2).find("margin: 0 0 3.6em 0"), std::string::npos);
  EXPECT_NE(EpubStyleSheet(0).find("margin: 0 0 0 0"), std::string::npos);
  EXPECT_NE(EpubStyleSheet(-1).find("margin: 0 0 1.8em 0"), std::string::npos);
}

// --- the EPUB ------------------------------------------------------------------------

// The files of a zip archive in their order, with their bytes and methods.
struct ZipEntry {
  std::string name, bytes;
  int method = -1;
};
std::vector<ZipEntry> ReadZip(const fs::path& file) {
  std::vector<ZipEntry> entries;
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e{st.name, std::string(st.size, '\0'), st.comp_method};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    // Reading on to the end makes libzip compare the checksum.
    char more = 0;
    if (!f || zip_fread(f, e.bytes.data(), e.bytes.size()) != static_cast<zip_int64_t>(e.bytes.size()) ||
        zip_fread(f, &more, 1) != 0)
      e.bytes = "<unreadable>";
    if (f) zip_fclose(f);
    entries.push_back(std::move(e));
  }
  zip_close(z);
  return entries;
}

// An XML document parsed strictly; the texts of the nodes an XPath finds
// (the XHTML namespace is "h", the OPF's "o", the NCX's "n").
class Xml final {
 public:
  explicit Xml(const std::string& bytes)
      : doc_(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "doc.xml", "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
  ~Xml() { xmlFreeDoc(doc_); }
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;
  bool wellFormed() const { return doc_ != nullptr; }

  std::vector<std::string> Texts(const char* path) const {
    std::vector<std::string> out;
    if (!doc_) return out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    xmlXPathRegisterNs(ctx, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
    xmlXPathRegisterNs(ctx, BAD_CAST "o", BAD_CAST "http://www.idpf.org/2007/opf");
    xmlXPathRegisterNs(ctx, BAD_CAST "n", BAD_CAST "http://www.daisy.org/z3986/2005/ncx/");
    xmlXPathRegisterNs(ctx, BAD_CAST "dc", BAD_CAST "http://purl.org/dc/elements/1.1/");
    xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST path, ctx);
    if (found && found->nodesetval) {
      for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
        xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
        out.emplace_back(reinterpret_cast<const char*>(text));
        xmlFree(text);
      }
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(ctx);
    return out;
  }

 private:
  xmlDocPtr doc_;
};

const ZipEntry* Find(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const ZipEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// The container as readers expect it, the reading order and titles of the
// chapter list, every document well-formed with its text escaped, the
// picture inside the book, the introduction first, the failed chapter's page.
TEST_F(ExportFormatsTest, EpubHoldsTheBookInOrder) {
  WriteIntro("一本测试用的书。\r\n\r\n　　第二段 & <简介>。\r\n");
  const FileExportResult result = ExportBookEpub(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  EXPECT_EQ(result.failedEntries, std::vector<int>{kFailedEntry});
  const std::vector<ZipEntry> zip = ReadZip(Download() / "测试之书.epub");
  ASSERT_FALSE(zip.empty());
  EXPECT_EQ(zip[0].name, "mimetype");
  EXPECT_EQ(zip[0].method, ZIP_CM_STORE);
  EXPECT_EQ(zip[0].bytes, "application/epub+zip");
  for (const ZipEntry& e : zip) {
    const bool picture = e.name.starts_with("OEBPS/images/");
    if (e.name != "mimetype" && !picture) {
      EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    }
    if (e.name.ends_with(".xhtml") || e.name.ends_with(".opf") || e.name.ends_with(".ncx") ||
        e.name.ends_with(".xml")) {
      EXPECT_TRUE(Xml(e.bytes).wellFormed()) << e.name << "\n" << e.bytes;
    }
  }

  const ZipEntry* opf = Find(zip, "OEBPS/content.opf");
  ASSERT_NE(opf, nullptr);
  const Xml package(opf->bytes);
  EXPECT_EQ(package.Texts("//o:spine/o:itemref/@idref"), (std::vector<std::string>{"intro", "c0", "c1", "c2", "c3"}));
  EXPECT_EQ(package.Texts("//dc:title"), std::vector<std::string>{"测试之书"});
  EXPECT_EQ(package.Texts("//dc:creator"), std::vector<std::string>{"某人"});
  EXPECT_EQ(package.Texts("//dc:language"), std::vector<std::string>{"zh"});
  EXPECT_EQ(package.Texts("//dc:identifier"), std::vector<std::string>{EpubIdentifier(site, kAddress)});
  EXPECT_EQ(package.Texts("//o:item[@media-type='image/png']/@href"), std::vector<std::string>{"images/img1.png"});
  ASSERT_NE(Find(zip, "OEBPS/images/img1.png"), nullptr);
  EXPECT_EQ(Find(zip, "OEBPS/images/img1.png")->bytes, ctx.pages["http://pages.test/duowan/pics/1.png"]);

  std::vector<std::string> titles{"简介"};
  for (const FixtureChapter& c : kBook) titles.emplace_back(c.title);
  EXPECT_EQ(Xml(Find(zip, "OEBPS/nav.xhtml")->bytes).Texts("//h:nav//h:li/h:a"), titles);
  EXPECT_EQ(Xml(Find(zip, "OEBPS/toc.ncx")->bytes).Texts("//n:navPoint/n:navLabel/n:text"), titles);

  const Xml second(Find(zip, "OEBPS/c1.xhtml")->bytes);
  EXPECT_EQ(second.Texts("//h:h1"), std::vector<std::string>{kBook[1].title});
  EXPECT_EQ(second.Texts("//h:title"), std::vector<std::string>{kBook[1].title});
  EXPECT_EQ(second.Texts("//h:p[not(@class)]"),
            (std::vector<std::string>{"AT&T 与 <b> 标签 & “引号”", "1 < 2 且 3 > 2", "尾声😀"}));
  EXPECT_EQ(second.Texts("//h:img/@src"), std::vector<std::string>{"images/img1.png"});
  EXPECT_EQ(Xml(Find(zip, "OEBPS/c2.xhtml")->bytes).Texts("//h:p"),
            std::vector<std::string>{GbkToUtf8(ConnectFailedText())});
  EXPECT_EQ(Xml(Find(zip, "OEBPS/c3.xhtml")->bytes).Texts("//h:p"), std::vector<std::string>{"最后一段。"});
  EXPECT_EQ(Xml(Find(zip, "OEBPS/intro.xhtml")->bytes).Texts("//h:p"),
            (std::vector<std::string>{"一本测试用的书。", "第二段 & <简介>。"}));
}

// Only whole pictures go into the book: one cut short, one without its end
// and one that is no picture at all are left out, as epubcheck would find
// them corrupt (PKG-021); whole ones of each kind stay.
TEST_F(ExportFormatsTest, EpubLeavesOutPicturesThatAreNotWhole) {
  const std::string png = ReadFile(fs::path(QB_FIXTURES) / "pages" / "red.png");
  const std::string jpeg = ReadFile(fs::path(QB_FIXTURES) / "pages" / "blue.jpg");
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
      "\x01\x00\x01\x00\x00\x02\x02"
      "D\x01\x00;",
      43);
  ASSERT_GT(png.size(), 40u);
  ASSERT_GT(jpeg.size(), 40u);
  std::string badCrc = png;
  badCrc[20] ^= 0x01;  // a byte of IHDR: its checksum no longer holds
  const std::map<std::string, std::string> pictures = {
      {"whole.png", png},
      {"cut.png", png.substr(0, png.size() - 12)},  // without IEND
      {"half.png", png.substr(0, png.size() / 2)},
      {"crc.png", badCrc},
      {"whole.jpg", jpeg},
      {"cut.jpg", jpeg.substr(0, jpeg.size() - 2)},  // without EOI
      {"whole.gif", gif},
      {"cut.gif", gif.substr(0, gif.size() - 1)},  // without its trailer
      {"page.gif", "<html><body>not found</body></html>"},
  };
  std::string body;
  for (const auto& [name, bytes] : pictures) {
    ctx.pages["http://pages.test/duowan/pics/" + name] = bytes;
    body += "<img src='/pics/" + name + "'><br>";
  }
  ctx.pages[request.chapters.addresses[0]] = DuowanPage(body);
  request.pictures = true;
  const FileExportResult result = ExportBookEpub(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  const fs::path file = Download() / "测试之书.epub";
  const std::vector<ZipEntry> zip = ReadZip(file);
  std::vector<std::string> images;
  for (const ZipEntry& e : zip)
    if (e.name.starts_with("OEBPS/images/")) images.push_back(e.bytes);
  std::sort(images.begin(), images.end());
  std::vector<std::string> whole = {png, png, jpeg, gif};  // the second chapter's picture is red.png too
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(images, whole);
  EXPECT_EQ(Xml(Find(zip, "OEBPS/c0.xhtml")->bytes).Texts("//h:img/@src").size(), 3u);
  const std::string report = test::EpubcheckReport(file);
  EXPECT_NE(report.find("Messages: 0 fatals / 0 errors / 0 warnings"), std::string::npos) << report;
}

// Every file of the book holds the same bytes as in tests/fixtures/export/
// book.epub, which the earlier writer (libzip, the book built in memory) made
// of this fixture: the intro, a JPEG and a PNG, a chapter that failed. Only
// the export time in the package document may differ. Read back with libzip.
TEST_F(ExportFormatsTest, EpubEntriesEqualTheStoredBook) {
  WriteIntro("一本测试用的书。\r\n\r\n　　第二段 & <简介>。\r\n");
  ctx.pages[request.chapters.addresses[0]] =
      DuowanPage("&nbsp;&nbsp;&nbsp;&nbsp;林知夏推开门。<br><img src='/pics/2.jpg'><br>“你来了？”他问。<br>");
  ctx.pages["http://pages.test/duowan/pics/2.jpg"] = ReadFile(fs::path(QB_FIXTURES) / "pages" / "blue.jpg");
  ASSERT_EQ(ExportBookEpub(ctx, site, request).end, ExportEnd::Finished);
  const auto contents = [](const fs::path& file) {
    std::map<std::string, std::string> files;
    static const std::regex modified("<meta property=\"dcterms:modified\">[^<]*</meta>");
    for (ZipEntry& e : ReadZip(file))
      files[e.name] = std::regex_replace(e.bytes, modified, "<meta property=\"dcterms:modified\">T</meta>");
    return files;
  };
  const std::map<std::string, std::string> stored = contents(fs::path(QB_FIXTURES) / "export" / "book.epub");
  ASSERT_EQ(stored.size(), 13u);
  const std::map<std::string, std::string> written = contents(Download() / "测试之书.epub");
  for (const auto& [name, bytes] : stored) {
    const auto found = written.find(name);
    ASSERT_NE(found, written.end()) << name;
    EXPECT_EQ(found->second, bytes) << name;
  }
  EXPECT_EQ(written.size(), stored.size());
}

// A long book: 2,500 chapters, past what one buffer of the writer holds in
// the tables of contents and the package document, still passes epubcheck.
TEST_F(ExportFormatsTest, ALongEpubPassesEpubcheck) {
  request.chapters = {};
  for (int n = 0; n < 2500; ++n) {
    const std::string url = "http://pages.test/duowan/book/1001/" + std::to_string(n + 1) + ".html";
    request.chapters.names.push_back(Gbk("第" + std::to_string(n + 1) + "章　归途 & <" + std::to_string(n) + ">"));
    request.chapters.addresses.push_back(url);
    ctx.pages[url] = DuowanPage("&nbsp;&nbsp;第" + std::to_string(n + 1) + "章的正文。<br><br>第二段。<br>");
  }
  const FileExportResult result = ExportBookEpub(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  EXPECT_EQ(result.chapters, 2500);
  const fs::path file = Download() / "测试之书.epub";
  const std::vector<ZipEntry> zip = ReadZip(file);
  ASSERT_NE(Find(zip, "OEBPS/nav.xhtml"), nullptr);
  EXPECT_EQ(Xml(Find(zip, "OEBPS/nav.xhtml")->bytes).Texts("//h:nav//h:li/h:a").size(), 2500u);
  EXPECT_EQ(Xml(Find(zip, "OEBPS/toc.ncx")->bytes).Texts("//n:navPoint").back(), "第2500章　归途 & <2499>");
  const std::string report =
      test::EpubcheckReport(file);
  EXPECT_NE(report.find("Messages: 0 fatals / 0 errors / 0 warnings"), std::string::npos) << report;
}

TEST(EpubIdentifierTest, StableForTheSameBookAndDistinctForAnother) {
  const Site& duowan = *SiteByCode(1);
  const std::string id = EpubIdentifier(duowan, "book/1/");
  EXPECT_TRUE(
      std::regex_match(id, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(EpubIdentifier(duowan, "book/1/"), id);
  EXPECT_NE(EpubIdentifier(duowan, "book/2/"), id);
  EXPECT_NE(EpubIdentifier(*SiteByCode(4), "book/1/"), id);
}

// --- both formats: names, Cancel, failed writes ------------------------------------------

class OneFileExportTest : public ExportFormatsTest, public ::testing::WithParamInterface<ExportFormat> {
 protected:
  FileExportResult Export(const std::atomic<bool>* stop = nullptr,
                          const std::function<void(const ExportStep&)>& progress = {}) {
    return GetParam() == ExportFormat::Epub ? ExportBookEpub(ctx, site, request, progress, stop)
                                            : ExportBookText(ctx, site, request, {}, progress, stop);
  }
  std::string Extension() const { return GetParam() == ExportFormat::Epub ? ".epub" : ".txt"; }
};

TEST_P(OneFileExportTest, ForbiddenCharactersOfTheNameBecomeUnderscores) {
  for (const auto& [name, file] : {std::pair{"a:b*c?\"d\"/e", "a_b_c__d__e"}, std::pair{"...", "_"}}) {
    request.bookName = Gbk(name);
    const FileExportResult result = Export();
    ASSERT_EQ(result.end, ExportEnd::Finished) << name;
    EXPECT_EQ(RealPath(result.file), Download() / (std::string(file) + Extension()));
    EXPECT_TRUE(fs::is_regular_file(Download() / (std::string(file) + Extension()))) << name;
  }
  EXPECT_EQ(test::FilesBelow(Download()).size(), 2u);
}

// Cancel after the second chapter, and a stop of the context while the third
// is fetched: no file and no temporary is left, and an earlier export of the
// book stays as it was.
TEST_P(OneFileExportTest, CancelMidwayLeavesNoFile) {
  test::WriteFile(Download() / ("测试之书" + Extension()), "earlier");
  std::atomic<bool> stop{false};
  int steps = 0;
  FileExportResult result = Export(&stop, [&](const ExportStep& s) {
    ++steps;
    if (s.done == 2) stop = true;
  });
  EXPECT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(test::FilesBelow(Download()), std::vector<std::string>{"测试之书" + Extension()});
  EXPECT_EQ(ReadFile(Download() / ("测试之书" + Extension())), "earlier");

  fs::remove_all(Download());
  ctx.stopAt = request.chapters.addresses[3];
  result = Export();
  EXPECT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_TRUE(test::FilesBelow(Download()).empty());
}

// Contents that came back without a chapter (a contents page that failed,
// leaving at most the book's own entry) keep the earlier file as it was.
TEST_P(OneFileExportTest, ContentsWithoutAChapterKeepTheEarlierFile) {
  const FileExportResult earlier = Export();
  ASSERT_EQ(earlier.end, ExportEnd::Finished);
  const std::string bytes = ReadFile(RealPath(earlier.file));
  ASSERT_GT(bytes.size(), 100u);
  ctx.fetched.clear();
  const size_t own = static_cast<size_t>(std::max(site.driver->exportPage.firstEntry, 0));
  request.chapters.names.resize(own);
  request.chapters.addresses.resize(own);
  EXPECT_EQ(Export().end, ExportEnd::NoChapters);
  EXPECT_EQ(ReadFile(RealPath(earlier.file)), bytes);
  EXPECT_TRUE(ctx.fetched.empty());
  EXPECT_EQ(test::FilesBelow(Download()), std::vector<std::string>{"测试之书" + Extension()});
}

// A file that cannot be written (a folder stands in its place; the download
// folder is a file) fails with its name and leaves nothing behind.
TEST_P(OneFileExportTest, AFailedWriteSaysWhichFileAndLeavesNoHalfFile) {
  const fs::path target = Download() / ("测试之书" + Extension());
  test::WriteFile(target / "keep", "x");
  FileExportResult result = Export();
  EXPECT_EQ(result.end, ExportEnd::Failed);
  EXPECT_EQ(RealPath(result.error), target);
  EXPECT_EQ(test::FilesBelow(Download()), std::vector<std::string>{"测试之书" + Extension() + "/keep"});

  fs::remove_all(Download());
  test::WriteFile(Download(), "a file");
  result = Export();
  EXPECT_EQ(result.end, ExportEnd::Failed);
  EXPECT_EQ(ReadFile(Download()), "a file");
}

INSTANTIATE_TEST_SUITE_P(Formats, OneFileExportTest, ::testing::Values(ExportFormat::Epub, ExportFormat::Text),
                         [](const auto& info) { return info.param == ExportFormat::Epub ? "Epub" : "Text"; });

}  // namespace
}  // namespace qb
