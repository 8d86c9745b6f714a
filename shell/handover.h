// A second start given a file hands the file to the window that runs instead of opening a window
// of its own that could only say "already running".
#pragma once

#include <string>

#include "engine/engine_api.h"
#include "native_functions.h"

namespace shell {

// How long a second start waits for the running window to take its file. The window answers
// between two native calls, so a repair under way delays the answer by as long as that call runs.
inline constexpr int kHandOverWaitMs = 20000;

// True when a running instance took `file`; the caller then ends without a window.
bool HandFileToRunningInstance(const std::string& file);

// The probe of `commands`, extended: once it has taken the single-instance lock, this process
// listens for files of later starts and offers each to its main document.
CommandSet ServingHandOver(const EngineApi& api, CommandSet commands);

}  // namespace shell
