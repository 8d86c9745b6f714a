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

// Makes `path` a private folder of ours: created when missing (Linux: mode 0700; Windows: an
// access list for the user alone); on Linux a folder of ours that is open to others is closed.
// False when it is not, or cannot be made, private (a link, another's folder, a file).
bool PreparePrivateFolder(std::u16string_view path);

// A new private folder with a unique name beginning with `prefix` in the system's temporary
// folder (Linux: $TMPDIR when absolute, else /tmp; Windows: GetTempPathW's). Its path ends with
// a separator; "" when it cannot be made, with errno saying why and `base` naming where.
std::u16string CreateUniqueTempFolder(std::u16string_view prefix, std::u16string& base);

}  // namespace port
