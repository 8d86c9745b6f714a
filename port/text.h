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

// Paths are the operating system's bytes, and a legal file name need not be UTF-8 ("caf\xe9").
// Between the two forms, each byte that is not part of valid UTF-8 travels as the lone
// surrogate U+DC80 + (byte - 0x80), so a name comes back to the file system unchanged; only
// text shown to the user is converted with ToUtf8/ToUtf16.
std::u16string WidePath(std::string_view path);
// The bytes of a wide path (what interfaces that take bytes need: open, libzip, fopen, tinyxml2).
std::string NarrowPath(std::u16string_view path);

}  // namespace port
