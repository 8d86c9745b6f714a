// The system's side of the directory search (port/find_file.cpp holds the search): reading a
// folder's names once.
#pragma once

#include <string>
#include <vector>

namespace port::find {

// Every name in `folder` (a path prefix ending in a separator; "" for the current folder) that
// `wildcard` ("*" and "?") matches, "." and ".." included. False when the folder cannot be read
// or (Windows) nothing matches.
bool ReadNames(const std::u16string& folder, const std::u16string& wildcard, std::vector<std::u16string>& names);

}  // namespace port::find
