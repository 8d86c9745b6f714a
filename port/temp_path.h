// The user's private temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace port {

// The private temporary folder, ending with a separator, or "" when none can be had. In order:
// the override; on Linux $XDG_RUNTIME_DIR when it is a real folder of ours with mode 0700, else
// ($TMPDIR or /tmp) + "/sheetmend-<uid>/", created with mode 0700; on Windows GetTempPathW's
// folder + "sheetmend-<user SID>\", created with an access list that admits its owner alone.
// The folder is used only when it is a real folder (not a link or other reparse point) owned by
// us and closed to everyone else.
std::u16string GetTempPath();

// Makes every later GetTempPath answer `path` (a separator is added when missing); the empty text
// removes the override. For a caller that gives each run a private folder of its own.
void SetTempPathOverride(std::u16string_view path);

// True when `path` names a real folder (not a link) owned by the effective user and closed to
// everyone else: on Linux owner uid and no group or other bits, on Windows owner SID and an
// access list whose every allowing entry is for that SID or for LocalSystem.
bool IsPrivateFolder(std::u16string_view path);

}  // namespace port
