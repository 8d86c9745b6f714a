// Text from outside (paths, names from inside a package) made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` with every character that could steer a terminal or hide what is shown written out in
// visible form: C0 controls and DEL as \xNN (a newline too: one report line stays one line), C1
// controls U+0080..U+009F and the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and line and paragraph separators as \uNNNN, and each byte that is not part of
// valid UTF-8 as \xNN (a terminal in an 8-bit mode takes 0x9B for CSI). Everything else, other
// scripts included, is left as it is.
std::string TerminalText(std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool IsUtf8(std::string_view text);

}  // namespace cli
