// The reader's page appearance: the text pieces that every composed chapter
// page is built from, the check marks of the reader's option menu, the menu
// commands that change them (given the user's answer; the window shows the
// dialogs), and the four files in SetDir in which the reader keeps its state
// between runs: default.1, default.2, default.3 and FontAndColor.web.
//
// All texts are GBK. Plain data and pure functions; the files are written
// atomically (base/textfile.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/textfile.h"

namespace qb {

struct Settings;

struct Appearance {
  // --- the pieces spliced into every page ---------------------------------
  std::string BgColorAttr;                                   // " bgcolor=#RRGGBB", or empty
  std::string FontColorAttr;                                 // "><font color=#RRGGBB", or empty
  std::string FontSizeAttr;                                  // " Size=N" (1-7), or empty
  std::string FontFaceAttr;                                  // " face=NAME" (quoted when needed), or empty
  std::string AlignTag = "<center>";                         // "<center>" or empty
  std::string PageWidthText = "800";                         // the width last typed
  std::string WidthTable = "<table><td width=800>";          // or "<table><td>", or empty
  std::string ColumnOpen = "<center><table><td width=800>";  // opens the text column
  std::string ColumnClose = "</td></table>";                 // closes it
  std::string FilterWord;                                    // the phrase the word filter removes
  int ZoomLevel = -1;                                        // the view's text size 0-4; -1 until one is set

  // --- the check marks of the option menu -----------------------------------
  int spacing = 1;        // "0倍间距" … "3倍间距": the checked item's Tag, -1 for none
  int alignment = 1;      // 0 "左对齐", 1 "居中对齐" checked; -1 for none
  int fontSizeItem = 0;   // "字体大小": the checked item "0" … "7"
  int zoomItem = 2;       // "文字大小": the checked level, 0 "最小" … 4 "最大"
  bool filterOn = false;  // "页面词语过滤。。"
  bool muted = false;     // "静音"
  int pageEffect = 0;     // 0 "无翻页效果", 1 "普通翻页效果", 2 "页面百变效果"; -1 for none

  // --- the other window state FontAndColor.web keeps -----------------------------
  int toolbarPosition = 0;         // the toolbar's Tag: 0 top, 1 bottom (other values leave it)
  int ScrollStep = 3;              // auto-scroll step
  int ScrollInterval = 800;        // auto-scroll interval, milliseconds
  bool contentsHidden = false;     // the contents panel is hidden ("显示目录" on its button)
  bool positionListShown = false;  // the position list stands in place of the contents

  // The footer that ends every page of an exported book.
  std::string FooterHtml;

  // --- options kept in ReaderOptions.txt (kKeptOptions below) ------------------
  // (An option added to the reader goes here, with its default.)

