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
      std::filesystem::path file(argument);
      if (file.is_relative()) file = workingFolder / file;
      options.file = file.lexically_normal().string();
    }
  }
  return options;
}

}  // namespace shell
