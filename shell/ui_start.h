// Start of the user interface: archive, main window, main document, message loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/engine_api.h"
#include "main_frame.h"

namespace shell {

inline constexpr char16_t kMainDocument[] = u"this://app/quillmoor/res_excel/index.html";

// Exit code when the engine can make no main window (no display, for instance).
inline constexpr int kNoWindowExitCode = 2;

// Process-wide archive handle; null when none is open.
extern EngineArchive* g_archive;

// Opens the archive block (closing an open one first), creates the main window, loads the main
// document, shows the window and returns what the message loop returns. The frame is handed out in
// `frame` (it lives as long as the process). Without a window it returns kNoWindowExitCode.
int StartUi(const EngineApi& api, const uint8_t* archiveBlock, size_t archiveLength,
            const std::function<int()>& messageLoop, std::unique_ptr<MainFrame>* frame,
            CommandSet commands);

}  // namespace shell
