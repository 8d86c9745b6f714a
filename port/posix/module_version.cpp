// Linux program files carry no version resource.
#include "port/module_version.h"

namespace port {

const VersionResource* ProgramFileVersionResource() { return nullptr; }

}  // namespace port
