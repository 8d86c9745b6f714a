// Libraries over dlopen; the program's file from /proc/self/exe.
#include "port/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "port/path_separators.h"

namespace port {

// Loads shared libraries with all their undefined functions resolved at load time, so a missing
// one fails here and not at a later call, and finds the program's own folder.
void* OpenLibrary(const std::string& path, std::string* why) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && why) *why = dlerror();
  return library;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  // readlink writes no terminating zero, so the returned length alone bounds the path.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "./";
  const std::string_view folder = FolderOf(std::string_view(buffer.data(), size_t(length)));
  return folder.empty() ? "./" : std::string(folder);
}

}  // namespace port
