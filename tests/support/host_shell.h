// The Linux programs that check what a test wrote (unzip, openpyxl, LibreOffice) run on the
// Linux machine, also when the test itself is a Windows program running under wine: wine starts
// a Linux program when asked to run one, and gives the Linux name of each of its files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Whether Linux commands can be run from here (Linux, or Windows under wine).
bool HostShellAvailable();
// Whether this is a Windows program running under wine, whose file system keeps neither an
// archive bit nor the access lists set on files.
bool UnderWine();
// Runs `command` with /bin/sh on the Linux machine, in a folder of its own; paths in it must be
// HostPath's. The command's exit status; -1 when it could not be run or ran past ten minutes.
int HostShell(const std::string& command);
// The Linux name of one of our paths (on Linux the path itself).
std::string HostPath(const std::filesystem::path& path);
// `text` quoted for /bin/sh.
std::string ShellQuote(const std::string& text);

struct HostResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs a Linux program (`argv[0]` an absolute path) with its output captured; the program is
// ended at the deadline.
HostResult RunOnHost(const std::vector<std::string>& argv, std::chrono::seconds deadline);

}  // namespace testsupport
