/*
 * Turns the text of settings.ini into a Settings object, writes single values back to the file,
 * and converts the stored texts to numbers, switches and modes. One table pairs each fixed key
 * with its member; defaults, parsing, the default file text and saving all walk it, while the base
 * keys that sites declare come from Sites() and land in a map. Parsing accepts any value as it
 * stands. Only the functions that read a typed value check it, so a bad number or switch falls
 * back there and not at load time.
 */
#include "base/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"

namespace qb {

// A new setting needs its member in Settings and one row here. The row order is the file order, so
// keys with a section stand after those without: the file text has no way to leave a section
// again.
const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> keys = {
      {"site1.base", &Settings::site1Base, "http://book.duowan.com", true},
      {"site1.search", &Settings::site1Search, "http://search.book.duowan.com", true},
      {"site2.base", &Settings::site2Base, "http://www.readnovel.com", true},
      {"site3.base", &Settings::site3Base, "http://www.xs8.cn", true},
      {"site3.forum-host", &Settings::site3ForumHost, "bbs.xs8.cn", false},
      {"site4.base", &Settings::site4Base, "http://www.feiku.com", true},
      {"notice.base", &Settings::noticeBase, "http://notice.quillbay.example", true},
      {"counter.base", &Settings::counterBase, "http://counter.quillbay.example", true},
      {"counter.account", &Settings::counterAccount, "quillbay", false},
      {"footer.counter-account", &Settings::footerCounterAccount, "quillbay-page", false},
      {"forum.address", &Settings::forumAddress, "http://bbs.quillbay.example", true},
      {"forum.name", &Settings::forumName, "Quillbay 书友论坛", false},
      {"shop1.base", &Settings::shop1Base, "http://www.joyo.com", true},
      {"shop1.source", &Settings::shop1Source, "quillbay", false},
      {"shop2.gateway", &Settings::shop2Gateway, "http://union.dangdang.com", true},
      {"shop2.code", &Settings::shop2Code, "quillbay", false},
      {"shop2.search", &Settings::shop2Search, "http://search.dangdang.com", true},
      {"filter.host", &Settings::filterHost, "www.qidian.com", false},
      {"fetch.max-mb", &Settings::fetchMaxMb, "64", false},
      {"fetch.deadline-s", &Settings::fetchDeadlineS, "120", false},
      {"fetch.retries", &Settings::fetchRetries, "2", false},
      {"fetch.backoff-ms", &Settings::fetchBackoffMs, "500", false},
      {"fetch.gap-ms", &Settings::fetchGapMs, "0", false},
      {"chapter.min-chars", &Settings::chapterMinChars, "50", false},
      {"chapter.block-phrases", &Settings::chapterBlockPhrases,
       "访问过于频繁|请求过于频繁|访问太频繁|请输入验证码|Too Many Requests", false},
      {"cache.chapters", &Settings::cacheChapters, "on", false},
      {"cache.max-mb", &Settings::cacheMaxMb, "500", false},
      {"reader.prefetch", &Settings::readerPrefetch, "on", false},
      {"export.ahead", &Settings::exportAhead, "32", false},
      {"fetch.concurrency", &Settings::fetchConcurrency, "4", false},
      // The bookshelf.
      {"shelf.check-at-start", &Settings::shelfCheckAtStart, "on", false},
      // A chapter that failed, taken from another source of the book.
      {"fetch.fallback", &Settings::fetchFallback, "rules", false},
      // Reading places over WebDAV.
      {"sync.url", &Settings::syncUrl, "", false},
      {"sync.user", &Settings::syncUser, "", false},
      {"sync.device", &Settings::syncDevice, "", false},
      {"sync.fingerprint", &Settings::syncFingerprint, "", false},
      {"sync.interval-min", &Settings::syncIntervalMin, "5", false},
      // Read aloud and the script, kept by the reader's menu.
      {"speech.rate", &Settings::speechRate, "0", false, "reader"},
      {"speech.pitch", &Settings::speechPitch, "0", false, "reader"},
      {"speech.voice", &Settings::speechVoice, "", false, "reader"},
      {"speech.after-chapter", &Settings::speechAfterChapter, "next", false, "reader"},
      {"reader.script", &Settings::readerScript, "original", false, "reader"},
  };
  return keys;
}

