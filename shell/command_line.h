// The program's command line: `sheetmend [--automation] [FILE]`, `sheetmend --help`, `sheetmend --version`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace shell {

struct StartOptions {
  bool automation = false;
  bool help = false;     // print the usage and end
  bool version = false;  // print the version and end
  // Absolute, lexically normal; empty when no file was given. The window shows it as if it had been
  // chosen with Open.
  std::string file;
};

// Options the program does not know are passed over (desktops and session managers add their own),
// as are files after the first. "--" ends the options. A relative FILE is taken from `workingFolder`.
StartOptions ParseCommandLine(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder);

// What --help prints.
std::string UsageText();

}  // namespace shell
