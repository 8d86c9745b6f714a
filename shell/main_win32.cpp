// Entry point of sheetmend on Windows.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "program.h"

// The module instance handle, for anything that reads the program's own resources.
HINSTANCE g_instance = nullptr;

namespace {

std::string Utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string text(size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; argv && i < count; ++i) arguments.push_back(Utf8(argv[i]));
  if (argv) LocalFree(argv);
  return arguments;
}

int MessageLoop() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return int(message.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  g_instance = instance;
  // The web view and the file choosers are single-threaded apartment COM.
  bool comReady = false;
  const int result = shell::RunProgram(
      Arguments(), [&comReady] { return comReady = OleInitialize(nullptr) == S_OK; },
      [](const EngineApi&) { return MessageLoop(); });
  if (comReady) OleUninitialize();
  return result;
}
