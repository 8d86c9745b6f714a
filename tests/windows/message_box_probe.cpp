// Starts a program, reads the text of the first message box it shows, answers it with OK, and
// reports the text and the program's exit code:
//   message_box_probe.exe <program> [arguments...]
//   -> "message: <text>" (or "message: none"), then "exit: <code>", then "probe: done"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  DWORD process;
  HWND found;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  wchar_t className[64] = {};
  GetClassNameW(hwnd, className, 64);
  if (owner == search->process && std::wstring(className) == L"#32770" && IsWindowVisible(hwnd)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND hwnd, LPARAM data) {
  wchar_t className[64] = {};
  GetClassNameW(hwnd, className, 64);
  if (_wcsicmp(className, L"Static") != 0) return TRUE;
  wchar_t text[2048] = {};
  GetWindowTextW(hwnd, text, 2048);
  auto* all = reinterpret_cast<std::wstring*>(data);
  if (text[0]) *all += text;
  return TRUE;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: message_box_probe <program> [arguments...]\n");
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  for (int i = 2; i < argc; ++i) command += L" \"" + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("probe: cannot start (error %lu)\n", GetLastError());
    return 1;
  }
  std::wstring text;
  bool answered = false;
  // Until the program either shows its box or ends; the test's own bound stops a hang.
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    if (answered) continue;
    Search search{process.dwProcessId, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (!search.found) continue;
    EnumChildWindows(search.found, CollectText, reinterpret_cast<LPARAM>(&text));
    wchar_t title[256] = {};
    GetWindowTextW(search.found, title, 256);
    std::printf("title: %s\n", Utf8(title).c_str());
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    answered = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  std::printf("message: %s\n", answered ? Utf8(text).c_str() : "none");
  std::printf("exit: %ld\n", long(code));
  std::printf("probe: done\n");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
