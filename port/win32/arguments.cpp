// The wide command line, split the way the C runtime splits it, as UTF-8.
#include "port/arguments.h"

#include "port/text.h"

#include "port/win32/windows_api.h"

#include <shellapi.h>

namespace port {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(NarrowPath(win32::Narrow16(wide[i])));
  LocalFree(wide);
  return arguments;
}

}  // namespace port
