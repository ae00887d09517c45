// quillbay-cli: the headless front end over the program's own code.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/settings.h"

namespace qb::cli {

// What a command works with. Folders and settings are resolved on first use, so
// commands that need neither touch no file.
class Context final {
 public:
  Context(std::optional<std::filesystem::path> home, std::ostream& out, std::ostream& err)
      : home_(std::move(home)), out(out), err(err) {}

  // Applied to the settings right after they are read (--demo).
  std::function<void(Settings&)> settingsOverride;
  // Run once before the rule sites are read (--demo writes its sample rule files).
  std::function<void(const std::string& appDir)> beforeRules;
  // The exit status of a command that ends without an error (one stopped by Ctrl-C sets it).
  int status = 0;

  // Throws std::runtime_error when the folders cannot be used.
  const Folders& folders();
  const Settings& settings();

 private:
  std::optional<std::filesystem::path> home_;
  std::optional<Folders> folders_;
  std::optional<Settings> settings_;

 public:
  std::ostream& out;
  std::ostream& err;
};

// A usage error: the command was called wrongly.
class UsageError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string name;
  std::string usage;                                                  // the arguments, for --help
  std::string summary;                                                // one line, for --help
  std::function<void(Context&, std::vector<std::string>& args)> run;  // throws on failure
};

const std::vector<Command>& Commands();

// Parses the command line and runs one command; returns the exit status.
int Run(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qb::cli
