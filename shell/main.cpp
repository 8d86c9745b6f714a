// Entry point of sheetmend.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app_services.h"
#include "command_line.h"
#include "engine_binding.h"
#include "handover.h"
#include "port/text.h"
#include "ui_archive.h"
#include "ui_start.h"

int main(int argc, char** argv) {
  std::error_code error;
  std::filesystem::path workingFolder = std::filesystem::current_path(error);
  const shell::StartOptions options = shell::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), workingFolder);
  if (options.help) {
    std::fputs(shell::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::string product = port::ToUtf8(GetAppIofo(u"\\StringFileInfo\\%04x%04x\\FileDescription"));
    std::printf("sheetmend (%s) %s\n", product.c_str(), port::ToUtf8(GetAppVersion()).c_str());
    return 0;
  }
  // A window runs already: it takes the file, and this start has nothing left to do. Without a
  // file, or when no window answers, the window opens and says that the program runs already.
  if (shell::HandFileToRunningInstance(options.file)) return 0;

  const EngineApi& api = shell::Engine();
  api.SetOption(nullptr, SET_SCRIPT_RUNTIME_FEATURES, 15);
  // --automation lets WebKitWebDriver drive the program in automated UI tests.
  if (options.automation) api.SetOption(nullptr, SET_AUTOMATION, 1);
  if (!options.file.empty()) api.SetOption(nullptr, SET_START_FILE, reinterpret_cast<uintptr_t>(options.file.c_str()));

  std::unique_ptr<shell::MainFrame> frame;
  const size_t archiveLength = size_t(sheetmend_ui_archive_end - sheetmend_ui_archive);
  return shell::StartUi(api, sheetmend_ui_archive, archiveLength, [&api] { return api.RunMainLoop(); }, &frame,
                        shell::ServingHandOver(api, shell::CommandSet::Program()));
}
