// Part files handled without holding them whole: the head of a part, a root start tag's
// attribute changed in place, a part replaced by a finished file in one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "repair/salvage/salvage_xml.h"

namespace salvage {

// The first `limit` bytes of a file (all of it when shorter); none when it can't be read.
std::optional<std::string> ReadPartHead(const std::filesystem::path& path, size_t limit);

// Sets attribute `name` of the root element's start tag to `value`, copying the rest of the
// file as it is. False when the file has no root start tag near its start or can't be rewritten.
bool SetRootAttributeInFile(const std::filesystem::path& path, std::string_view name, std::string_view value);

// Makes the part what `cut` describes (its first bytes and the tail after them), through a
// replacement and one rename. False, and the part as it was, when that fails.
bool ApplyCut(const std::filesystem::path& part, const PendingCut& cut);

// The name a part's replacement is written under before it takes the part's place.
std::filesystem::path ReplacementPath(const std::filesystem::path& part);

// Puts `replacement` in the place of `part` (one rename); false, and the replacement gone, when
// that fails.
bool ReplacePart(const std::filesystem::path& part, const std::filesystem::path& replacement);

}  // namespace salvage
