// Entry point of sheetmend.
#include <string>
#include <vector>

#include "program.h"

// Drops the program name and runs the shared start with the engine's own main loop.
int main(int argc, char** argv) {
  return shell::RunProgram(std::vector<std::string>(argv + 1, argv + argc), [] { return true; },
                           [](const EngineApi& api) { return api.RunMainLoop(); });
}
