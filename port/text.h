// Conversions between native (UTF-16) text and narrow (UTF-8) text.
// Every narrow code page of the original platform (ANSI, OEM, thread) means UTF-8 here.
#pragma once

#include <string>
#include <string_view>

namespace port {

// Invalid input never throws: a lone surrogate or a malformed byte sequence
// becomes U+FFFD, so a damaged entry name still yields a usable path.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// A narrow path for interfaces that only take bytes (libzip, fopen, tinyxml2).
inline std::string NarrowPath(std::u16string_view path) { return ToUtf8(path); }

}  // namespace port
