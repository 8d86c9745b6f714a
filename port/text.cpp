// UTF-8 / UTF-16 conversion with replacement of invalid sequences.
#include "text.h"

namespace port {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        char32_t low = text[++i];
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

namespace {

// Decodes UTF-8; `invalid(out, bytes, count)` appends what stands for a maximal invalid subpart.
template <typename Invalid>
std::u16string DecodeUtf8(std::string_view text, Invalid invalid) {
  std::u16string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2; cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3; cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4; cp = lead & 0x07;
    }
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    else if (lead == 0xED) high = 0x9F;
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;
    size_t taken = 1;
    bool valid = length != 0;
    while (valid && taken < length) {
      const unsigned char next = i + taken < n ? bytes[i + taken] : 0;
      const bool inRange = taken == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
      if (i + taken >= n || !inRange) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (bytes[i + taken] & 0x3F);
      ++taken;
    }
    if (valid) {
      AppendUtf16(out, cp);
      i += length;
    } else {
      // Skip the lead byte plus the continuation bytes that belonged to it.
      invalid(out, bytes + i, taken);
      i += taken;
    }
  }
  return out;
}

constexpr char16_t kEscapeBase = 0xDC00;  // byte b travels as kEscapeBase + b (b >= 0x80)

}  // namespace

std::u16string ToUtf16(std::string_view text) {
  // Each maximal invalid subpart becomes exactly one replacement (Unicode's recommended practice).
  return DecodeUtf8(text, [](std::u16string& out, const unsigned char*, size_t) { out.push_back(static_cast<char16_t>(kReplacement)); });
}

std::u16string WidePath(std::string_view path) {
  return DecodeUtf8(path, [](std::u16string& out, const unsigned char* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k) out.push_back(static_cast<char16_t>(kEscapeBase + bytes[k]));
  });
}

std::string NarrowPath(std::u16string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t from = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i];
    const bool escaped = unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF &&
                         !(i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF);
    if (!escaped) continue;
    out += ToUtf8(path.substr(from, i - from));
    out.push_back(static_cast<char>(unit - kEscapeBase));
    from = i + 1;
  }
  out += ToUtf8(path.substr(from));
  return out;
}

}  // namespace port
