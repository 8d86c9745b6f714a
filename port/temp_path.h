// The user's private temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace port {

// The private temporary folder, ending with "/", or "" when none can be had. In order: the
// override, $XDG_RUNTIME_DIR when it is a real folder of ours with mode 0700, else
// ($TMPDIR or /tmp) + "/sheetmend-<uid>/", created with mode 0700 and used only when it is a real
// folder (not a link) owned by us and closed to everyone else.
std::u16string GetTempPath();

// Makes every later GetTempPath answer `path` (a "/" is added when missing); the empty text
// removes the override. For a caller that gives each run a private folder of its own.
void SetTempPathOverride(std::u16string_view path);

// True when `path` names a real folder (not a link) owned by the effective user and closed to
// group and others.
bool IsPrivateFolder(std::u16string_view path);

}  // namespace port
