// Binding of the engine library that sits beside the program, on either system.
#include "engine_binding.h"

#include <cstdlib>
#include <mutex>

#include "port/library.h"

namespace shell {

const EngineApi* TryBindEngine(const std::string& libraryPath, std::string* why) {
  void* library = port::OpenLibrary(libraryPath, why);
  if (!library) return nullptr;
  auto entry = reinterpret_cast<EngineApiFunction>(port::LibrarySymbol(library, ENGINE_EXPORT_NAME));
  const EngineApi* api = entry ? entry() : nullptr;
  if (!api || api->version != ENGINE_API_VERSION) {
    if (why) *why = entry ? "engine table of another version" : "no " ENGINE_EXPORT_NAME " export";
    port::CloseLibrary(library);
    return nullptr;
  }
  return api;  // the library stays loaded for the life of the process
}

const EngineApi& Engine() {
  static std::once_flag once;
  static const EngineApi* api = nullptr;
  std::call_once(once, [] { api = TryBindEngine(port::ProgramFolder() + ENGINE_LIBRARY_NAME, nullptr); });
  if (!api) std::_Exit(-1);
  return *api;
}

}  // namespace shell
