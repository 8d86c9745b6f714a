// The program's version table; read it through port/version.h.
#pragma once

#include "port/version.h"

// The table of the program file's version resource where it has one (Windows), else the
// built-in table.
const port::VersionResource& ProgramVersionResource();

// The table compiled into the program, the same texts as the Windows resource (version.rc).
const port::VersionResource& BuiltInVersionResource();
