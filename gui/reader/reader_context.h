// What the reader window reads of the program around it: the program's and
// the settings' folders, the settings and the site shown. The owner keeps the
// values; the reader holds references, so it sees every change (a position
// entry switches the site, the settings are read again).
#pragma once

#include <string>

namespace qb {

struct Settings;

struct ReaderContext {
  const std::string& appDir;    // AppDir, ending in "\\"
  const std::string& setDir;    // AppDir + "set\\"
  const Settings& settings;
  const std::string& siteName;  // display name of the site whose book is read
};

}  // namespace qb
