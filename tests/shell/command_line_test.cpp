// The program's command line: the automation switch and the file the window starts with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_line.h"

namespace {

// Feeds argument lists to ParseCommandLine and compares the StartOptions it returns. Both tests
// pass "/home/u" as the working folder, so a relative name has one known absolute result wherever
// the tests run. The first test covers the automation switch and the chosen file, the second the
// help and version flags, and neither looks at the fields of the other.
TEST(CommandLine, TakesTheFirstFileAsAnAbsolutePathAndPassesOverUnknownOptions) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool automation;
    std::string file;
  } cases[] = {
      {"nothing", {}, false, ""},
      {"automation only", {"--automation"}, true, ""},
      {"absolute file", {"/data/book.xlsx"}, false, "/data/book.xlsx"},
      {"relative file from the working folder", {"in/./book.docx"}, false, "/home/u/in/book.docx"},
      {"dot-dot stays lexical", {"../b.xlsx"}, false, "/home/b.xlsx"},
      {"both, either order", {"/a.xlsx", "--automation"}, true, "/a.xlsx"},
      {"first file wins", {"/a.xlsx", "/b.xlsx"}, false, "/a.xlsx"},
      {"unknown options passed over", {"--sync", "-x", "/a.xlsx"}, false, "/a.xlsx"},
      {"dash-dash ends options", {"--", "--automation"}, false, "/home/u/--automation"},
      {"a lone dash is a name", {"-"}, false, "/home/u/-"},
      {"empty argument ignored", {"", "/a.xlsx"}, false, "/a.xlsx"},
      {"spaces and non-ASCII kept", {"/Daten/Übersicht 2024.xlsx"}, false, "/Daten/Übersicht 2024.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is joined and tidied as text: "../b.xlsx" takes away "u" and gives
    // "/home/b.xlsx", with no look at the disk expected.
    shell::StartOptions options = shell::ParseCommandLine(c.arguments, "/home/u");
    EXPECT_EQ(options.automation, c.automation);
    EXPECT_EQ(options.file, c.file);
  }
}

// The "--" row holds both long spellings and expects both flags false, so a parser that went on
// matching options after "--" would fail here.
TEST(CommandLine, HelpAndVersionAreAskedForBeforeFilesAndNotAfterDashDash) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool help;
    bool version;
  } cases[] = {
      {"--help", {"--help"}, true, false},
      {"-h among a file", {"/a.xlsx", "-h"}, true, false},
      {"--version", {"--version"}, false, true},
      {"-V", {"-V"}, false, true},
      {"after -- they are files", {"--", "--help", "--version"}, false, false},
      {"neither", {"/a.xlsx"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell::StartOptions options = shell::ParseCommandLine(c.arguments, "/home/u");
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
  }
}

}  // namespace
