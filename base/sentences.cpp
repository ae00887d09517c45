#include "base/sentences.h"

namespace qb {
namespace {

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x0B || c == 0x0C; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000 || c == 0x00A0 || c == 0xFEFF; }

bool EndsSentence(char16_t c) {
  return c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?' || c == u'…' || c == 0xFF61;  // ｡
}

bool Closes(char16_t c) {
  return c == u'”' || c == u'’' || c == u'」' || c == u'』' || c == u'）' || c == u'》' || c == u'〉' || c == u'】' ||
         c == u'"' || c == u'\'' || c == u')';
}

// Something to say: a letter, a digit or a CJK character, rather than blanks and marks alone.
bool Speakable(std::u16string_view piece) {
  for (const char16_t c : piece) {
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
    if (c >= 0x3400 && c <= 0x9FFF) return true;  // CJK ideographs
    if (c >= 0xF900 && c <= 0xFAFF) return true;  // compatibility ideographs
    if (c >= 0xD800 && c <= 0xDBFF) return true;  // beyond the BMP (extension ideographs)
    if (c >= 0xFF10 && c <= 0xFF5A) return true;  // full-width digits and letters
    if (c >= 0x00C0 && c < 0x2000) return true;   // accented Latin, Greek, Cyrillic
  }
  return false;
}

}  // namespace

std::vector<SentenceSpan> SplitSentences(std::u16string_view text) {
  std::vector<SentenceSpan> out;
  const auto emit = [&](size_t from, size_t to) {
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    if (to > from && Speakable(text.substr(from, to - from))) out.push_back({from, to - from});
  };
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (IsBreak(c)) {
      emit(start, i);
      start = ++i;
      continue;
    }
    const bool dots = c == u'.' && i + 2 < text.size() && text[i + 1] == u'.' && text[i + 2] == u'.';
    if (EndsSentence(c) || dots) {
      // The whole run of end marks ("！？", "……", "..."), then the closing quotes.
      size_t end = i + 1;
      while (end < text.size() && (EndsSentence(text[end]) || text[end] == u'.')) ++end;
      while (end < text.size() && Closes(text[end])) ++end;
      emit(start, end);
      start = i = end;
      continue;
    }
    ++i;
  }
  emit(start, text.size());
  return out;
}

}  // namespace qb
