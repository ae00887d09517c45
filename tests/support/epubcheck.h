// epubcheck on an EPUB file: its report (standard output and error), for the
// tests that hold the EPUB writers to 0 errors and 0 warnings. The test
// target defines QB_JAVA and QB_EPUBCHECK_JAR (tests/export_formats.cmake).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#if !defined(QB_JAVA) || !defined(QB_EPUBCHECK_JAR)
#error QB_JAVA and QB_EPUBCHECK_JAR must name java and epubcheck.jar
#endif

namespace qb::test {

// The output of a shell command, standard error included.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// epubcheck's report on `file` (a path without a single quote, as test folders are).
inline std::string EpubcheckReport(const std::filesystem::path& file) {
  return CommandOutput(std::string(QB_JAVA) + " -jar " + QB_EPUBCHECK_JAR + " '" + file.string() + "'");
}

}  // namespace qb::test
