// UTF-8 / UTF-16 conversion with replacement of invalid sequences.
#include "text.h"
#include "utf8.h"

namespace port {
namespace {

// Converts text between UTF-16 and UTF-8, with one pair of functions that replaces bad input and
// one pair for paths that keeps it. ToUtf16 and WidePath share the Decode loop and differ only in
// the callback that stands in for malformed bytes. NarrowPath undoes WidePath: it cuts the path at
// the escaped bytes and hands the stretches between them to ToUtf8. Both path functions must use
// the same kEscapeBase, or a name would not return to its bytes.
constexpr char32_t kReplacement = 0xFFFD;

// Does not check `cp`: ToUtf8 replaces lone surrogates before they get here. U+20AC takes the
// three-byte branch and gives E2 82 AC.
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
    // Twenty bits are left, ten for each surrogate: U+1F600 becomes 0xF600, then D83D DE00.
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
      // The bounds test must come first. A high surrogate without its partner consumes only
      // itself, so the next unit is still examined in its own right.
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
std::u16string Decode(std::string_view text, Invalid invalid) {
  std::u16string out;
  // Enough for any input: no byte yields more than one UTF-16 unit, escaped bytes included.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    // A sequence cut by the end of the text is a maximal invalid subpart like any other.
    const Utf8Step step = DecodeUtf8(bytes + i, n - i);
    if (step.status == Utf8Status::Ok) AppendUtf16(out, step.code);
    else invalid(out, bytes + i, step.length);
    // The length is at least 1 for every status, so the loop always advances.
    i += step.length;
  }
  return out;
}

constexpr char16_t kEscapeBase = 0xDC00;  // byte b travels as kEscapeBase + b (b >= 0x80)

}  // namespace

std::u16string ToUtf16(std::string_view text) {
  // Each maximal invalid subpart becomes exactly one replacement (Unicode's recommended practice).
  return Decode(text, [](std::u16string& out, const unsigned char*, size_t) { out.push_back(static_cast<char16_t>(kReplacement)); });
}

std::u16string WidePath(std::string_view path) {
  return Decode(path, [](std::u16string& out, const unsigned char* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k) out.push_back(static_cast<char16_t>(kEscapeBase + bytes[k]));
  });
}

std::string NarrowPath(std::u16string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t from = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i];
    // A low surrogate after a high one belongs to a real character and is no escape: U+10080 is
    // D800 DC80 and must stay whole.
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
