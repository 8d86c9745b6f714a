// Names for files and folders that exist only for a moment: written under such a name, then
// renamed into place or removed.
#pragma once

#include <string>
#include <string_view>

namespace port {

// How many random letters follow the prefix.
inline constexpr size_t kTemporaryLetters = 6;

// `prefix` and kTemporaryLetters letters and digits, drawn anew at each call (each thread draws
// from its own generator). Lower case only: Windows compares names without case, so more letters
// would not make more names. The caller creates the entry exclusively and draws again when the
// name is taken.
std::string TemporaryName(std::string_view prefix);

// The prefix of the program's temporary files beside a destination.
inline constexpr std::string_view kTemporaryPrefix = ".sheetmend-";

}  // namespace port
