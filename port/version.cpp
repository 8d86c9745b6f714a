// Look-ups in a compiled-in version table.
#include "port/version.h"

namespace port {

namespace {

// Finds version strings by query path in tables that the caller supplies. QueryVersionPattern ties
// the steps together: for each listed translation, FormatVersionQuery writes the two numbers into
// the pattern, and QueryVersionText parses the resulting path and searches the string tables. A
// failure in either step moves on to the next translation, so the first hit wins. Nothing is kept
// between calls, and the texts returned are copies.
constexpr std::u16string_view kStringFileInfo = u"\\StringFileInfo\\";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Exactly eight digits fill the 32 bits, so the value cannot overflow. "080404b0" gives
// 0x080404B0: language 0x0804 above, code page 0x04B0 below.
std::optional<uint32_t> ParseBlockName(std::u16string_view name) {
  if (name.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char16_t c : name) {
    int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// Leading zeros are kept (0x4B0 gives "04b0"), since ParseBlockName accepts nothing shorter than
// eight digits for the pair.
void AppendHex4(std::u16string& out, uint16_t value, bool upper) {
  const char16_t* digits = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
}

}  // namespace

std::vector<VersionTranslation> QueryVersionTranslations(const VersionResource& resource) {
  if (resource.translations == nullptr) return {};
  return {resource.translations, resource.translations + resource.translationCount};
}

std::optional<std::u16string> QueryVersionText(const VersionResource& resource, std::u16string_view query) {
  if (query.substr(0, kStringFileInfo.size()) != kStringFileInfo) return std::nullopt;
  query.remove_prefix(kStringFileInfo.size());
  // Only the first backslash after the prefix separates; a later one would count as part of the
  // key.
  size_t slash = query.find(u'\\');
  if (slash == std::u16string_view::npos) return std::nullopt;
  std::optional<uint32_t> block = ParseBlockName(query.substr(0, slash));
  std::u16string_view key = query.substr(slash + 1);
  if (!block || key.empty()) return std::nullopt;
  for (size_t t = 0; t < resource.tableCount; ++t) {
    const VersionStringTable& table = resource.tables[t];
    if ((static_cast<uint32_t>(table.language) << 16 | table.codePage) != *block) continue;
    for (size_t s = 0; s < table.stringCount; ++s) {
      // A matching table without the key does not end the search, as a later table may carry the
      // same numbers. A key with a null value counts as found and gives "".
      if (table.strings[s].key != nullptr && key == table.strings[s].key)
        return std::u16string(table.strings[s].value != nullptr ? table.strings[s].value : u"");
    }
  }
  return std::nullopt;
}

std::optional<std::u16string> FormatVersionQuery(std::u16string_view pattern, uint16_t language, uint16_t codePage,
                                                 size_t maxLength) {
  static constexpr std::u16string_view kHex4 = u"%04x";
  static constexpr std::u16string_view kHex4Upper = u"%04X";
  const uint16_t values[2] = {language, codePage};
  size_t used = 0;
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'%') {
      out.push_back(pattern[i]);
    } else if (pattern.substr(i, 2) == u"%%") {
      out.push_back(u'%');
      ++i;
    } else if ((pattern.substr(i, kHex4.size()) == kHex4 || pattern.substr(i, kHex4.size()) == kHex4Upper) && used < 2) {
      AppendHex4(out, values[used++], pattern[i + 3] == u'X');
      // Skips three of the conversion's four characters; the loop's own step takes the last.
      i += kHex4.size() - 1;
    } else {
      // A lone percent sign at the end of the pattern also lands here.
      return std::nullopt;
    }
    if (out.size() > maxLength) return std::nullopt;
  }
  return out;
}

std::u16string QueryVersionPattern(const VersionResource& resource, std::u16string_view pattern) {
  for (const VersionTranslation& translation : QueryVersionTranslations(resource)) {
    std::optional<std::u16string> query = FormatVersionQuery(pattern, translation.language, translation.codePage);
    if (!query) continue;
    if (std::optional<std::u16string> text = QueryVersionText(resource, *query)) return *text;
  }
  return u"";
}

}  // namespace port
