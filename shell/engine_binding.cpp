// dlopen-based binding of the engine library that sits beside the program.
#include "engine_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace shell {

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "./";
  std::string path(buffer.data(), size_t(length));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

const EngineApi* TryBindEngine(const std::string& libraryPath, std::string* why) {
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    if (why) *why = dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<EngineApiFunction>(dlsym(library, ENGINE_EXPORT_NAME));
  const EngineApi* api = entry ? entry() : nullptr;
  if (!api || api->version != ENGINE_API_VERSION) {
    if (why) *why = entry ? "engine table of another version" : "no " ENGINE_EXPORT_NAME " export";
    dlclose(library);
    return nullptr;
  }
  return api;  // the library stays loaded for the life of the process
}

const EngineApi& Engine() {
  static std::once_flag once;
  static const EngineApi* api = nullptr;
  std::call_once(once, [] { api = TryBindEngine(ProgramFolder() + ENGINE_LIBRARY_NAME, nullptr); });
  if (!api) std::_Exit(-1);
  return *api;
}

}  // namespace shell
