// The program's version table, compiled in; read it through port/version.h.
#pragma once

#include "port/version.h"

const port::VersionResource& ProgramVersionResource();
