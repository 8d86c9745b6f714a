// Parts that a reader needs whole or not at all: a theme cut before its colours, fonts and
// formats are all there cannot be closed into a valid one, and a presentation's masters cannot
// do without theirs. Such a part is replaced by a plain one of the same kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace salvage {

// Whether `part` is a theme ("xl/theme/theme1.xml", "ppt/theme/theme2.xml", ...).
bool IsThemePart(std::string_view part);

// Whether the start of a theme that was kept (the bytes before a cut, as they were) holds its
// theme elements whole: only then does closing it give a valid theme.
bool ThemeElementsWhole(std::string_view keptStart);

// The plain stand-in for a part of `part`'s kind, none for parts that have none.
std::optional<std::string> StandInPart(std::string_view part);

}  // namespace salvage
