// Simplified and Traditional Chinese script: the script a book is shown and
// exported in, converted with OpenCC's tables (characters and phrases), and a
// folding that lets a search match either script. No Qt.
//
// The stored pages, catalogue files and cache keep what was fetched; only what
// is shown or exported is converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

enum class Script {
  Original,     // as fetched, unconverted
  Simplified,   // 简体 (t2s)
  Traditional,  // 繁體 (s2t)
  Taiwan,       // 臺灣正體, with Taiwan's words (s2twp)
  HongKong,     // 香港繁體 (s2hk)
};

// The codes the settings and the command line use: "original", "s", "t",
// "tw", "hk"; nullopt for anything else.
std::optional<Script> ParseScript(std::string_view code);
std::string_view ScriptCode(Script script);

// Whether the tables of `script` can be loaded (always for Original); when
// not, `error` says why.
bool ScriptAvailable(Script script, std::string* error = nullptr);

// A UTF-8 text in the script `to`. Original, and a script whose tables cannot
// be loaded, give the text unchanged.
std::string ConvertScript(std::string_view utf8, Script to);

// The same for the program's own texts (GBK, GB18030 for characters GBK
// lacks): decoded, converted and encoded again. A byte that is no character
// stays as it was.
std::string ConvertScriptGbk(std::string_view gbk, Script to);

// A text folded to Simplified script, for matching: two texts that differ
// only in script fold alike (as far as the tables map them one to one).
std::string FoldScript(std::string_view utf8);
std::string FoldScriptGbk(std::string_view gbk);
// The same folding character by character, for searching many lines at the
// speed of a byte search: every two-byte character whose Simplified form is
// one GBK character becomes that character; everything else stays as it was,
// so the byte length and every character boundary are kept. Hong Kong and
// Taiwan variants that the t2s tables leave (衞) fold through hk2s and tw2s.
// (Phrases that convert as a whole are not folded here.)
std::string FoldScriptGbkChars(std::string_view gbk);
// The same into `out`, only when some character folds (true); `out` is left
// alone when the text folds to itself, so unchanged texts are never copied.
bool FoldScriptGbkChars(std::string_view gbk, std::string& out);

}  // namespace qb
