// XML's characters as every reader of bytes sees them: one step of UTF-8 decoding, the
// characters XML 1.0 allows, and which of them may start or continue a name. White space and
// the parts of a qualified name are in names.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xml {

enum class Utf8Status : uint8_t {
  Ok,          // `code` holds the character, `length` its bytes
  Invalid,     // no UTF-8: the fault lies `length` bytes after the start (a bad continuation byte), else at the start
  Incomplete,  // a valid beginning cut short by the end of the bytes at hand
};

struct Utf8Step {
  Utf8Status status = Utf8Status::Ok;
  uint8_t length = 0;
  uint32_t code = 0;
};

// The bytes a character takes, from its first byte; 0 for a byte that starts none (a
// continuation byte, an overlong two-byte lead, a lead past U+10FFFF).
constexpr size_t Utf8SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// Decodes the character at `at` (`available` > 0 bytes to read). Overlong forms, surrogates and
// code points past U+10FFFF are Invalid at the start.
constexpr Utf8Step DecodeUtf8(const unsigned char* at, size_t available) {
  const size_t length = Utf8SequenceLength(at[0]);
  if (length == 1) return {Utf8Status::Ok, 1, at[0]};
  if (length == 0) return {Utf8Status::Invalid, 0, 0};
  uint32_t code = at[0] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) {
    if (k >= available) return {Utf8Status::Incomplete, static_cast<uint8_t>(k), 0};
    if ((at[k] & 0xC0) != 0x80) return {Utf8Status::Invalid, static_cast<uint8_t>(k), 0};
    code = (code << 6) | (at[k] & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF))
    return {Utf8Status::Invalid, 0, 0};
  return {Utf8Status::Ok, static_cast<uint8_t>(length), code};
}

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
