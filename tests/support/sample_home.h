// A program folder whose settings.ini names the sample sites behind a
// scripted server, for the command-line tests that spoil some of their pages.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/gbk.h"
#include "base/settings.h"
#include "demo/demo_sites.h"
#include "support/scripted_server.h"

namespace qb::test {

// Every setting as the sample sites want it, the sites' addresses on the
// scripted server, then the `extra` lines ("key=value\n").
inline void WriteSampleSettings(const std::filesystem::path& home, const DemoSites& sites,
                                const ScriptedServer& proxy, std::string_view extra = {}) {
  Settings s = DefaultSettings();
  sites.Apply(s);
  proxy.Redirect(s);
  std::filesystem::create_directories(home / "set");
  std::ofstream ini(home / "set" / "settings.ini");
  for (const auto& key : SettingKeys()) ini << key.key << "=" << GbkToUtf8(s.*key.field) << "\n";
  ini << extra;
}

}  // namespace qb::test
