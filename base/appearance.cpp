/*
 * Builds the HTML fragments that chapter pages are assembled from and keeps the reader's state in
 * files between runs. The menu commands edit the pieces of one Appearance in place, and pieces
 * that depend on each other, such as the alignment, the width table and the column opening, are
 * rebuilt together. Saving turns that struct into fixed-position lines, while loading starts from
 * the defaults, lays FontAndColor.web over them and then applies ReaderOptions.txt. The open book
 * travels separately, as a set of three files. File names are appended directly to setDir, so it
 * must already end in a separator.
 */
#include "base/appearance.h"

#include <array>
#include <string>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"

namespace qb {
namespace {

// `count` characters from the 1-based `index`, as far as the text reaches.
std::string_view Copy(std::string_view s, size_t index, size_t count) {
  // The check comes first because index 0 would wrap around in the subtraction, and substr throws
  // when the start lies past the end. A count that is too long is cut by substr: for "ABC", index
  // 3 with count 2 gives "C".
  if (index < 1 || index > s.size()) return {};
  return s.substr(index - 1, count);
}

// The captions the file stores for the check marks.
const std::string& SpacingCaption(int tag) {
  // The fifth caption, without a number, stands for "none checked". It equals none of the captions
  // for tags 0 to 3, so a saved -1 is read back as -1.
  static const std::array<std::string, 5> captions = {Gbk("0倍间距"), Gbk("1倍间距"), Gbk("2倍间距"), Gbk("3倍间距"),
                                                      Gbk("倍间距")};
  return captions[tag >= 0 && tag <= 3 ? static_cast<size_t>(tag) : 4];
}

// The position in this array is the value of pageEffect. The captions are also what the file
// stores, so changing a text here makes files with the old one read as -1.
const std::array<std::string, 3>& EffectCaptions() {
  static const std::array<std::string, 3> captions = {Gbk("无翻页效果"), Gbk("普通翻页效果"), Gbk("页面百变效果")};
  return captions;
}

// A number line of FontAndColor.web; nullopt (and the message) when it holds none.
std::optional<int> NumberLine(const Lines& lines, size_t line, std::string* error) {
  // The line number is 1-based, as the message shows it, so 10 reads lines[9]. The caller must
  // have checked that the list is long enough.
  const std::optional<int> value = ParseDecimal(lines[line - 1]);
  if (!value && error) {
    *error = "FontAndColor.web " + Gbk("第") + std::to_string(line) + Gbk("行不是整数：") + lines[line - 1];
  }
  return value;
}

}  // namespace

std::string FooterHtml(const Settings& settings) {
  const std::string& forum = settings.forumAddress;
  const std::string counter = settings.counterBase + "/cf.aspx?username=" + settings.footerCounterAccount + "&assort=1";
  static const std::string kRule = Gbk("——————");
  return "<table align=center><tr><td align=center><a href=" + forum + "><img src=" + counter + "><a></td></tr>" +
         "<tr><td align=center><" + kRule + "<a href=" + forum + ">" + settings.forumName + "<a>" + kRule +
         "></td></tr></table>";
}

Appearance DefaultAppearance(const Settings& settings) {
  Appearance a;
  a.FilterWord = settings.filterHost + Gbk("发布");
  a.FooterHtml = FooterHtml(settings);
  return a;
}

std::string SwapColorBytes(std::string_view hex) {
  std::string out;
  // Text shorter than six characters gives only the parts that exist: "112233" becomes "332211",
  // but "ABCD" becomes "CDAB". Applying it twice to six characters restores them.
  out += Copy(hex, 5, 2);
  out += Copy(hex, 3, 2);
  out += Copy(hex, 1, 2);
  return out;
}

void SetSpacing(Appearance& a, int tag) { a.spacing = tag >= 0 && tag <= 3 ? tag : -1; }

void SetAlignment(Appearance& a, int tag) {
  // A tag other than 0 or 1 checks no item, yet still gets the centring tag below, because only
  // alignment 0 empties it.
  a.alignment = tag == 0 || tag == 1 ? tag : -1;
  a.AlignTag = a.alignment == 0 ? "" : "<center>";
  a.ColumnOpen = a.AlignTag + a.WidthTable;
  a.ColumnClose = "</td></table>";
}

bool SetPageWidth(Appearance& a, const std::optional<std::string>& typed, const std::function<bool()>& confirmNarrow) {
  if (!typed) return false;
  // Stored before the question is asked, so a refusal keeps the typed text while the page pieces
  // stay unchanged. A missing confirmNarrow counts as a refusal.
  a.PageWidthText = *typed;
  if (std::optional<int> n = ParseDecimal(*typed)) {
    // The box speaks of 800, but only a width below 500 asks.
    if (*n < 500 && !(confirmNarrow && confirmNarrow())) return false;
    // A negative width also counts as below 500, so it gets here only after a yes: -20 then
    // becomes 500 in both the text and the table.
    if (*n < 0) n = 500;
    a.PageWidthText = std::to_string(*n);
    a.WidthTable = "<table><td width=" + a.PageWidthText + ">";
  } else {
    a.WidthTable.clear();
  }
  // The centring tag is spliced in only while item 1 is checked. With alignment -1 the column
  // starts at the width table, although AlignTag may hold "<center>".
  a.ColumnOpen = a.alignment == 1 ? a.AlignTag + a.WidthTable : a.WidthTable;
  // Without a width table the closing tags stay as they were.
  if (!a.WidthTable.empty()) a.ColumnClose = "</td></table>";
  return true;
}

void ClearPageWidth(Appearance& a) {
  a.WidthTable = "<table><td>";
  a.ColumnOpen = a.AlignTag + a.WidthTable;
}

void SetFontSize(Appearance& a, int n) {
  a.FontSizeAttr = n < 1 ? std::string() : " Size=" + std::to_string(n);
  a.fontSizeItem = n;
}

void SetColor(Appearance& a, int tag, uint32_t colorValue) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Masking drops a possible high byte, so exactly six digits remain. The loop fills them from the
  // right, lowest four bits first. Pure red is 0x0000FF here, giving "0000FF", which the swap
  // turns into the HTML order "FF0000".
  const uint32_t bgr = colorValue & 0xFFFFFF;
  std::string hex(6, '0');
  for (int i = 0; i < 6; ++i) hex[static_cast<size_t>(5 - i)] = kHex[(bgr >> (4 * i)) & 0xF];
  const std::string rgb = SwapColorBytes(hex);
  if (tag == 1) {
    a.BgColorAttr = " bgcolor=#" + rgb;
  } else {
    // Starts with the ">" that ends a preceding tag and leaves its own font tag open.
    a.FontColorAttr = "><font color=#" + rgb;
  }
}

