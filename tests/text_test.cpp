// GBK conversions, the UTF-8 page decoding and character-wise editing.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "base/gbk.h"

namespace qb {
namespace {

// UTF-16 (BMP only) → UTF-8, written out here so that GbkToUtf8 is held against something of its own.
std::string Utf16ToUtf8ForTest(const std::u16string& text) {
  std::string out;
  for (const char16_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

struct CodecCase {
  const char* name;
  std::string utf8;
  std::string gbk;
};

class GbkCodec : public ::testing::TestWithParam<CodecCase> {};

// Texts that convert both ways without loss.
TEST_P(GbkCodec, ConvertsBothWays) {
  const auto& c = GetParam();
  EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  EXPECT_EQ(Utf16ToGbk(GbkToUtf16(c.gbk)), c.gbk);
}

INSTANTIATE_TEST_SUITE_P(Texts, GbkCodec,
                         ::testing::Values(CodecCase{"Ascii", "<a href=\"x\">b</a>\r\n", "<a href=\"x\">b</a>\r\n"},
                                           CodecCase{"Chinese", "多玩", "\xB6\xE0\xCD\xE6"},
                                           CodecCase{"SiteName", "小说阅读网",
                                                     "\xD0\xA1\xCB\xB5\xD4\xC4\xB6\xC1\xCD\xF8"},
                                           CodecCase{"EuroIsByte80AsOnWindows", "€", "\x80"},
                                           CodecCase{"TrailByteIsBackslash", "乗\\", "\x81\x5C\\"},
                                           CodecCase{"EmbeddedNul", std::string("a\0b", 3), std::string("a\0b", 3)},
                                           CodecCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

class ToGbkLossy : public ::testing::TestWithParam<LossyCase> {};

// What has no GBK form becomes "?", one per character, and nothing else is lost.
TEST_P(ToGbkLossy, ReplacesWithQuestionMark) { EXPECT_EQ(Utf8ToGbk(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Texts, ToGbkLossy,
                         ::testing::Values(LossyCase{"Hangul", "a한b", "a?b"}, LossyCase{"Emoji", "😀多", "?\xB6\xE0"},
                                           LossyCase{"InvalidUtf8Byte",
                                                     "a\xFF"
                                                     "b",
                                                     "a?b"},
                                           LossyCase{"TruncatedAtEnd", "ab\xE5\xA4", "ab??"}),
                         [](const auto& info) { return std::string(info.param.name); });

class FromGbkInvalid : public ::testing::TestWithParam<LossyCase> {};

// An invalid GBK byte becomes U+FFFD; the bytes after it are decoded as usual.
TEST_P(FromGbkInvalid, KeepsTheRest) { EXPECT_EQ(GbkToUtf8(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Texts, FromGbkInvalid,
                         ::testing::Values(LossyCase{"ByteFF",
                                                     "a\xFF"
                                                     "b",
                                                     "a\xEF\xBF\xBD"
                                                     "b"},
                                           LossyCase{"LeadBeforeTag", "\x81<b>", "\xEF\xBF\xBD<b>"},
                                           LossyCase{"LeadAtEnd", "ab\xB6", "ab\xEF\xBF\xBD"},
                                           LossyCase{"InvalidThenValid", "\xFF\xB6\xE0", "\xEF\xBF\xBD多"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every two-byte GBK character survives GBK → UTF-16 → GBK.
TEST(GbkCodec, EveryDoubleByteCharacterRoundTrips) {
  int checked = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string ch{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string wide = GbkToUtf16(ch);
      if (wide.size() != 1 || wide[0] == u'\uFFFD') continue;  // not a character of code page 936
      ++checked;
      ASSERT_EQ(Utf16ToGbk(wide), ch) << std::hex << lead << " " << trail;
    }
  }
  EXPECT_GT(checked, 21000);
}

// The compiled-in tables against iconv's CP936 over the whole range: every
// single byte, every lead and trail byte pair, and every BMP character, each
// converted alone as iconv converts it (a pair that is no character decodes
// as its two bytes one by one; a character without a GBK form becomes "?").
class IconvReference {
 public:
  IconvReference() : decoder_(iconv_open("UTF-16LE", "CP936")), encoder_(iconv_open("CP936", "UTF-16LE")) {}
  ~IconvReference() {
    if (ok()) iconv_close(decoder_), iconv_close(encoder_);
  }
  bool ok() const { return decoder_ != kNone && encoder_ != kNone; }
  // One character of `bytes` (all of them), or nothing.
  std::u16string Decode(const std::string& bytes) {
    std::u16string out(4, u'\0');
    const size_t n = Convert(decoder_, bytes.data(), bytes.size(), out.data(), out.size() * 2);
    return n == 2 ? out.substr(0, 1) : std::u16string();
  }
  std::string Encode(char16_t u) {
    std::string out(4, '\0');
    const size_t n = Convert(encoder_, &u, 2, out.data(), out.size());
    return n == 0 ? "?" : out.substr(0, n);
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  // The bytes written, 0 when iconv refuses the input or leaves some of it.
  static size_t Convert(iconv_t cd, const void* in, size_t inSize, void* out, size_t outSize) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* i = static_cast<char*>(const_cast<void*>(in));
    char* o = static_cast<char*>(out);
    size_t inLeft = inSize, outLeft = outSize;
    if (iconv(cd, &i, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return 0;
    return outSize - outLeft;
  }
  iconv_t decoder_;
  iconv_t encoder_;
};

TEST(GbkTables, MatchIconvOverTheWholeRange) {
  IconvReference iconv;
  ASSERT_TRUE(iconv.ok());
  const auto single = [&](unsigned char b) {
    const std::u16string one = b < 0x80 ? std::u16string(1, b) : iconv.Decode(std::string(1, static_cast<char>(b)));
    return one.empty() ? std::u16string(1, u'\uFFFD') : one;
  };
  for (int b = 0; b < 0x100; ++b)
    ASSERT_EQ(GbkToUtf16(std::string(1, static_cast<char>(b))), single(static_cast<unsigned char>(b))) << b;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string expected = iconv.Decode(pair);
      if (expected.empty())
        expected = single(static_cast<unsigned char>(lead)) + single(static_cast<unsigned char>(trail));
      ASSERT_EQ(GbkToUtf16(pair), expected) << std::hex << lead << " " << trail;
      ASSERT_EQ(GbkToUtf8(pair), Utf16ToUtf8ForTest(expected)) << std::hex << lead << " " << trail;
    }
  }
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto u = static_cast<char16_t>(cp);
    ASSERT_EQ(Utf16ToGbk(std::u16string(1, u)), iconv.Encode(u)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(GbkCodec, LoneSurrogateBecomesQuestionMark) {
  EXPECT_EQ(Utf16ToGbk(std::u16string{u'a', char16_t(0xD800), u'b'}), "a?b");
  EXPECT_EQ(Utf16ToGbk(std::u16string{u'a', char16_t(0xDC00)}), "a?");
}

class Utf8Page : public ::testing::TestWithParam<LossyCase> {};

// A site page in UTF-8: valid text becomes GBK, any malformed sequence empties it.
TEST_P(Utf8Page, Decodes) { EXPECT_EQ(DecodeUtf8Page(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Pages, Utf8Page,
                         ::testing::Values(LossyCase{"Valid", "<b>多玩</b>", "<b>\xB6\xE0\xCD\xE6</b>"},
                                           LossyCase{"FourByteEmojiIsKept", "a😀b多", "a?b\xB6\xE0"},
                                           LossyCase{"StrayContinuation", "<b>\x80</b>", ""},
                                           LossyCase{"TruncatedSequence", "ab\xE5\xA4", ""},
                                           LossyCase{"TruncatedBeforeAscii", "\xE5\xA4<b>", ""},
                                           LossyCase{"LongAsciiRuns", "<a href=\"/b/1.html\">多</a></li>\n<li>",
                                                     "<a href=\"/b/1.html\">\xB6\xE0</a></li>\n<li>"},
                                           LossyCase{"Overlong", "\xC0\xAF", ""},
                                           LossyCase{"OverlongThreeBytes", "abc\xE0\x80\xAF", ""},
                                           LossyCase{"EncodedSurrogate", "\xED\xA0\x80", ""},
                                           LossyCase{"AboveUnicode", "\xF4\x90\x80\x80", ""},
                                           LossyCase{"ByteFF", "abc\xFF", ""}, LossyCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class Utf8PageMarked : public ::testing::TestWithParam<LossyCase> {};

// A chapter page in UTF-8: valid text becomes GBK and each malformed sequence
// one "?" (the longest start of a character that breaks off counts once), the
// rest of the page kept.
TEST_P(Utf8PageMarked, KeepsTheValidTextAndMarksTheRest) {
  EXPECT_EQ(DecodeUtf8PageMarked(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Utf8PageMarked,
    ::testing::Values(LossyCase{"Valid", "<b>多玩</b>", "<b>\xB6\xE0\xCD\xE6</b>"},
                      LossyCase{"EmojiWithoutGbkForm", "a😀b", "a?b"},
                      LossyCase{"StrayContinuation", "<b>\x80</b>", "<b>?</b>"},
                      LossyCase{"TruncatedAtTheEnd", "ab\xE5\xA4", "ab?"},
                      LossyCase{"TruncatedBeforeAscii", "\xE5\xA4<b>", "?<b>"},
                      LossyCase{"TruncatedBeforeACharacter", "\xE5\xB1多", "?\xB6\xE0"},
                      LossyCase{"TruncatedFourBytes", "\xF0\x9F\x98" "a", "?a"},
                      LossyCase{"TwoTruncatedInARow", "\xF1\x80\x80\xE5", "??"},
                      // A lead byte that no character begins with, and the bytes of
                      // forms that are not allowed, are marked one by one.
                      LossyCase{"Overlong", "\xC0\xAF", "??"},
                      LossyCase{"OverlongThreeBytes", "abc\xE0\x80\xAF", "abc???"},
                      LossyCase{"EncodedSurrogate", "\xED\xA0\x80", "???"},
                      LossyCase{"AboveUnicode", "\xF4\x90\x80\x80", "????"},
                      LossyCase{"ByteFF", "abc\xFF", "abc?"},
                      LossyCase{"BadByteAfterALongAsciiRun", "<a href=\"/b/1.html\">\xFF</a></li>\n<li>\x80",
                                "<a href=\"/b/1.html\">?</a></li>\n<li>?"},
                      LossyCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Editing in UTF-16 never touches half of a two-byte character: removing "\\"
// keeps 乗, whose GBK trail byte is 0x5C.
TEST(EditAsUtf16, WorksOnWholeCharacters) {
  const std::string text = Gbk("乗\\多");
  const std::string edited = EditAsUtf16(text, [](std::u16string& w) { std::erase(w, u'\\'); });
  EXPECT_EQ(edited, Gbk("乗多"));
}

}  // namespace
}  // namespace qb
