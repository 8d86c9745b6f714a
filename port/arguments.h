// The command line's arguments as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace port {

// Linux: argv as given. Windows: the wide command line (GetCommandLineW) converted to UTF-8, as
// argv would hold them in the ANSI code page, where names outside it are lost.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
}  // namespace port