std::string FontFaceAttrFor(std::string_view fontName) {
  // The bytes that end an unquoted attribute value or open a quoted one. All
  // are below 0x40, so none of them is the trail byte of a GBK character.
  if (fontName.find_first_of(" \t\r\n\f\"'=<>") == std::string_view::npos) return " face=" + std::string(fontName);
  // Courier New becomes face="Courier New". Escaping "&" as well keeps a name that contains text
  // like "&quot;" from being read as a reference.
  std::string quoted = " face=\"";
  for (const char c : fontName) {
    if (c == '&')
      quoted += "&amp;";
    else if (c == '"')
      quoted += "&quot;";
    else
      quoted += c;
  }
  return quoted + '"';
}

void SetFontFace(Appearance& a, std::string_view fontName) { a.FontFaceAttr = FontFaceAttrFor(fontName); }

std::string FontFaceAttrFromFile(std::string_view line) {
  // An earlier version wrote every name unquoted; a quoted one is kept as it stands.
  constexpr std::string_view kFace = " face=";
  if (line.substr(0, kFace.size()) != kFace) return std::string(line);
  const std::string_view name = line.substr(kFace.size());
  // A value that already starts with a quote must not go through FontFaceAttrFor again, which
  // would escape its quotes and make them part of the name.
  if (name.empty() || name.front() == '"' || name.front() == '\'') return std::string(line);
  return FontFaceAttrFor(name);
}

void SetFilterWord(Appearance& a, const std::optional<std::string>& typed) {
  if (typed) a.FilterWord = *typed;
  // An empty phrase still switches the filter on; only nullopt switches it off.
  a.filterOn = typed.has_value();
}

int ZoomLevelFor(int level) { return level < 0 || level > 4 ? 2 : level; }

int ApplyZoom(Appearance& a, int level) {
  a.ZoomLevel = ZoomLevelFor(level);
  a.zoomItem = a.ZoomLevel;
  return a.ZoomLevel;
}

std::string AppearanceFile(std::string_view setDir) { return std::string(setDir) + "FontAndColor.web"; }

