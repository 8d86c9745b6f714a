// The program's start on either system, once the entry point has its arguments.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/engine_api.h"

namespace shell {

// Answers --help and --version, hands the file to a window that runs already, and otherwise binds
// the engine and runs the main window with a repair session of its own until the program ends.
// `enterWindowSystem` runs just before the engine is bound (false: the start ends, code 0);
// `messageLoop` runs the window's messages. The program's exit code.
int RunProgram(const std::vector<std::string>& arguments, const std::function<bool()>& enterWindowSystem,
               const std::function<int(const EngineApi&)>& messageLoop);

}  // namespace shell
