// The UI start routine.
#include "ui_start.h"

namespace shell {

EngineArchive* g_archive = nullptr;

int StartUi(const EngineApi& api, const uint8_t* archiveBlock, size_t archiveLength,
            const std::function<int()>& messageLoop, std::unique_ptr<MainFrame>* frame, CommandSet commands) {
  if (g_archive) api.CloseArchive(g_archive);
  // A failed open leaves no archive: every document request then finds nothing.
  g_archive = api.OpenArchive(archiveBlock, archiveLength);

  auto mainFrame = std::make_unique<MainFrame>(api, g_archive, ResourceTable{}, std::move(commands));
  EngineWindow* window = mainFrame->window();
  *frame = std::move(mainFrame);
  if (!window) return kNoWindowExitCode;  // nothing could ever end the loop
  api.LoadFile(window, kMainDocument);
  api.ShowWindow(window);
  return messageLoop();
}

}  // namespace shell
