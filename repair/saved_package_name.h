// The names the window gives the packages it saves into its data folder, so that closing can
// take back exactly those and nothing a user put there.
#pragma once

#include <string>

// True for "Repair_" + T + "." + E as the window makes it: T the time text (ASCII digits with
// "_" in place of every other character, at least one digit), E the extension piece of the
// chosen file (any text without a dot, empty included).
bool IsSavedPackageName(const std::u16string& name);
