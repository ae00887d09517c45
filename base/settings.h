// Addresses of the sites and services, and the other deployment values, kept in
// SetDir + "settings.ini" (UTF-8, one key=value a line, "#" at the start of a
// line begins a comment). Values are held as GBK texts like every other text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct Settings {
  std::string site1Base;             // 多玩
  std::string site1Search;           // the 多玩 search service
  std::string site2Base;             // 小说阅读网
  std::string site3Base;             // 言情小说吧
  std::string site3ForumHost;        // host of the 言情小说吧 forum: ends a chapter text
  std::string site4Base;             // 飞库
  std::string noticeBase;            // the notice server
  std::string counterBase;           // the hit-counter service
  std::string counterAccount;        // its account name
  std::string footerCounterAccount;  // the page footer's own counter account
  std::string forumAddress;          // the maker's forum
  std::string forumName;             // the forum's name in the page footer
  std::string shop1Base;             // 卓越
  std::string shop1Source;           // 卓越 affiliate source value
  std::string shop2Gateway;          // 当当 affiliate gateway
  std::string shop2Code;             // 当当 affiliate code
  std::string shop2Search;           // 当当 book search
  std::string filterHost;            // the host name in the default filter phrase
  std::string fetchMaxMb;            // the largest page a fetch takes, in MiB (FetchMaxMb)
  std::string fetchDeadlineS;        // the longest a fetch may take, in seconds (FetchDeadlineSeconds)
  // Fetching that survives real sites; each one can be switched off (see FetchTuning).
  std::string fetchRetries;         // tries after a transient failure; 0 = none
  std::string fetchBackoffMs;       // the first wait before a retry, doubled each time
  std::string fetchGapMs;           // the least time between two requests to one host; 0 = none
  std::string chapterMinChars;      // a shorter text on a small page is a bad chapter; 0 = no length check
  std::string chapterBlockPhrases;  // "|"-separated phrases of a block page; empty = none
  std::string cacheChapters;        // on/off: chapter pages kept under AppDir + "cache\\"
  std::string cacheMaxMb;           // the cache's size, oldest entries removed first
  std::string readerPrefetch;       // on/off: the reader fetches the next chapter in the background
  std::string exportAhead;          // chapters an export requests ahead of the one it writes (0: none)
  std::string fetchConcurrency;     // pages of one host an export fetches at once (1: one after another)
  // The bookshelf.
  std::string shelfCheckAtStart;  // on/off: the shelf's books are checked for news when the program starts
  // A chapter that fails on its source, taken from another source of the book.
  std::string fetchFallback;  // rules (rule sites' books only), all, or off
  // Reading places kept in a WebDAV folder (sync/); the password is never here.
  std::string syncUrl;          // the folder's address; empty: no sync
  std::string syncUser;         // the login's user name
  std::string syncDevice;       // this machine's name in the places it sends; empty: the host name
  std::string syncFingerprint;  // the SHA-256 fingerprint of an https server's certificate the user accepted
  std::string syncIntervalMin;  // minutes between two sends while reading; 0: at close only
  // --- the reader's voice and script, section [reader] (ReaderVoiceOptions) ---
  std::string speechRate;          // -100..100, 0 the speech service's own rate
  std::string speechPitch;         // -100..100
  std::string speechVoice;         // a voice name of the speech service; empty: its Chinese voice
  std::string speechAfterChapter;  // next: the next chapter follows; stop: the reading stops there
  std::string readerScript;        // original, s, t, tw or hk: the script books are shown in
  // The base addresses of the compiled sites that declare their setting with
  // the site (Site::baseKey, base/sites.h), by key; a key not here has the
  // site's built-in value. Read through SiteBase.
  std::map<std::string, std::string> siteBases;
};

struct SettingKey {
  const char* key;
  std::string Settings::*field;
  const char* defaultValue;  // UTF-8
  bool isAddress;            // a trailing "/" is dropped
  const char* section = nullptr;  // the [section] the settings file lists the key under; none for most
};

// Every key, in the order the settings file lists them.
const std::vector<SettingKey>& SettingKeys();

Settings DefaultSettings();

// Applies the key=value lines of a settings text to the defaults. Unknown keys
// and lines without "=" are ignored; a missing key keeps its default.
Settings ParseSettings(std::string_view utf8Text);

// The text written when the file is missing: every key commented, with its default.
std::string DefaultSettingsText();

// fetch.max-mb and fetch.deadline-s as numbers. A value is a positive decimal
// number ("64", "0.5"); anything else (empty, 0, a sign, letters, an exponent)
// gives the built-in value of the key.
double FetchMaxMb(const Settings& s);
double FetchDeadlineSeconds(const Settings& s);

// The most retries of one fetch, and the longest single wait of the retries and
// of the per-host gap: larger settings count as these, so no setting makes a
// fetch wait for hours.
inline constexpr int kMaxFetchRetries = 10;
inline constexpr long kMaxFetchWaitMs = 60000;

// The fetch additions as values. A number that is not a non-negative decimal
// integer, and a switch that is none of on/off, yes/no, true/false, 1/0, keep
// the built-in value; retries, backoffMs and gapMs are held to the limits
// above, exportAhead to 1000.
struct FetchTuning {
  int retries = 2;
  long backoffMs = 500;
  long gapMs = 0;
  int minChars = 50;
  std::vector<std::string> blockPhrases;  // GBK, none empty
  bool cacheChapters = true;
  long long cacheMaxBytes = 500LL * 1024 * 1024;
  bool prefetch = true;
  int exportAhead = 32;
  int concurrency = 4;  // 1..32
};
FetchTuning ReadFetchTuning(const Settings& s);

// fetch.fallback: whose books borrow a chapter that failed from another source.
enum class FallbackMode { Off, RuleSites, All };
// rules (the built-in value, also for an unknown value), all, off.
FallbackMode ReadFallbackMode(const Settings& s);

// shelf.check-at-start as a switch (the built-in value, on, for anything but on/off and the like).
bool ShelfCheckAtStart(const Settings& s);
// The reader's voice and script as values: numbers outside -100..100 are
// held to it, anything else that is no whole number is 0; an unknown
// after-chapter value is "next", an unknown script "original".
struct ReaderVoiceOptions {
  int rate = 0;
  int pitch = 0;
  std::string voice;  // UTF-8
  bool nextChapter = true;
  std::string script = "original";
};
ReaderVoiceOptions ReadVoiceOptions(const Settings& s);

// Writes one key's value into SetDir + "settings.ini", keeping every other
// line: the key's line is replaced (a commented-out one is taken in its
// place), or the key is added at the end of its section. The file is
// replaced atomically; false when it cannot be written.
[[nodiscard]] bool SaveSettingValue(std::string_view setDir, std::string_view key, std::string_view utf8Value);

// Reads SetDir + "settings.ini". When the file is missing it is written with
// every key commented out (a folder that cannot be written is not an error).
Settings LoadSettings(std::string_view setDir);

}  // namespace qb