Lines AppearanceLines(const Appearance& a) {
  // The order is the file format: ApplyAppearanceLines and RestoreReaderOptions read these entries
  // by position, and the latter part is used only when the count is exactly 15. New options
  // therefore belong in ReaderOptions.txt, not here.
  Lines lines = {
      a.BgColorAttr,
      a.FontColorAttr,
      a.FontSizeAttr,
      a.FontFaceAttr,
      std::to_string(a.ZoomLevel),
      std::to_string(a.toolbarPosition),
      a.ColumnOpen,
      a.ColumnClose,
      SpacingCaption(a.spacing),
      std::to_string(a.ScrollStep),
      std::to_string(a.ScrollInterval),
      a.muted ? Gbk("静音") : Gbk("不静音"),
      a.pageEffect >= 0 && a.pageEffect <= 2 ? EffectCaptions()[static_cast<size_t>(a.pageEffect)] : std::string(),
      a.contentsHidden ? Gbk("显示目录") : Gbk("隐藏目录"),
      a.positionListShown ? Gbk("显示标签") : Gbk("隐藏标签"),
  };
  // A line break inside a piece would move every line after it.
  for (std::string& line : lines) MakeOneLine(line);
  return lines;
}

bool RestoreReaderOptions(Appearance& a, const Lines& lines, std::string* error) {
  // ApplyAppearanceLines has already checked the length, but this function can be called directly
  // and reads up to lines[14].
  if (lines.size() < 15) return false;
  // The file holds only the joined column strings; alignment, AlignTag and WidthTable are not set
  // from them.
  a.ColumnOpen = lines[6];
  a.ColumnClose = lines[7];
  // Cleared first, so a caption that matches no tag leaves no item checked.
  a.spacing = -1;
  for (int tag = 0; tag <= 3; ++tag) {
    if (lines[8] == SpacingCaption(tag)) a.spacing = tag;
  }
  const std::optional<int> step = NumberLine(lines, 10, error);
  if (!step) return false;
  a.ScrollStep = *step;
  const std::optional<int> interval = NumberLine(lines, 11, error);
  if (!interval) return false;
  a.ScrollInterval = *interval;
  a.muted = lines[11] == Gbk("静音");
  a.pageEffect = -1;
  for (size_t k = 0; k < EffectCaptions().size(); ++k) {
    if (lines[12] == EffectCaptions()[k]) a.pageEffect = static_cast<int>(k);
  }
  a.contentsHidden = lines[13] == Gbk("显示目录");
  a.positionListShown = lines[14] == Gbk("显示标签");
  return true;
}

void ApplyAppearanceLines(Appearance& a, const Lines& lines, std::string* error) {
  // Fewer than six lines: nothing is applied.
  if (lines.size() < 6) return;
  a.BgColorAttr = lines[0];
  a.FontColorAttr = lines[1];
  a.FontSizeAttr = lines[2];
  a.FontFaceAttr = FontFaceAttrFromFile(lines[3]);
  const std::optional<int> zoom = NumberLine(lines, 5, error);
  if (!zoom) return;
  // Taken as stored, without the rule of ZoomLevelFor, because -1 is a regular saved value meaning
  // that no level has been set.
  a.ZoomLevel = *zoom;
  const std::optional<int> toolbar = NumberLine(lines, 6, error);
  if (!toolbar) return;
  a.toolbarPosition = *toolbar;
  // The options only from a whole file; any other length keeps their defaults.
  if (lines.size() == 15) RestoreReaderOptions(a, lines, error);
}

namespace {

// ReaderOptions.txt of `setDir` applied to `a`, when it is there.
void LoadReaderOptions(Appearance& a, std::string_view setDir, std::string* error) {
  const std::string path = ReaderOptionsFile(setDir);
  if (!PathExists(path)) return;
  ReadProblem problem = ReadProblem::None;
  const std::optional<Lines> lines = LoadLines(path, kStateFileMaxBytes, &problem);
  if (!lines) {
    // A message about FontAndColor.web takes precedence. The caller must pass in an empty string,
    // or a problem found here goes unreported.
    if (error && error->empty()) *error = ReadProblemText(problem, path);
    return;
  }
  ApplyReaderOptionLines(a, *lines);
}

}  // namespace

Appearance LoadAppearance(std::string_view setDir, const Settings& settings, std::string* error) {
  Appearance a = DefaultAppearance(settings);
  const std::string path = AppearanceFile(setDir);
  if (PathExists(path)) {
    ReadProblem problem = ReadProblem::None;
    if (const std::optional<Lines> lines = LoadLines(path, kStateFileMaxBytes, &problem)) {
      ApplyAppearanceLines(a, *lines, error);
    } else if (error) {
      *error = problem == ReadProblem::TooLarge ? ReadProblemText(problem, path) : Gbk("无法读取 ") + path;
    }
  }
  LoadReaderOptions(a, setDir, error);
  return a;
}

