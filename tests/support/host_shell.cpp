// What the host commands share on both systems.
#include "tests/support/host_shell.h"

#include "tests/support/package_writer.h"

namespace testsupport {

// A quote inside the text closes the quoted string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

HostResult RunOnHost(const std::vector<std::string>& argv, std::chrono::seconds deadline) {
  HostResult result;
  TempDir dir("sheetmend-host");
  std::string command = "timeout -s KILL " + std::to_string(deadline.count());
  for (const std::string& a : argv) command += " " + ShellQuote(a);
  command += " </dev/null >" + ShellQuote(HostPath(dir / "out")) + " 2>" + ShellQuote(HostPath(dir / "err"));
  // Both streams go to files in `dir`, which are read back before its destructor removes them on
  // return.
  result.exitCode = HostShell(command);
  result.out = ReadFile(dir / "out");
  result.err = ReadFile(dir / "err");
  return result;
}

}  // namespace testsupport
