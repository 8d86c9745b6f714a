// The program's start, shared by the entry points of both systems.
#include "program.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app_services.h"
#include "command_line.h"
#include "engine_binding.h"
#include "handover.h"
#include "port/text.h"
#include "repair/commands.h"
#include "ui_archive.h"
#include "ui_start.h"

namespace shell {

int RunProgram(const std::vector<std::string>& arguments, const std::function<bool()>& enterWindowSystem,
               const std::function<int(const EngineApi&)>& messageLoop) {
  std::error_code error;
  std::filesystem::path workingFolder = std::filesystem::current_path(error);
  const StartOptions options = ParseCommandLine(arguments, workingFolder);
  // On Windows a GUI program: these reach whoever redirected its output (a console shows nothing).
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::string product = port::ToUtf8(GetAppIofo(u"\\StringFileInfo\\%04x%04x\\FileDescription"));
    std::printf("sheetmend (%s) %s\n", product.c_str(), port::ToUtf8(GetAppVersion()).c_str());
    return 0;
  }
  // A window runs already: it takes the file, and this start has nothing left to do. Without a
  // file, or when no window answers, the window opens and says that the program runs already.
  if (HandFileToRunningInstance(options.file)) return 0;

  if (!enterWindowSystem()) return 0;
  const EngineApi& api = Engine();
  api.SetOption(nullptr, SET_SCRIPT_RUNTIME_FEATURES, 15);
  // --automation lets a WebDriver (WebKitWebDriver, or the runtime's debugging port on Windows)
  // drive the program in automated UI tests.
  if (options.automation) api.SetOption(nullptr, SET_AUTOMATION, 1);
  if (!options.file.empty()) api.SetOption(nullptr, SET_START_FILE, reinterpret_cast<uintptr_t>(options.file.c_str()));

  RepairSession session;
  std::unique_ptr<MainFrame> frame;
  const size_t archiveLength = size_t(sheetmend_ui_archive_end - sheetmend_ui_archive);
  return StartUi(api, sheetmend_ui_archive, archiveLength, [&api, &messageLoop] { return messageLoop(api); }, &frame,
                 ServingHandOver(api, CommandSet::Program(session)));
}

}  // namespace shell
