// Runs the built quillbay-cli as a subprocess and captures what it prints.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qb::test {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs quillbay-cli --home HOME ARGS... with standard output and standard error
// going to files in `scratch`. The environment is the test's own without its
// proxy variables; `env` entries ("NAME=value") are added on top. A run that
// takes longer than 10 s is killed and counts as a test failure.
CliRun RunCli(const std::filesystem::path& scratch, const std::filesystem::path& home,
              const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// The same, and SIGINT (Ctrl-C) is sent to it once what it has written to
// standard error so far makes `interruptWhen` true (looked at every few ms).
CliRun RunCliInterrupted(const std::filesystem::path& scratch, const std::filesystem::path& home,
                         const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::function<bool(const std::string& err)>& interruptWhen);

// A free loopback port, for a test's own sample sites (QUILLBAY_DEMO_PORT):
// the runs of one test find the addresses the earlier ones stored, whatever
// other tests run beside it.
int FreePort();

// What a run printed, one string per line (without the line feeds).
std::vector<std::string> OutputLines(const std::string& text);

}  // namespace qb::test
