// Libraries over LoadLibraryW; the program's file from GetModuleFileNameW.
#include "port/library.h"

#include "port/path_separators.h"
#include "port/text.h"
#include "port/win32/windows_api.h"

namespace port {

// Loads libraries at run time, looks up their symbols and finds the running program's folder. The
// pointer OpenLibrary returns is the HMODULE itself, null on failure, and LibrarySymbol and
// CloseLibrary cast it back.
void* OpenLibrary(const std::string& path, std::string* why) {
  HMODULE library = LoadLibraryW(win32::Wide(WidePath(path)).c_str());
  if (!library && why) *why = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return ".\\";
    // A name that does not fit is cut and n equals the buffer size, so 260 characters grow to 520
    // and the call repeats.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::string narrow = NarrowPath(win32::Narrow16(path));
  const std::string_view folder = FolderOf(narrow);
  return folder.empty() ? ".\\" : std::string(folder);
}

}  // namespace port
