// Run folder locks on a file held open without sharing: it closes with the process that holds it.
#include "port/run_lock.h"

#include "port/win32/windows_api.h"

namespace port {
namespace {

std::wstring LockPath(std::u16string_view folder) {
  std::wstring path = win32::Wide(folder);
  if (path.empty() || !win32::IsSeparator(path.back())) path.push_back(L'\\');
  return path + L"run.lock";
}

HANDLE g_heldLock = INVALID_HANDLE_VALUE;  // the lock of this process's own run folder, open on purpose

}  // namespace

bool LockRunFolder(std::u16string_view folder) {
  const HANDLE file = CreateFileW(LockPath(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (g_heldLock != INVALID_HANDLE_VALUE) CloseHandle(g_heldLock);
  g_heldLock = file;
  return true;
}

void ReleaseRunFolder() {
  if (g_heldLock == INVALID_HANDLE_VALUE) return;
  CloseHandle(g_heldLock);
  g_heldLock = INVALID_HANDLE_VALUE;
}

RunLock ProbeRunFolder(std::u16string_view folder) {
  const HANDLE file = CreateFileW(LockPath(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? RunLock::Missing : RunLock::Held;
  }
  CloseHandle(file);
  return RunLock::Free;
}

}  // namespace port
