// Random FontAndColor.web files, read as the reader reads them
// (LoadAppearance on SetDir), and the pieces they give spliced into a page.
//
// Invariants: the appearance written out is 15 lines of one line each; those
// lines applied to the defaults give the same lines again, and so does the
// file saved and loaded again (a round trip), without an error; a file that
// stops at a line without a number says which; the text size the view is told
// is 0-4.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/appearance.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  static const qb::Settings settings = qb::DefaultSettings();
  qb::fuzz::Put(scratch.path() / "set" / "FontAndColor.web", text);

  std::string error;
  const qb::Appearance a = qb::LoadAppearance(scratch.gbk() + "set/", settings, &error);
  const qb::Lines file = qb::SplitLines(text);
  if (file.size() >= 6 && !qb::ParseDecimal(file[4])) FUZZ_CHECK(error.find("FontAndColor.web") == 0);
  if (file.size() < 6) FUZZ_CHECK(error.empty());
  const qb::Lines lines = qb::AppearanceLines(a);
  FUZZ_CHECK(lines.size() == 15);
  FUZZ_CHECK(qb::fuzz::OneLineEach(lines));
  for (const std::string& line : lines) FUZZ_CHECK(line.find('\0') == std::string::npos);

  qb::Appearance applied = qb::DefaultAppearance(settings);
  std::string reapplied;
  qb::ApplyAppearanceLines(applied, lines, &reapplied);
  FUZZ_CHECK(reapplied.empty());
  FUZZ_CHECK(qb::AppearanceLines(applied) == lines);

  const std::string again = scratch.gbk() + "again/";
  FUZZ_CHECK(qb::EnsureFolder(again));
  FUZZ_CHECK(qb::SaveAppearance(again, a).empty());
  std::string reloaded;
  FUZZ_CHECK(qb::AppearanceLines(qb::LoadAppearance(again, settings, &reloaded)) == lines);
  FUZZ_CHECK(reloaded.empty());

  const int zoom = qb::ZoomLevelFor(a.ZoomLevel);
  FUZZ_CHECK(zoom >= 0 && zoom <= 4);
  return 0;
}
