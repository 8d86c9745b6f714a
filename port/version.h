// Version texts of the program, read back the way the documents ask for them: by a query
// path such as "\StringFileInfo\080404b0\FileVersion" into a compiled-in version table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace port {

struct VersionString {
  const char16_t* key;
  const char16_t* value;
};

// One string table, named by its language and code page.
struct VersionStringTable {
  uint16_t language;
  uint16_t codePage;
  const VersionString* strings;
  size_t stringCount;
};

struct VersionTranslation {
  uint16_t language;
  uint16_t codePage;
};

// The whole table, as a program resource holds it.
struct VersionResource {
  const VersionStringTable* tables;
  size_t tableCount;
  const VersionTranslation* translations;  // the "\VarFileInfo\Translation" list
  size_t translationCount;
};

// The "\VarFileInfo\Translation" list, in the order stored.
std::vector<VersionTranslation> QueryVersionTranslations(const VersionResource& resource);

// The text at "\StringFileInfo\<llllcccc>\<Key>"; nullopt when no such table or key exists.
// The block name's hexadecimal digits match in either case; the key matches exactly.
std::optional<std::u16string> QueryVersionText(const VersionResource& resource, std::u16string_view query);

// Fills a query pattern's conversions: each "%04x" takes the next of `language` and
// `codePage` as four lower-case hexadecimal digits ("%04X": upper-case), "%%" is a percent sign. Any other
// conversion, a third "%04x", or a result longer than `maxLength` characters fails, so a
// pattern from a script can never read beyond the two numbers it is given.
std::optional<std::u16string> FormatVersionQuery(std::u16string_view pattern, uint16_t language, uint16_t codePage,
                                                 size_t maxLength = 259);

// The first translation's text for the pattern, "" when none has one.
std::u16string QueryVersionPattern(const VersionResource& resource, std::u16string_view pattern);

}  // namespace port