// siteBases stays empty here, which makes SiteBase answer with each site's baseDefault.
Settings DefaultSettings() {
  Settings s;
  for (const auto& k : SettingKeys()) s.*k.field = Utf8ToGbk(k.defaultValue);
  return s;
}

namespace {

// The last fixed key of the site addresses: the keys the sites declare follow it.
constexpr std::string_view kLastFixedSiteKey = "site4.base";

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

// Starts from the defaults and overwrites them line by line, so the last of several lines with one
// key counts. A heading such as "[reader]" has no "=" and is passed over; a key is therefore
// recognised under any heading or none.
Settings ParseSettings(std::string_view utf8Text) {
  Settings s = DefaultSettings();
  for (const auto& raw : SplitLines(utf8Text)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // Only the first "=" divides the line, so a value may hold more of them: "k=a=b" gives the key
    // "k" and the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    // Blanks between the slashes go with them: "http://a/ /" is "http://a".
    const auto address = [&value] {
      while (!value.empty() && (value.back() == '/' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    };
    bool known = false;
    // The fixed keys go first; the site registry is asked only about a key the table does not
    // hold.
    for (const auto& k : SettingKeys()) {
      if (key != k.key) continue;
      if (k.isAddress) address();
      s.*k.field = Utf8ToGbk(value);
      known = true;
      break;
    }
    if (known) continue;
    for (const Site& site : Sites()) {
      if (site.baseKey.empty() || key != site.baseKey) continue;
      address();
      // An empty value is stored as well, and SiteBase then returns that empty text instead of
      // baseDefault.
      s.siteBases[site.baseKey] = Utf8ToGbk(value);
      break;
    }
  }
  return s;
}

// Every key line starts with "#" and the headings hold no "=", so parsing this text gives exactly
// the defaults. SaveSettingValue also uses it as the starting text when there is no file to read.
std::string DefaultSettingsText() {
  std::string text =
      "# Quillbay settings: addresses of the novel sites and services, and the fetch limits.\n"
      "# One key=value a line; a line that starts with # is a comment.\n"
      "# Remove the # before a key to change its value; a missing key keeps the value shown.\n"
      "# fetch.max-mb (MiB) and fetch.deadline-s (seconds) take a positive number such as 64 or 0.5;\n"
      "# any other value keeps the value shown.\n"
      "# fetch.retries, fetch.backoff-ms, fetch.gap-ms, chapter.min-chars, cache.max-mb and export.ahead\n"
      "# take a whole number (0 switches retries, the gap, the length check and the export's requests\n"
      "# ahead off); cache.chapters and reader.prefetch take on or off; chapter.block-phrases is a\n"
      "# |-separated list (empty: none).\n"
      "# fetch.concurrency takes a whole number from 1 to 32: how many pages of one host an export fetches at\n"
      "# once (1: one after another, as before; a host that answers 429 or 503 or slows down gets fewer).\n"
      "# A book-list update whose page addresses are known ahead fetches as many list pages at once.\n"
      "# fetch.retries counts at most 10; no wait before a retry (fetch.backoff-ms, doubled for each\n"
      "# retry) and no fetch.gap-ms is longer than 60000 ms: a larger value counts as the largest;\n"
      "# export.ahead counts at most 1000.\n"
      "# shelf.check-at-start takes on or off: whether the books on the shelf are checked for new chapters\n"
      "# when the program starts (their contents pages, within fetch.concurrency and fetch.gap-ms).\n"
      "# fetch.fallback: a chapter that cannot be fetched or is bad comes from the same chapter of another\n"
      "# source of the book, with a note above it: rules (only for the books of rule sites, from other\n"
      "# rule sites), all (every site's books, from every site), off (never).\n"
      "# sync.url is a WebDAV folder for the reading places (empty: no sync), sync.user its login; the\n"
      "# password goes into the desktop's secret store (同步 menu) or QUILLBAY_SYNC_PASSWORD, never here.\n"
      "# sync.device names this machine (empty: the host name); sync.fingerprint is the SHA-256 fingerprint\n"
      "# of a self-signed https server's certificate that you accepted; sync.interval-min (0: at close only).\n"
      "\n";
  const char* section = nullptr;
  for (const auto& k : SettingKeys()) {
    // A heading is written only where the section changes, so neighbouring keys of one section
    // share it. The names are compared as text, since equal literals need not have equal
    // addresses.
    if (k.section && (!section || std::string_view(section) != k.section)) {
      section = k.section;
      text += "\n[";
      text += section;
      text += "]\n";
      if (std::string_view(section) == "reader") {
        text +=
            "# Kept by the reader's menu. speech.rate and speech.pitch take -100 to 100 (0: the speech\n"
            "# service's own); speech.voice names a voice of the speech service (empty: its Chinese voice);\n"
            "# speech.after-chapter takes next (the next chapter follows) or stop; reader.script takes\n"
            "# original (as fetched), s (简体), t (繁體), tw (臺灣正體) or hk (香港繁體).\n";
      }
    }
    text += "#";
    text += k.key;
    text += "=";
    text += k.defaultValue;
    text += "\n";
    // The sites' own keys are not in the table; they are listed here so that they follow the fixed
    // site addresses. Renaming the "site4.base" row without kLastFixedSiteKey would drop them from
    // the text.
    if (k.key == kLastFixedSiteKey) {
      for (const Site& site : Sites())
        if (!site.baseKey.empty()) text += "#" + site.baseKey + "=" + site.baseDefault + "\n";
    }
  }
  return text;
}

namespace {

// Digits with at most one decimal point, greater than zero; nullopt otherwise.
// The characters are checked first: from_chars alone would take "-1", "1e9" or "inf".
std::optional<double> PositiveDecimal(std::string_view text) {
  bool digit = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // Without this check a lone "." would reach from_chars. ".5" and "5." both hold a digit and go
  // on.
  if (!digit) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Zero passes the character check and is refused here, as is a digit string too large for a
  // double. The end pointer must reach the end of the text, so no partly read number gets through.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// The field's value as a number, or its key's built-in value.
double NumberSetting(const Settings& s, std::string Settings::*field) {
  if (auto value = PositiveDecimal(s.*field)) return *value;
  for (const auto& k : SettingKeys()) {
    // The member pointer identifies the row, so callers name a field and never repeat its key or
    // its default.
    if (k.field == field) return PositiveDecimal(k.defaultValue).value_or(0);
  }
  return 0;
}

}  // namespace

double FetchMaxMb(const Settings& s) { return NumberSetting(s, &Settings::fetchMaxMb); }

double FetchDeadlineSeconds(const Settings& s) { return NumberSetting(s, &Settings::fetchDeadlineS); }

namespace {

// A non-negative decimal integer, a longer one held at 999999999; nullopt
// for anything else.
std::optional<long long> WholeNumber(std::string_view text) {
  // An empty text would otherwise leave the loop as 0, and 0 is a real value that switches several
  // settings off.
  if (text.empty()) return std::nullopt;
  constexpr long long kLargest = 999999999;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at every digit keeps the product within long long and the result within int.
    // "12345678901" reaches 123456789, then 1234567890 is cut to 999999999, and the last digit
    // leaves it there. The loop still runs to the end, so a letter after many digits is refused.
    value = std::min(value * 10 + (c - '0'), kLargest);
  }
  return value;
}

// Only ASCII capitals are lowered, independent of the locale: "ON" and "Yes" count as true.
// nullopt means the text is no switch at all, which SwitchSetting needs to tell apart from false.
std::optional<bool> Switch(std::string_view text) {
  std::string t(text);
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (t == "on" || t == "yes" || t == "true" || t == "1") return true;
  if (t == "off" || t == "no" || t == "false" || t == "0") return false;
  return std::nullopt;
}

// The empty text for a field without a row is neither a number nor a switch, so the callers end at
// 0 or false.
const char* DefaultOf(std::string Settings::*field) {
  for (const auto& k : SettingKeys())
    if (k.field == field) return k.defaultValue;
  return "";
}

// A text such as "-1" or "4.5" gives the key's built-in value, not the nearest whole number;
// limits are applied by the caller.
long long WholeSetting(const Settings& s, std::string Settings::*field) {
  if (auto v = WholeNumber(s.*field)) return *v;
  return WholeNumber(DefaultOf(field)).value_or(0);
}

bool SwitchSetting(const Settings& s, std::string Settings::*field) {
  if (auto v = Switch(s.*field)) return *v;
  return Switch(DefaultOf(field)).value_or(false);
}

}  // namespace

// Gathers the fetch settings in one struct with the limits already applied, so users of
// FetchTuning need no range checks of their own. Settings itself keeps the text as the user wrote
// it.
FetchTuning ReadFetchTuning(const Settings& s) {
  FetchTuning t;
  // The template argument is spelled out because the limit is an int and the setting a long long;
  // std::min cannot deduce one type from both.
  t.retries = static_cast<int>(std::min<long long>(WholeSetting(s, &Settings::fetchRetries), kMaxFetchRetries));
  t.backoffMs = static_cast<long>(std::min<long long>(WholeSetting(s, &Settings::fetchBackoffMs), kMaxFetchWaitMs));
  t.gapMs = static_cast<long>(std::min<long long>(WholeSetting(s, &Settings::fetchGapMs), kMaxFetchWaitMs));
  t.minChars = static_cast<int>(WholeSetting(s, &Settings::chapterMinChars));
  // Split in UTF-8: a GBK trail byte can be "|".
  const std::string utf8 = GbkToUtf8(s.chapterBlockPhrases);
  // The views below point into utf8, which must live until the loop ends.
  std::string_view phrases = utf8;
  // Blanks around a phrase and empty phrases are dropped: "a | |b" gives "a" and "b". An empty
  // phrase must not get into the list, because an empty string is found in any text.
  while (!phrases.empty()) {
    const size_t bar = phrases.find('|');
    std::string_view phrase = phrases.substr(0, bar);
    while (!phrase.empty() && (phrase.front() == ' ' || phrase.front() == '\t')) phrase.remove_prefix(1);
    while (!phrase.empty() && (phrase.back() == ' ' || phrase.back() == '\t')) phrase.remove_suffix(1);
    if (!phrase.empty()) t.blockPhrases.push_back(Utf8ToGbk(phrase));
    // Without a bar this was the last phrase. Going on would compute npos + 1, which is 0, and the
    // loop would never end.
    if (bar == std::string_view::npos) break;
    phrases.remove_prefix(bar + 1);
  }
  t.cacheChapters = SwitchSetting(s, &Settings::cacheChapters);
  // MiB to bytes: 500 becomes 524288000. The product is done in long long, where even the capped
  // 999999999 fits.
  t.cacheMaxBytes = WholeSetting(s, &Settings::cacheMaxMb) * 1024 * 1024;
  t.prefetch = SwitchSetting(s, &Settings::readerPrefetch);
  t.exportAhead = static_cast<int>(std::min(WholeSetting(s, &Settings::exportAhead), 1000LL));
  // Here 0 does not mean off: it is raised to 1, one page at a time, and 99 is lowered to 32.
  t.concurrency = static_cast<int>(std::clamp(WholeSetting(s, &Settings::fetchConcurrency), 1LL, 32LL));
  return t;
}

bool ShelfCheckAtStart(const Settings& s) { return SwitchSetting(s, &Settings::shelfCheckAtStart); }

// The words are compared exactly, without the lowering of capitals that Switch does; every text
// other than "off" and "all" means RuleSites.
FallbackMode ReadFallbackMode(const Settings& s) {
  const std::string& v = s.fetchFallback;
  if (v == "off") return FallbackMode::Off;
  if (v == "all") return FallbackMode::All;
  return FallbackMode::RuleSites;
}
// --- the reader's voice and script ---------------------------------------------

ReaderVoiceOptions ReadVoiceOptions(const Settings& s) {
  ReaderVoiceOptions o;
  // Takes one sign off, then reads the rest as a whole number and clamps it: "+5" gives 5, "-250"
  // gives -100. "--5" leaves "-5", which WholeNumber refuses, so it gives 0. Negating cannot
  // overflow, as WholeNumber stops at 999999999.
  const auto level = [](std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
    const std::optional<long long> n = WholeNumber(text);
    if (!n) return 0;
    return static_cast<int>(std::clamp(negative ? -*n : *n, -100LL, 100LL));
  };
  o.rate = level(s.speechRate);
  o.pitch = level(s.speechPitch);
  o.voice = GbkToUtf8(s.speechVoice);
  o.nextChapter = s.speechAfterChapter != "stop";
  const std::string_view script = s.readerScript;
  o.script = script == "s" || script == "t" || script == "tw" || script == "hk" ? std::string(script) : "original";
  return o;
}

// Works on the file's lines, not on a Settings object, so comments, unknown keys and the order of
// lines survive. A Settings already loaded is not changed by it.
bool SaveSettingValue(std::string_view setDir, std::string_view key, std::string_view utf8Value) {
  const std::string path = std::string(setDir) + "settings.ini";
  std::string text = ReadFileBytes(RealPath(path)).value_or(DefaultSettingsText());
  const std::string line = std::string(key) + "=" + std::string(utf8Value);
  const char* section = nullptr;
  // A key outside the table keeps a null section and, if no line holds it yet, goes to the end of
  // the file.
  for (const auto& k : SettingKeys())
    if (key == k.key) section = k.section;
  std::vector<std::string> lines;
  for (const auto& l : SplitLines(text)) lines.emplace_back(l);
  // The key's own line, else its commented-out line.
  const auto keyOf = [](std::string_view l, bool commented) -> std::string_view {
    // Gives the key a line sets, or an empty view when it sets none. With commented set,
    // "#speech.rate=0" gives "speech.rate"; a prose comment gives whatever stands before its first
    // "=", such as "One key", which matches no key.
    l = Trim(l);
    if (commented) {
      if (l.empty() || l.front() != '#') return {};
      l = Trim(l.substr(1));
    } else if (!l.empty() && l.front() == '#') {
      return {};
    }
    const size_t eq = l.find('=');
    return eq == std::string_view::npos ? std::string_view() : Trim(l.substr(0, eq));
  };
  bool done = false;
  // Two passes over the whole file: a commented-out line is taken only if no active line has the
  // key, even when the commented one stands higher up. At most one line is replaced.
  for (const bool commented : {false, true}) {
    for (auto& l : lines) {
      if (!done && keyOf(l, commented) == key) {
        l = line;
        done = true;
      }
    }
    if (done) break;
  }
  if (!done) {
    // At the end of its section, which is added when missing.
    const std::string heading = section ? "[" + std::string(section) + "]" : "";
    size_t at = lines.size();
    if (!heading.empty()) {
      const auto h = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return Trim(l) == heading; });
      if (h == lines.end()) {
        lines.push_back(heading);
        at = lines.size();
      } else {
        // Goes from the heading to the next heading or the end, then back over blank lines. With
        // "[reader]", "a=1", a blank and "[x]" at 0 to 3, it stops at 3, steps back to 2, and the
        // new line lands right below "a=1".
        at = static_cast<size_t>(h - lines.begin()) + 1;
        while (at < lines.size() && !(Trim(lines[at]).starts_with("["))) ++at;
        while (at > 0 && Trim(lines[at - 1]).empty()) --at;
      }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return WriteFileAtomic(RealPath(path), out);
}

Settings LoadSettings(std::string_view setDir) {
  const std::string path = std::string(setDir) + "settings.ini";
  // An existing but empty file is parsed too and gives the defaults; it is not filled with the
  // default text.
  if (auto bytes = ReadFileBytes(RealPath(path))) return ParseSettings(*bytes);
  // A folder that cannot be written is not an error: the defaults apply all the same.
  if (!PathExists(path)) static_cast<void>(WriteFileAtomic(RealPath(path), DefaultSettingsText()));
  return DefaultSettings();
}

}  // namespace qb
