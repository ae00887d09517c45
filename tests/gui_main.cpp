// GUI tests run the real windows on Qt's offscreen platform; no dialog opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "desktop/dialogs.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  qb::dialogs::SetTestMode(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
