// Window tests on one offscreen screen: QB_SCREEN=WIDTHxHEIGHT@SCALE (default
// 1600x1000@1) gives the screen's size in device pixels and the scale factor.
// CTest runs the tests once per screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/dialogs.h"

int main(int argc, char** argv) {
  const char* given = std::getenv("QB_SCREEN");
  const std::string screen = given && *given ? given : "1600x1000@1";
  int width = 0, height = 0;
  char scale[16] = "1";
  if (std::sscanf(screen.c_str(), "%dx%d@%15s", &width, &height, scale) < 2 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "QB_SCREEN must read WIDTHxHEIGHT@SCALE, not %s\n", screen.c_str());
    return 2;
  }
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("quillbay-screen-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(config);
    out << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": )" << width << R"(, "height": )" << height
        << "}]}\n";
  }
  const std::string platform = "offscreen:configfile=" + config.string();
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  ::setenv("QT_SCALE_FACTOR", scale, 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    qb::dialogs::SetTestMode(true);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ec;
  std::filesystem::remove(config, ec);
  return result;
}
