// LoadLibraryW-based binding of the engine library that sits beside the program.
#include "engine_binding.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace shell {
namespace {

// Loads the engine library through the Windows API and gives out its function table. Engine binds
// once, with call_once holding back concurrent first callers, and ends the process when
// TryBindEngine returns null. TryBindEngine accepts a table only if its version equals
// ENGINE_API_VERSION and otherwise unloads the library. Strings are UTF-8 at the interface and
// UTF-16 at the system calls, with Widen and Narrow between them.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. As the length is passed explicitly, n counts no terminator and
  // fits the string exactly.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

}  // namespace

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and reported with the full buffer size, so n equal to the
    // size means retry: 260, then 520 and so on.
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return ".\\";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  // The slash is kept, so a file name can be appended directly.
  return slash == std::wstring::npos ? ".\\" : Narrow(path.substr(0, slash + 1));
}

const EngineApi* TryBindEngine(const std::string& libraryPath, std::string* why) {
  HMODULE library = LoadLibraryW(Widen(libraryPath).c_str());
  if (!library) {
    if (why) *why = "cannot load " + libraryPath + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto entry = reinterpret_cast<EngineApiFunction>(reinterpret_cast<void*>(GetProcAddress(library, ENGINE_EXPORT_NAME)));
  const EngineApi* api = entry ? entry() : nullptr;
  if (!api || api->version != ENGINE_API_VERSION) {
    if (why) *why = entry ? "engine table of another version" : "no " ENGINE_EXPORT_NAME " export";
    FreeLibrary(library);
    return nullptr;
  }
  return api;  // the library stays loaded for the life of the process
}

const EngineApi& Engine() {
  static std::once_flag once;
  static const EngineApi* api = nullptr;
  // By name, in the system's search order: the copy in the program's own folder comes first.
  std::call_once(once, [] { api = TryBindEngine(ENGINE_LIBRARY_NAME, nullptr); });
  if (!api) std::_Exit(-1);
  return *api;
}

}  // namespace shell
