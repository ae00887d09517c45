#include "base/script.h"

#include <iconv.h>
#include <opencc.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace qb {
namespace {

// One converter per table, opened at its first use and kept for the process:
// loading the tables takes far longer than a chapter's conversion.
struct Converter {
  const char* config = nullptr;
  std::once_flag opened;
  opencc_t handle = reinterpret_cast<opencc_t>(-1);
  std::string error;
  std::mutex use;  // one conversion at a time through one handle
};

enum Table { kT2S, kS2T, kS2TWP, kS2HK, kTables };

Converter& Get(Table t) {
  static constexpr std::array<const char*, kTables> kConfigs = {"t2s.json", "s2t.json", "s2twp.json", "s2hk.json"};
  static std::array<Converter, kTables> converters;
  Converter& c = converters[t];
  std::call_once(c.opened, [&c, t] {
    c.config = kConfigs[t];
    c.handle = opencc_open(c.config);
    if (c.handle == reinterpret_cast<opencc_t>(-1)) {
      const char* why = opencc_error();
      c.error = std::string("OpenCC cannot load ") + c.config + (why && *why ? std::string(": ") + why : "") +
                " (install the opencc package)";
    }
  });
  return c;
}

std::optional<Table> TableOf(Script s) {
  switch (s) {
    case Script::Original:
      return std::nullopt;
    case Script::Simplified:
      return kT2S;
    case Script::Traditional:
      return kS2T;
    case Script::Taiwan:
      return kS2TWP;
    case Script::HongKong:
      return kS2HK;
  }
  return std::nullopt;
}

std::string Convert(std::string_view utf8, Table t) {
  if (utf8.empty()) return {};
  Converter& c = Get(t);
  if (c.handle == reinterpret_cast<opencc_t>(-1)) return std::string(utf8);
  std::lock_guard lock(c.use);
  char* out = opencc_convert_utf8(c.handle, utf8.data(), utf8.size());
  if (!out) return std::string(utf8);
  std::string result(out);
  opencc_convert_utf8_free(out);
  return result;
}

// Runs `from` through iconv into `to`; stops at the first byte that is no
// character and returns how much of `from` was taken.
size_t Recode(iconv_t cd, std::string_view from, std::string& to) {
  char* in = const_cast<char*>(from.data());
  size_t inLeft = from.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    to.append(buffer, static_cast<size_t>(out - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) break;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return from.size() - inLeft;
}

// Converts a GB18030 text run by run: each run of valid characters goes to
// UTF-8, through `convert` and back; a byte that is no character is copied.
template <class F>
std::string ThroughUtf8(std::string_view gbk, F convert) {
  // Plain ASCII needs no tables.
  bool ascii = true;
  for (const char ch : gbk) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return std::string(gbk);
  thread_local iconv_t decode = iconv_open("UTF-8", "GB18030");
  thread_local iconv_t encode = iconv_open("GB18030", "UTF-8");
  if (decode == reinterpret_cast<iconv_t>(-1) || encode == reinterpret_cast<iconv_t>(-1)) return std::string(gbk);
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 8);
  while (!gbk.empty()) {
    std::string utf8;
    const size_t taken = Recode(decode, gbk, utf8);
    if (taken > 0) {
      const std::string converted = convert(utf8);
      std::string back;
      if (Recode(encode, converted, back) == converted.size())
        out += back;
      else
        out.append(gbk.substr(0, taken));  // a converted character without a GB18030 form: the run as it was
      gbk.remove_prefix(taken);
    }
    if (!gbk.empty()) {
      // A byte that is no character (or the broken start of one).
      out += gbk.front();
      gbk.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

std::optional<Script> ParseScript(std::string_view code) {
  if (code == "original") return Script::Original;
  if (code == "s") return Script::Simplified;
  if (code == "t") return Script::Traditional;
  if (code == "tw") return Script::Taiwan;
  if (code == "hk") return Script::HongKong;
  return std::nullopt;
}

std::string_view ScriptCode(Script script) {
  switch (script) {
    case Script::Original:
      return "original";
    case Script::Simplified:
      return "s";
    case Script::Traditional:
      return "t";
    case Script::Taiwan:
      return "tw";
    case Script::HongKong:
      return "hk";
  }
  return "original";
}

bool ScriptAvailable(Script script, std::string* error) {
  const std::optional<Table> t = TableOf(script);
  if (!t) return true;
  Converter& c = Get(*t);
  if (c.handle != reinterpret_cast<opencc_t>(-1)) return true;
  if (error) *error = c.error;
  return false;
}

std::string ConvertScript(std::string_view utf8, Script to) {
  const std::optional<Table> t = TableOf(to);
  return t ? Convert(utf8, *t) : std::string(utf8);
}

std::string ConvertScriptGbk(std::string_view gbk, Script to) {
  const std::optional<Table> t = TableOf(to);
  if (!t) return std::string(gbk);
  return ThroughUtf8(gbk, [&](const std::string& utf8) { return Convert(utf8, *t); });
}

std::string FoldScript(std::string_view utf8) { return Convert(utf8, kT2S); }

std::string FoldScriptGbk(std::string_view gbk) {
  return ThroughUtf8(gbk, [](const std::string& utf8) { return Convert(utf8, kT2S); });
}

}  // namespace qb
