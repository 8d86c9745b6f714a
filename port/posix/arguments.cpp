// Linux arguments are bytes, UTF-8 by convention; they pass as they are.
#include "port/arguments.h"

namespace port {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace port
