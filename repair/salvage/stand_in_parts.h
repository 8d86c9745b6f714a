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

// Where the theme elements of a kept theme start (the bytes before a cut, as they were) end,
// none when they are not whole: only a start cut there closes into a valid theme (what follows
// them, object defaults and extra colour schemes, may all be left out).
std::optional<size_t> ThemeElementsEnd(std::string_view keptStart);

// The plain stand-in for a part of `part`'s kind, none for parts that have none.
std::optional<std::string> StandInPart(std::string_view part);

}  // namespace salvage
