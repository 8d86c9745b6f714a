// Removing a folder with everything in it.
#pragma once

#include <string_view>

namespace port {

// Removes `folder` and everything below it, depth first and as far as it can. Links (reparse
// points) inside are removed themselves, never followed; read-only entries are removed too.
void RemoveTree(std::u16string_view folder);

}  // namespace port
