// The program's command line.
#include "command_line.h"

namespace shell {

StartOptions ParseCommandLine(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
  StartOptions options;
  // After "--" everything counts as a file name, so `-- --help` names a file called "--help"; a
  // second "--" would be taken as a file too.
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--automation") {
      options.automation = true;
    } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      options.help = true;
    } else if (!optionsEnded && (argument == "--version" || argument == "-V")) {
      options.version = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      // Known options were tested above, so only unknown ones get here. A lone "-" is too short
      // for this branch and is taken as a file.
      continue;
    } else if (options.file.empty() && !argument.empty()) {
      // The chooser hands the window absolute paths; a file from the command line looks the same.
      std::filesystem::path file(argument);
      // From /home/u/docs, "../a.xlsx" becomes /home/u/a.xlsx. The work is on the text alone: the
      // file need not exist and links are not resolved.
      if (file.is_relative()) file = workingFolder / file;
      options.file = file.lexically_normal().string();
    }
  }
  // Flags are only recorded, so --help and --version together set both and the caller decides
  // which one wins.
  return options;
}

std::string UsageText() {
  return "Usage: sheetmend [FILE]\n"
         "Repairs damaged Office files (.xlsx, .docx, .pptx and their macro and template kinds) in a window.\n"
         "\n"
         "  FILE        show FILE in the Path field, as if chosen with Open; when the program runs\n"
         "              already, the running window takes FILE and this start ends\n"
         "  --help      print this text and end\n"
         "  --version   print the version and end\n"
         "\n"
         "In the window: Ctrl+O opens a file, F1 opens the help, Escape closes a message or About,\n"
         "and a file dropped on the window fills Path. sheetmend-cli repairs from the command line.\n";
}

}  // namespace shell
