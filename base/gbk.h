// GBK (code page 936) text and its conversions.
//
// Inside the program every text is a GBK byte string; conversion happens only at
// the edges (widgets, terminal, file names, and the UTF-8 pages of one site).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qb {

// UTF-8 → GBK for texts we produce ourselves (source literals, terminal input,
// settings). A character without a GBK form becomes "?"; an invalid UTF-8 byte
// becomes "?" too, and the rest of the text is kept.
std::string Utf8ToGbk(std::string_view utf8);

// GBK → UTF-8 for display and file names. An invalid GBK byte becomes U+FFFD
// and the rest of the text is kept.
std::string GbkToUtf8(std::string_view gbk);

// GBK ↔ UTF-16, with the same replacement rules as above.
std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view utf16);

// Decoding of a page that a site sends in UTF-8: the bytes are decoded strictly;
// if any sequence is malformed (a stray continuation byte, a truncated or
// overlong sequence, an encoded surrogate, a value above U+10FFFF) the whole
// result is empty. Valid text is converted to GBK, characters without a GBK
// form (an emoji, for example) becoming "?".
std::string DecodeUtf8Page(std::string_view bytes);

// The same decoding for a page whose readable part is worth keeping (a
// chapter's text): the valid text is converted as above, and each malformed
// sequence (a stray byte, or the longest start of a character that breaks off)
// becomes one "?", the rest of the page kept.
std::string DecodeUtf8PageMarked(std::string_view bytes);

// Appends what GbkToUtf8 gives for `gbk` to `out` (no string of its own).
void AppendGbkAsUtf8(std::string& out, std::string_view gbk);
// Appends what Utf8ToGbk gives for `utf8` to `out`; for valid UTF-8 the same
// bytes as DecodeUtf8Page gives for that text.
void AppendUtf8AsGbk(std::string& out, std::string_view utf8);

// Byte offsets of a UTF-8 page and of the same places in the page decoded to
// GBK (DecodeUtf8Page), worked out as a cutter walks the page from its start
// without decoding it. Each character is looked at once: the offsets asked
// for must not go back, and must stand on character boundaries (an ASCII
// marker's place always does). The walk also checks the page: once it passed
// a malformed sequence, DecodeUtf8Page would have given an empty page.
class Utf8GbkOffsets final {
 public:
  explicit Utf8GbkOffsets(std::string_view utf8) : utf8_(utf8) {}
  // The page as it has grown since (its bytes so far first, wherever they
  // now lie): the walk goes on in it. For a page that is still arriving.
  void Extend(std::string_view grown) { utf8_ = grown; }
  // The GBK offset of the UTF-8 offset `utf8Offset` (not below the last one asked).
  size_t GbkAt(size_t utf8Offset);
  // The UTF-8 offset of the first character at or after GBK offset
  // `gbkOffset` (the page's size when there is none).
  size_t FirstAtGbk(size_t gbkOffset);
  // Walks up to `span` (a view into the page at or after the place reached),
  // appends its decoded bytes to `out` and walks past it: the characters a
  // cutter keeps are decoded once. False once the page proved malformed.
  bool Take(std::string_view span, std::string& out);
  // Walks the rest of the page: true when no sequence in it is malformed.
  bool Valid();
  // The UTF-8 offset the walk has reached, and its GBK offset.
  size_t reached() const { return at_; }
  size_t reachedGbk() const { return gbk_; }
  // Moves the walk on over `utf8Bytes` that the caller checked and decoded
  // itself into `gbkBytes` (a cutter's fast path for its usual fields).
  void Skip(size_t utf8Bytes, size_t gbkBytes) {
    at_ += utf8Bytes;
    gbk_ += gbkBytes;
  }
  // False once the walk passed a malformed sequence.
  bool ok() const { return ok_; }

 private:
  size_t Walk(size_t to);
  std::string_view utf8_;
  size_t at_ = 0;   // UTF-8 offset reached
  size_t gbk_ = 0;  // its GBK offset
  bool ok_ = true;
};

// Walks a GBK text character by character as GbkToUtf8 decodes it: for each
// character its offset, its length in bytes (1 or 2) and its code point, which
// is U+FFFD for a byte that is not part of a valid character.
void ForEachGbkCharacter(std::string_view gbk, const std::function<void(size_t at, size_t length, char32_t cp)>& visit);

// Searching GBK texts as characters without converting them. A needle is
// searchable as bytes when each of its bytes belongs to a valid character
// (nothing decodes to U+FFFD) that no other byte sequence decodes to: it then
// occurs in a text, compared as characters, exactly where its bytes occur
// starting on one of the text's character boundaries (as ForEachGbkCharacter
// walks them).
bool SearchableAsGbkBytes(std::string_view needle);
// The byte offset of the first such occurrence of a searchable, non-empty
// needle in `text`, or npos; the same as finding GbkToUtf16(needle) in
// GbkToUtf16(text).
size_t FindGbkCharacters(std::string_view text, std::string_view needle);

// Character-wise editing of a GBK text: the text is converted to UTF-16, handed
// to `edit`, and converted back, so no half of a two-byte character is touched.
std::string EditAsUtf16(std::string_view gbk, const std::function<void(std::u16string&)>& edit);

// The GBK form of every BMP character, indexed by code point: 0 when it has
// none (Utf8ToGbk writes "?"), a value below 0x100 for one byte, else
// lead * 256 + trail. For a converter that inlines its look-ups.
const uint16_t* GbkEncodeTable();

// Shorthand for GBK literals written in UTF-8 source: Gbk("多玩").
inline std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

// Appends the UTF-8 bytes of one code point (no check that it is a valid one).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace qb
