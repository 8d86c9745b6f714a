// Real consumers of repaired packages (openpyxl, LibreOffice), driven through
// open_with_consumers.py, which answers with one line of JSON.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// Runs a command line and returns its standard output; every run is bounded by `timeout`.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// "openpyxl FILE" or "soffice OUTDIR FILE...": what the consumer saw.
inline nlohmann::json Consumer(const std::vector<std::string>& args) {
  std::string command = "timeout 300 /usr/bin/python3 " + Quote(SALVAGE_TEST_DIR "/open_with_consumers.py");
  for (const auto& a : args) command += " " + Quote(a);
  return nlohmann::json::parse(RunCommand(command), nullptr, false);
}

}  // namespace testsupport
