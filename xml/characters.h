// XML's characters as every reader of bytes sees them: the characters XML 1.0 allows, and
// which of them may start or continue a name. UTF-8 is decoded by port/utf8.h; white space and
// the parts of a qualified name are in names.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/utf8.h"

namespace xml {

using port::DecodeUtf8;
using port::Utf8SequenceLength;
using port::Utf8Status;
using port::Utf8Step;

// A character XML 1.0 allows: tab, line feed, carriage return, and everything from the space on
// except surrogates, U+FFFE and U+FFFF.
constexpr bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// XML 1.0 (fifth edition), production NameStartChar: by code point, not by byte. U+00B7, the
// combining marks U+0300 to U+036F and U+203F..U+2040 continue a name but do not start one.
constexpr bool IsNameStart(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Production NameChar.
constexpr bool IsNameChar(uint32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// The end of the name that starts at `at` in data[0, limit): the first byte that is not part of
// it; `at` itself when no name starts there. Characters are decoded only outside ASCII, which
// names nearly always are.
constexpr size_t NameEnd(const char* data, size_t at, size_t limit) {
  for (size_t i = at; i < limit;) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if (!(i == at ? IsNameStart(c) : IsNameChar(c))) return i;
      ++i;
      continue;
    }
    const Utf8Step step = DecodeUtf8(reinterpret_cast<const unsigned char*>(data) + i, limit - i);
    if (step.status != Utf8Status::Ok || !(i == at ? IsNameStart(step.code) : IsNameChar(step.code))) return i;
    i += step.length;
  }
  return limit;
}

}  // namespace xml
