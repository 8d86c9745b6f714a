// Terminal-safe text.
#include "terminal_text.h"

#include <cstdio>

#include "port/text.h"

namespace cli {

namespace {

// How port::WidePath carries a byte that is not part of valid UTF-8: as this lone surrogate + the byte.
constexpr char16_t kByteEscape = 0xDC00;

bool Steers(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Printable ASCII, the common case, goes through as it is; the rest is decoded once, with
  // invalid bytes kept apart as port::WidePath keeps them.
  const std::u16string wide = port::WidePath(text);
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      out += port::ToUtf8(std::u16string_view(wide).substr(i, 2));  // beyond U+FFFF: nothing that steers
      ++i;
    } else if (unit >= kByteEscape + 0x80 && unit <= kByteEscape + 0xFF) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned>(unit - kByteEscape));
    } else if (unit < 0x20 || unit == 0x7F) {
      AppendEscape(out, "\\x%02x", unit);
    } else if (Steers(unit)) {
      AppendEscape(out, "\\u%04x", unit);
    } else if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      out += port::ToUtf8(std::u16string_view(wide).substr(i, 1));
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) { return port::ToUtf8(port::WidePath(text)) == text; }

}  // namespace cli
