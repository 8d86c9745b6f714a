// The program's command line.
#include "command_line.h"

namespace shell {

StartOptions ParseCommandLine(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
  StartOptions options;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--automation") {
      options.automation = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      continue;
    } else if (options.file.empty() && !argument.empty()) {
      // The chooser hands the window absolute paths; a file from the command line looks the same.
      // Arguments are UTF-8 everywhere; the narrow path calls would read them in the ANSI code page on Windows.
      std::filesystem::path file(std::u8string(argument.begin(), argument.end()));
      if (file.is_relative()) file = workingFolder / file;
      std::u8string normal = file.lexically_normal().u8string();
      options.file.assign(normal.begin(), normal.end());
    }
  }
  return options;
}

}  // namespace shell
