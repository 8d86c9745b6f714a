// The version table of the running program as its own file carries it.
#pragma once

#include "port/version.h"

namespace port {

// The table in the version resource of the program's file, read once and kept until the process
// ends; nullptr where the file has none. Windows programs carry one (VERSIONINFO); Linux
// programs do not, and a compiled-in table stands in for it there.
const VersionResource* ProgramFileVersionResource();

}  // namespace port
