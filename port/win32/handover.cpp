// The window, the only user of a hand-over, is not built for Windows: no channel there.
#include "port/handover.h"

namespace port {

int ListenForHandOver(std::u16string_view) { return -1; }
bool AcceptHandOver(int, const std::function<void(const std::string&)>&) { return false; }
bool SendHandOver(std::u16string_view, const std::string&, int) { return false; }
std::string HandOverPath(std::u16string_view) { return {}; }

}  // namespace port
