// One step of UTF-8 decoding, shared by the text conversions here and by every reader of XML's
// bytes: what the character at a place is, or why there is none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace port {

enum class Utf8Status : uint8_t {
  Ok,          // `code` holds the character, `length` its bytes
  Invalid,     // no character: `length` bytes make the maximal invalid subpart, `fault` is where it breaks
  Incomplete,  // a valid beginning cut short by the end of the bytes at hand (`length` of them)
};

struct Utf8Step {
  Utf8Status status = Utf8Status::Ok;
  uint8_t length = 0;
  // Invalid only: `length` when a byte that continues no sequence follows the subpart; 0 when the
  // lead byte, or the value it begins (overlong, surrogate, past U+10FFFF), is at fault.
  uint8_t fault = 0;
  uint32_t code = 0;
};

// The bytes a character takes, from its first byte; 0 for a byte that starts none (a
// continuation byte, an overlong two-byte lead, a lead past U+10FFFF).
constexpr size_t Utf8SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// Decodes the character at `at` (`available` > 0 bytes to read). The second byte's range rules
// out overlong forms, surrogates and values past U+10FFFF, as Unicode's maximal subparts do.
constexpr Utf8Step DecodeUtf8(const unsigned char* at, size_t available) {
  const unsigned char lead = at[0];
  const size_t length = Utf8SequenceLength(lead);
  if (length == 1) return {Utf8Status::Ok, 1, 0, lead};
  if (length == 0) return {Utf8Status::Invalid, 1, 0, 0};
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) {
    if (k >= available) return {Utf8Status::Incomplete, static_cast<uint8_t>(k), 0, 0};
    const unsigned char next = at[k];
    if ((next & 0xC0) != 0x80) return {Utf8Status::Invalid, static_cast<uint8_t>(k), static_cast<uint8_t>(k), 0};
    if (k == 1 && (next < low || next > high)) return {Utf8Status::Invalid, 1, 0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  return {Utf8Status::Ok, static_cast<uint8_t>(length), 0, code};
}

}  // namespace port
