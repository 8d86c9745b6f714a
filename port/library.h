// Shared libraries loaded at run time, and the folder the running program lies in.
#pragma once

#include <string>

namespace port {

// Loads the library at `path` (narrow, port/text.h) with every symbol bound now and kept to
// itself; nullptr, and the system's reason in `why` when given, when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string* why);

// The address `name` is exported at, or nullptr.
void* LibrarySymbol(void* library, const char* name);

void CloseLibrary(void* library);

// The folder of the running program's file, with a trailing separator ("./" or ".\" when it
// cannot be told). Linux: /proc/self/exe; Windows: GetModuleFileNameW.
std::string ProgramFolder();

}  // namespace port