  // The lines of ReaderOptions.txt that name no option this program knows
  // (a newer one's), written back as they came.
  Lines otherOptionLines;
};

// The options the reader keeps beside FontAndColor.web. That file's 15 lines
// stay those of the options the program has always had; every option added
// since is one "key=value" line of SetDir + "ReaderOptions.txt", written only
// where it differs from its default. Adding one: its member in Appearance
// above and its row in kKeptOptions; a check mark with a caption gets its
// menu item in the reader's option menu from the row.
struct KeptOption {
  std::string_view key;               // before the "=" ([a-z0-9.-], never "=")
  bool Appearance::*flag = nullptr;   // a check mark, kept as 1 or 0
  int Appearance::*number = nullptr;  // or a whole number
  std::string_view menuItem = {};     // a check mark's item in the option menu (object name), or none
  std::string_view caption = {};      // that item's caption (UTF-8)
};

template <class... Rows>
constexpr std::array<KeptOption, sizeof...(Rows)> KeptOptionTable(Rows... rows) {
  return {rows...};
}
// One KeptOption{...} per option, in the order the file lists them.
inline constexpr auto kKeptOptions = KeptOptionTable();

// The pieces with their defaults: FilterWord is the setting filter.host
// followed by "发布", and FooterHtml is built from the settings.
Appearance DefaultAppearance(const Settings& settings);

// "<table align=center><tr><td align=center><a href=F><img src=C><a></td></tr>"
// "<tr><td align=center><——————<a href=F>N<a>——————></td></tr></table>", with
// F the forum's address, C the footer's own counter image and N the forum's name.
std::string FooterHtml(const Settings& settings);

// Characters 5-6, then 3-4, then 1-2 of a six-character hex colour: BBGGRR ↔ RRGGBB.
std::string SwapColorBytes(std::string_view hex);

// A colour value as the colour dialog gives it: blue, green and red from the high byte down.
constexpr uint32_t ColorValue(int red, int green, int blue) {
  return (static_cast<uint32_t>(blue & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
         static_cast<uint32_t>(red & 0xFF);
}

// --- the menu commands ----------------------------------------------------------
// Each changes the pieces as its menu item does. Those that change a page
// piece are followed by a reload of the current entry in the window (the ones
// that return bool: when they return true).

// "增大段落间距": exactly the item whose Tag is `tag` is checked.
void SetSpacing(Appearance& a, int tag);

// "段落对齐": 0 left, 1 centred; the column opening follows.
void SetAlignment(Appearance& a, int tag);

// "页面宽度" → "设置。。". `typed` is the prompt's text, nullopt when cancelled
// (nothing changes). A whole number below 500 asks `confirmNarrow` (the Yes/No
// box "你设置的数值小于800像素。确定？…"); false stops there, with only the
// typed text kept. A negative width becomes 500; a text that is no whole
// number removes the width table. True when the page is to be reloaded.
bool SetPageWidth(Appearance& a, const std::optional<std::string>& typed, const std::function<bool()>& confirmNarrow);

// "页面宽度" → "取消设置": a column without a width.
void ClearPageWidth(Appearance& a);

// "字体大小" "0" … "7": 0 removes the size.
void SetFontSize(Appearance& a, int n);

// "文字颜色" (tag 0) and "背景颜色" (tag 1), with the colour the user chose
// (a ColorValue; only its low 24 bits count).
void SetColor(Appearance& a, int tag, uint32_t colorValue);

// " face=" + the font's name; in double quotes (with "&" and '"' written as
// references) when the name holds a space, a quote, "=", "<" or ">", which
// would end the value or the tag of a bare name. Other names stand bare, byte
// for byte.
std::string FontFaceAttrFor(std::string_view fontName);
// "字体", with the name of the font the user chose.
void SetFontFace(Appearance& a, std::string_view fontName);
// Line 4 of FontAndColor.web as FontFaceAttr: a bare " face=" + name is quoted
// as FontFaceAttrFor does; any other line stays as it is.
std::string FontFaceAttrFromFile(std::string_view line);

// "页面词语过滤。。": the typed phrase turns the filter on; Cancel (nullopt)
// turns it off and keeps the phrase. The page is not rebuilt.
void SetFilterWord(Appearance& a, const std::optional<std::string>& typed);

// The text-size rule: a level below 0 or above 4 becomes 2.
int ZoomLevelFor(int level);
// "文字大小": sets ZoomLevel and its check mark by that rule; gives the level
// the page view is to be told. The page is not rebuilt.
int ApplyZoom(Appearance& a, int level);

// --- the files ------------------------------------------------------------------

// SetDir + "FontAndColor.web" (setDir ends in a backslash).
std::string AppearanceFile(std::string_view setDir);

// The 15 lines of FontAndColor.web.
Lines AppearanceLines(const Appearance& a);

// Applies the lines of FontAndColor.web to `a`: with at least 6 lines, lines
// 1-6; with exactly 15, also lines 7-15 (RestoreReaderOptions). A line that
// must hold a number and does not stops the reading there: what came before it
// stays applied, and *error (when given) says which line it was.
void ApplyAppearanceLines(Appearance& a, const Lines& lines, std::string* error = nullptr);

// Lines 7-15 of a 15-line FontAndColor.web: the column, the spacing, the
// scrolling, sound and effect choices, and the contents panel. Stops like
// ApplyAppearanceLines at a number line that holds no number; false then.
bool RestoreReaderOptions(Appearance& a, const Lines& lines, std::string* error = nullptr);

// SetDir + "ReaderOptions.txt": the options kept beside FontAndColor.web.
std::string ReaderOptionsFile(std::string_view setDir);

// The lines of ReaderOptions.txt: "key=value" for each option of `options`
// that differs from its default (a default-made Appearance), then
// a.otherOptionLines.
Lines ReaderOptionLines(const Appearance& a, std::span<const KeptOption> options = kKeptOptions);

// Applies the lines of ReaderOptions.txt to `a`. A line that names an option
// of `options` sets it when its value is one (1 or 0 for a check mark, a whole
// number for a number) and is passed over otherwise; a line that names none
// goes to a.otherOptionLines; a line without "=" is dropped.
void ApplyReaderOptionLines(Appearance& a, const Lines& lines, std::span<const KeptOption> options = kKeptOptions);

// The defaults, then FontAndColor.web of `setDir` when it exists. A file that
// exists but cannot be read, or holds a number line without a number, sets
// *error to a message the window shows; what was read before it is kept.
// Then ReaderOptions.txt when it exists (ApplyReaderOptionLines); one that
// cannot be read keeps the defaults of its options and says so in *error
// when FontAndColor.web did not.
Appearance LoadAppearance(std::string_view setDir, const Settings& settings, std::string* error = nullptr);

// Writes FontAndColor.web, then ReaderOptions.txt (removed when it has no line
// to hold); empty when both were written, else the path of the file that was
// not (that file is then as it was).
[[nodiscard]] std::string SaveAppearance(std::string_view setDir, const Appearance& a);

// The most bytes a state file of the reader may hold (FontAndColor.web,
// default.1-3, AutoMark, a saved position and its side files): a larger one is
// damaged or foreign and is not read, with a message, instead of taking the memory.
inline constexpr size_t kStateFileMaxBytes = 32u << 20;

// The message for a state file that could not be read (GBK).
std::string ReadProblemText(ReadProblem problem, std::string_view path);

// The book in the reader when it closes: its contents (default.1 titles,
// default.2 addresses), the selected index and the site it came from (default.3).
struct ReaderBook {
  ListPair chapters;
  int selectedIndex = -1;
  std::string siteName;
};

std::string ReaderBookFile(std::string_view setDir, int n);  // SetDir + "default." + n, n = 1..3

// Writes default.1, default.2 and default.3 as one set (SaveFileSet): when one
// of them cannot be written, or the program is killed in the middle, the three
// still belong together. Empty when all were written, else the path of the
// file that failed.
[[nodiscard]] std::string SaveReaderBook(std::string_view setDir, const ReaderBook& book);

// Reads the three files back as one set ("上次阅读"); nullopt when one cannot
// be read or is larger than kStateFileMaxBytes.
// A first line of default.3 that is no number gives the index -1.
std::optional<ReaderBook> LoadReaderBook(std::string_view setDir);

// The files the reader writes when it closes with a book: default.1 to
// default.3 (SaveReaderBook), then FontAndColor.web. Stops at the first file
// that cannot be written and gives its path (empty when all were written);
// that file and those after it keep their previous contents.
[[nodiscard]] std::string SaveReaderState(std::string_view setDir, const ReaderBook& book, const Appearance& a);

}  // namespace qb
