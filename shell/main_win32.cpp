// Entry point of sheetmend on Windows.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <cstdio>

#include "app_services.h"
#include "command_line.h"
#include "engine_binding.h"
#include "handover.h"
#include "port/text.h"
#include "ui_archive.h"
#include "ui_start.h"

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
  std::error_code error;
  std::filesystem::path workingFolder = std::filesystem::current_path(error);
  const shell::StartOptions options = shell::ParseCommandLine(Arguments(), workingFolder);
  // A GUI program: these reach whoever redirected its output (a console shows nothing).
  if (options.help) {
    std::fputs(shell::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::string product = port::ToUtf8(GetAppIofo(u"\\StringFileInfo\\%04x%04x\\FileDescription"));
    std::printf("sheetmend (%s) %s\n", product.c_str(), port::ToUtf8(GetAppVersion()).c_str());
    return 0;
  }
  if (shell::HandFileToRunningInstance(options.file)) return 0;

  // The web view and the file choosers are single-threaded apartment COM.
  if (OleInitialize(nullptr) != S_OK) return 0;
  const EngineApi& api = shell::Engine();
  api.SetOption(nullptr, SET_SCRIPT_RUNTIME_FEATURES, 15);
  // --automation opens the runtime's debugging port for automated UI tests.
  if (options.automation) api.SetOption(nullptr, SET_AUTOMATION, 1);
  if (!options.file.empty()) api.SetOption(nullptr, SET_START_FILE, reinterpret_cast<uintptr_t>(options.file.c_str()));

  std::unique_ptr<shell::MainFrame> frame;
  const size_t archiveLength = size_t(sheetmend_ui_archive_end - sheetmend_ui_archive);
  int result = shell::StartUi(api, sheetmend_ui_archive, archiveLength, MessageLoop, &frame,
                              shell::ServingHandOver(api, shell::CommandSet::Program()));
  OleUninitialize();
  return result;
}
