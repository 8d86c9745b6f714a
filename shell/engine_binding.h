// Binding of the UI engine library, once per process.
#pragma once

#include <string>

#include "engine/engine_api.h"

namespace shell {

// The engine's table, binding the library next to the program on the first call. When the library
// or its export is missing the process ends at once with exit code -1 and nothing is shown.
const EngineApi& Engine();

// Null and a reason instead of ending the process: for callers that choose what happens then.
const EngineApi* TryBindEngine(const std::string& libraryPath, std::string* why);

}  // namespace shell
