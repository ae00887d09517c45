// The bundled skins: in every list, the plain, hover, selected and
// unfocused-selected rows each have text that reads well on their background
// (contrast ratio at least 4.5), and the four backgrounds differ from each
// other, so that the selection can always be told apart.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Channels from 0 to 1, still gamma-encoded as in the style sheet; Luminance() makes them linear.
struct Rgb {
  double r, g, b;
};

// Takes only the form #rrggbb: #ff8000 gives 1, 128/255 (about 0.502) and 0. The digits are not
// checked here, and std::stoi throws when it finds none; the pattern in Property() lets only
// hexadecimal digits through.
std::optional<Rgb> ParseColor(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  const auto byte = [&](size_t at) { return std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0; };
  return Rgb{byte(1), byte(3), byte(5)};
}

// Relative luminance as WCAG defines it. The weights add up to 1, so white gives 1 and black gives
// 0.
double Luminance(const Rgb& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1, and black on white gives 1.05 / 0.05 = 21, the largest value.
double Contrast(const Rgb& a, const Rgb& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The declarations of the rule whose selector is exactly `selector`.
std::string RuleBody(const std::string& sheet, const std::string& selector) {
  size_t at = 0;
  // A selector is also found inside longer ones: QListView turns up in QListView::item:hover,
  // where more than blanks stands before the brace. Such a hit is passed over and the search goes
  // on.
  while ((at = sheet.find(selector, at)) != std::string::npos) {
    const size_t open = sheet.find('{', at);
    if (open == std::string::npos) return {};
    std::string between = sheet.substr(at + selector.size(), open - at - selector.size());
    if (between.find_first_not_of(" \t\r\n") == std::string::npos) {
      const size_t close = sheet.find('}', open);
      return sheet.substr(open + 1, close - open - 1);
    }
    at += selector.size();
  }
  // An empty body makes Property() return nullopt, so a missing rule ends the test at its ASSERT.
  return {};
}

// The name must follow the start, a semicolon or white space, or else "color" would match the tail
// of "background-color". A value that is not six hexadecimal digits, such as a named colour, gives
// nullopt.
std::optional<Rgb> Property(const std::string& body, const std::string& name) {
  const std::regex pattern("(^|[;\\s])" + name + "\\s*:\\s*(#[0-9a-fA-F]{6})");
  std::smatch m;
  if (!std::regex_search(body, m, pattern)) return std::nullopt;
  return ParseColor(m[2].str());
}

class SkinContrastTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SkinContrastTest, ListRowsReadWellAndDifferFromEachOther) {
  std::ifstream in(std::filesystem::path(QB_SKIN_FOLDER) / GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  std::stringstream text;
  text << in.rdbuf();
  const std::string sheet = text.str();
  const std::string list = RuleBody(sheet, "QListView");
  const auto text0 = Property(list, "color");
  const auto base = Property(list, "background-color");
  // The hover rule is asked only for its background; the text there is taken to be that of the
  // plain rows.
  const auto hover = Property(RuleBody(sheet, "QListView::item:hover"), "background-color");
  const std::string selected = RuleBody(sheet, "QListView::item:selected");
  const std::string unfocused = RuleBody(sheet, "QListView::item:selected:!active");
  const auto selectedBg = Property(selected, "background-color");
  const auto selectedText = Property(selected, "color");
  const auto unfocusedBg = Property(unfocused, "background-color");
  const auto unfocusedText = Property(unfocused, "color");
  ASSERT_TRUE(text0 && base && hover && selectedBg && selectedText && unfocusedBg && unfocusedText);

  EXPECT_GE(Contrast(*text0, *base), 4.5) << "plain rows";
  EXPECT_GE(Contrast(*text0, *hover), 4.5) << "the hover row";
  EXPECT_GE(Contrast(*selectedText, *selectedBg), 4.5) << "the selected row";
  EXPECT_GE(Contrast(*unfocusedText, *unfocusedBg), 4.5) << "the unfocused selected row";
  // Every two of the four backgrounds can be told apart.
  const std::vector<std::pair<const char*, Rgb>> backgrounds = {
      {"plain", *base}, {"hover", *hover}, {"selected", *selectedBg}, {"unfocused selected", *unfocusedBg}};
  // Starting j after i takes each pair once, six pairs for four backgrounds.
  for (size_t i = 0; i < backgrounds.size(); ++i) {
    for (size_t j = i + 1; j < backgrounds.size(); ++j)
      EXPECT_GE(Contrast(backgrounds[i].second, backgrounds[j].second), 1.15)
          << backgrounds[i].first << " and " << backgrounds[j].first;
  }
}

// The tests are named by index, Skin0 to Skin3, because GoogleTest allows only ASCII letters,
// digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Bundled, SkinContrastTest,
                         ::testing::Values("墨夜.skn", "宣纸.skn", "海蓝.skn", "青瓷.skn"),
                         [](const auto& info) { return "Skin" + std::to_string(info.index); });

}  // namespace
