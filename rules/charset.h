// Character sets of rule sites: naming them, finding a page's, decoding it to
// UTF-8 (the cutters work in UTF-8) and encoding what comes out in GB18030,
// GBK's superset, so that a name in characters GBK lacks survives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::rules {

enum class Charset { Auto, Utf8, Gbk, Gb18030, Big5 };

// The names a rule file uses: "auto", "utf-8", "gbk", "gb18030", "big5".
std::optional<Charset> CharsetFromRuleName(std::string_view name);
const char* CharsetRuleName(Charset charset);

// A label as pages and headers give it (case-insensitive, the usual aliases:
// gb2312 and x-gbk are GBK, utf8 is UTF-8, cn-big5 is Big5); nullopt for a
// label that names none of the four.
std::optional<Charset> CharsetFromLabel(std::string_view label);

// The label after "charset=" in a Content-Type header value.
std::optional<Charset> CharsetFromContentType(std::string_view contentType);
// The charset a <meta> element declares in the first 4 KB of a page.
std::optional<Charset> CharsetFromMeta(std::string_view page);
// uchardet's guess from the first 64 KB; nullopt when it names none of the four.
std::optional<Charset> CharsetFromContent(std::string_view page);

// The charset a page is decoded with. A JSON answer (a Content-Type naming
// json) takes its header's charset, else UTF-8. Otherwise a fixed charset is
// taken as it is; auto takes the HTTP header, then the page's meta, then
// uchardet, then `fallback`.
Charset PageCharset(Charset ruleCharset, Charset fallback, std::string_view contentType, std::string_view page);

// Page bytes → UTF-8. A byte sequence that is no character becomes U+FFFD and
// decoding goes on after it.
std::string DecodeToUtf8(std::string_view bytes, Charset charset);

// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

// UTF-8 → GB18030: GBK's bytes for every character GBK has, GB18030's
// four-byte form for the rest. Expects valid UTF-8 (RepairUtf8 first).
std::string Utf8ToGb18030(std::string_view utf8);
void AppendGb18030(std::string& out, std::string_view utf8);
// GB18030 (and so GBK) → UTF-8; a byte that is no character becomes U+FFFD.
std::string Gb18030ToUtf8(std::string_view gb);

// UTF-8 → the site's charset, for search keys: GBK and GB18030 as above,
// Big5 through iconv (a character Big5 lacks becomes "?"), UTF-8 unchanged.
std::string EncodeFromUtf8(std::string_view utf8, Charset charset);

}  // namespace qb::rules
