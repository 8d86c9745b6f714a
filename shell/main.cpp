// Entry point of sheetmend.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "engine_binding.h"
#include "ui_archive.h"
#include "ui_start.h"

int main(int argc, char** argv) {
  const EngineApi& api = shell::Engine();
  api.SetOption(nullptr, SET_SCRIPT_RUNTIME_FEATURES, 15);

  std::error_code error;
  std::filesystem::path workingFolder = std::filesystem::current_path(error);
  const shell::StartOptions options = shell::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), workingFolder);
  // --automation lets WebKitWebDriver drive the program in automated UI tests.
  if (options.automation) api.SetOption(nullptr, SET_AUTOMATION, 1);
  if (!options.file.empty()) api.SetOption(nullptr, SET_START_FILE, reinterpret_cast<uintptr_t>(options.file.c_str()));

  std::unique_ptr<shell::MainFrame> frame;
  const size_t archiveLength = size_t(sheetmend_ui_archive_end - sheetmend_ui_archive);
  return shell::StartUi(api, sheetmend_ui_archive, archiveLength, [&api] { return api.RunMainLoop(); }, &frame);
}
