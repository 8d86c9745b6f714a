// Entry point of sheetmend.
#include <cstring>
#include <memory>

#include "engine_binding.h"
#include "ui_archive.h"
#include "ui_start.h"

int main(int argc, char** argv) {
  const EngineApi& api = shell::Engine();
  api.SetOption(nullptr, SET_SCRIPT_RUNTIME_FEATURES, 15);
  // The one option: let WebKitWebDriver drive the program in automated UI tests.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) api.SetOption(nullptr, SET_AUTOMATION, 1);

  std::unique_ptr<shell::MainFrame> frame;
  const size_t archiveLength = size_t(sheetmend_ui_archive_end - sheetmend_ui_archive);
  return shell::StartUi(api, sheetmend_ui_archive, archiveLength, [&api] { return api.RunMainLoop(); }, &frame);
}
