#include "base/script.h"

#include <iconv.h>
#include <opencc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {
namespace {

const opencc_t kNoHandle = reinterpret_cast<opencc_t>(-1);

// One converter per table, opened at its first use and kept for the process:
// loading the tables takes far longer than a chapter's conversion. Two
// handles, so that the two halves of a long text convert at once.
struct Converter {
  const char* config = nullptr;
  std::once_flag opened;
  opencc_t handle = kNoHandle;
  opencc_t second = kNoHandle;
  std::string error;
  std::mutex use;  // one conversion at a time through one handle
  std::mutex secondUse;
};

// kHK2S and kTW2S only fold: Hong Kong and Taiwan variants t2s leaves as they are.
enum Table { kT2S, kS2T, kS2TWP, kS2HK, kHK2S, kTW2S, kTables };

Converter& Get(Table t) {
  static constexpr std::array<const char*, kTables> kConfigs = {"t2s.json", "s2t.json", "s2twp.json", "s2hk.json",
                                                                   "hk2s.json", "tw2s.json"};
  static std::array<Converter, kTables> converters;
  Converter& c = converters[t];
  std::call_once(c.opened, [&c, t] {
    c.config = kConfigs[t];
    c.handle = opencc_open(c.config);
    if (c.handle != kNoHandle) c.second = opencc_open(c.config);
    if (c.handle == kNoHandle) {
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

std::string ConvertWith(opencc_t handle, std::mutex& use, std::string_view utf8) {
  if (utf8.empty()) return {};
  std::lock_guard lock(use);
  char* out = opencc_convert_utf8(handle, utf8.data(), utf8.size());
  if (!out) return std::string(utf8);
  std::string result(out);
  opencc_convert_utf8_free(out);
  return result;
}

// Where a long text may be cut in two without cutting a phrase: after a line
// break, a tag's ">" or a "。" at or after the middle; npos when there is none.
size_t HalfwayBreak(std::string_view utf8) {
  const size_t middle = utf8.size() / 2;
  const size_t ascii = utf8.find_first_of("\n>", middle);
  const size_t stop = utf8.find("\xE3\x80\x82", middle);  // 。
  const size_t at =
      std::min(ascii == std::string_view::npos ? ascii : ascii + 1, stop == std::string_view::npos ? stop : stop + 3);
  return at < utf8.size() ? at : std::string_view::npos;
}

// A chapter (tens of KB) converts in two halves at once on a second thread:
// the tables' matching is the costly part of showing a converted page.
constexpr size_t kSplitFrom = 16 * 1024;

std::string Convert(std::string_view utf8, Table t) {
  if (utf8.empty()) return {};
  Converter& c = Get(t);
  if (c.handle == kNoHandle) return std::string(utf8);
  const size_t cut = utf8.size() >= kSplitFrom && c.second != kNoHandle && std::thread::hardware_concurrency() > 1
                         ? HalfwayBreak(utf8)
                         : std::string_view::npos;
  if (cut == std::string_view::npos) return ConvertWith(c.handle, c.use, utf8);
  std::future<std::string> second = std::async(
      std::launch::async, [&c, rest = utf8.substr(cut)] { return ConvertWith(c.second, c.secondUse, rest); });
  std::string result = ConvertWith(c.handle, c.use, utf8.substr(0, cut));
  result += second.get();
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
  if (c.handle != kNoHandle) return true;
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

namespace {

// The Simplified form of every two-byte GBK character (lead 0x81-0xFE, trail
// 0x40-0xFE), as a two-byte code; 0 where it stays. Worked out once, through
// the t2s tables, from one text of all characters, one a line.
const std::vector<uint16_t>& FoldTable() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(65536, 0);
    std::string all;
    std::vector<uint16_t> codes;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        all += static_cast<char>(lead);
        all += static_cast<char>(trail);
        all += '\n';
        codes.push_back(static_cast<uint16_t>(lead << 8 | trail));
      }
    }
    // t2s first; a character it leaves (such as Hong Kong's 衞) folds as hk2s, then tw2s, folds it.
    for (const Table table : {kT2S, kHK2S, kTW2S}) {
      const std::string folded = ThroughUtf8(all, [table](const std::string& utf8) { return Convert(utf8, table); });
      size_t at = 0;
      for (const uint16_t code : codes) {
        const size_t end = folded.find('\n', at);
        if (end == std::string::npos) break;
        if (end - at == 2 && t[code] == 0) {
          const auto f = static_cast<uint16_t>(static_cast<unsigned char>(folded[at]) << 8 |
                                               static_cast<unsigned char>(folded[at + 1]));
          if (f != code) t[code] = f;
        }
        at = end + 1;
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

bool FoldScriptGbkChars(std::string_view gbk, std::string& out) {
  const std::vector<uint16_t>& table = FoldTable();
  bool changed = false;
  for (size_t i = 0; i < gbk.size();) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x81 || lead == 0xFF || i + 1 >= gbk.size()) {
      ++i;
      continue;
    }
    const auto trail = static_cast<unsigned char>(gbk[i + 1]);
    if (trail >= 0x30 && trail <= 0x39) {
      i += 4;  // a GB18030 four-byte character
      continue;
    }
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) {
      ++i;
      continue;
    }
    if (const uint16_t f = table[static_cast<size_t>(lead << 8 | trail)]) {
      if (!changed) out.assign(gbk);  // copied only once something folds
      changed = true;
      out[i] = static_cast<char>(f >> 8);
      out[i + 1] = static_cast<char>(f & 0xFF);
    }
    i += 2;
  }
  return changed;
}

std::string FoldScriptGbkChars(std::string_view gbk) {
  std::string out;
  return FoldScriptGbkChars(gbk, out) ? out : std::string(gbk);
}

std::string FoldScriptGbk(std::string_view gbk) {
  return ThroughUtf8(gbk, [](const std::string& utf8) { return Convert(utf8, kT2S); });
}

}  // namespace qb