std::string SaveAppearance(std::string_view setDir, const Appearance& a) {
  const std::string path = AppearanceFile(setDir);
  if (!SaveLines(path, AppearanceLines(a))) return path;
  const std::string options = ReaderOptionsFile(setDir);
  const Lines lines = ReaderOptionLines(a);
  // With nothing to store, the old file has to go, or its options would return at the next load. A
  // file that was never there counts as success.
  if (lines.empty()) return !PathExists(options) || RemoveFile(options) ? std::string() : options;
  return SaveLines(options, lines) ? std::string() : options;
}

std::string ReaderOptionsFile(std::string_view setDir) { return std::string(setDir) + "ReaderOptions.txt"; }

Lines ReaderOptionLines(const Appearance& a, std::span<const KeptOption> options) {
  // A default-made Appearance is the yardstick, so a missing line means the default of the running
  // program, not a remembered value.
  const Appearance defaults;
  Lines lines;
  for (const KeptOption& o : options) {
    std::string value;
    if (o.flag && a.*o.flag != defaults.*o.flag) value = a.*o.flag ? "1" : "0";
    if (o.number && a.*o.number != defaults.*o.number) value = std::to_string(a.*o.number);
    if (!value.empty()) lines.push_back(std::string(o.key) + "=" + value);
  }
  lines.insert(lines.end(), a.otherOptionLines.begin(), a.otherOptionLines.end());
  return lines;
}

void ApplyReaderOptionLines(Appearance& a, const Lines& lines, std::span<const KeptOption> options) {
  // Emptied first, so applying a file twice does not double the unknown lines. Known options
  // without a line keep the value that `a` already holds.
  a.otherOptionLines.clear();
  for (const std::string& line : lines) {
    // Only the first "=" splits the line: "a=b=c" has the key "a" and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, eq);
    const std::string_view value = std::string_view(line).substr(eq + 1);
    const KeptOption* known = nullptr;
    for (const KeptOption& o : options)
      if (o.key == key) known = &o;
    if (!known) {
      a.otherOptionLines.push_back(line);
      continue;
    }
    if (known->flag && (value == "1" || value == "0")) a.*known->flag = value == "1";
    if (known->number)
      if (const std::optional<int> n = ParseDecimal(value)) a.*known->number = *n;
  }
}

std::string ReaderBookFile(std::string_view setDir, int n) {
  return std::string(setDir) + "default." + std::to_string(n);
}

std::string ReadProblemText(ReadProblem problem, std::string_view path) {
  switch (problem) {
    case ReadProblem::TooLarge:
      // Shifting by 20 turns bytes into MB, so the limit of 32 << 20 is shown as 32.
      return Gbk("文件过大（超过 ") + std::to_string(kStateFileMaxBytes >> 20) + Gbk(" MB），未读取：") +
             std::string(path);
    case ReadProblem::Unfinished:
      return Gbk("文件上次未写完，无法补完：") + std::string(path);
    default:
      return Gbk("无法读取文件：") + std::string(path);
  }
}

std::string SaveReaderBook(std::string_view setDir, const ReaderBook& book) {
  // The paths and the contents passed below must stay in the same order, since `failed` is used as
  // an index into this list.
  const std::vector<std::string> paths = {ReaderBookFile(setDir, 1), ReaderBookFile(setDir, 2),
                                          ReaderBookFile(setDir, 3)};
  size_t failed = 0;
  if (SaveFileSet(paths, {book.chapters.names, book.chapters.addresses,
                          Lines{std::to_string(book.selectedIndex), book.siteName}},
                  &failed))
    return std::string();
  return paths[failed];
}

std::optional<ReaderBook> LoadReaderBook(std::string_view setDir) {
  LoadedFiles loaded =
      LoadFileSet({ReaderBookFile(setDir, 1), ReaderBookFile(setDir, 2), ReaderBookFile(setDir, 3)}, kStateFileMaxBytes);
  if (!loaded) return std::nullopt;
  ReaderBook book;
  book.chapters = {std::move(loaded.files[0]), std::move(loaded.files[1])};
  // Only the first two files were moved from, so this reference is still valid. An empty third
  // file leaves the index at -1 and the site name empty.
  const Lines& state = loaded.files[2];
  if (!state.empty()) book.selectedIndex = ParseDecimal(state[0]).value_or(-1);
  if (state.size() > 1) book.siteName = state[1];
  return book;
}

std::string SaveReaderState(std::string_view setDir, const ReaderBook& book, const Appearance& a) {
  // The book goes first, and a failure there returns before the appearance files are touched.
  if (std::string failed = SaveReaderBook(setDir, book); !failed.empty()) return failed;
  return SaveAppearance(setDir, a);
}

}  // namespace qb
