// The module-wide record of the last extraction: which entries were found under which names
// and paths (what packing packs), and what was met on the way (findings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ziplib/cratekit.h"
#include "ziplib/raw_source.h"

namespace cratekit {

// Paired by position: EntryPathList[n] is the output folder followed by EntryNameList[n].
// Filled by decompress (and crate_record_entry), read by icompress. Not locked: callers never
// run an extraction and a packing at the same time.
extern std::vector<std::u16string> EntryPathList;
extern std::vector<std::u16string> EntryNameList;
// In step with the pairs (RecordPair appends none): where a verified entry's data lies in its
// package, so that packing can copy it instead of compressing it again. Packing ignores the
// list when its length differs from the pairs'.
extern std::vector<std::optional<RawOrigin>> EntryOriginList;
// The output folder of the last extraction that found entries ("" before any).
extern std::u16string g_lastOutputFolder;

struct EntryFinding {
  std::u16string name;
  uint64_t headerOffset = 0;
  uint64_t declaredSize = 0;
  uint64_t decodedSize = 0;
  CrateFindingKind kind = CRATE_ENTRY_OK;
};

// Replaces the findings that crate_last_findings hands out.
void PublishFindings(std::vector<EntryFinding> findings);
// The published findings as C records (pointers stay valid until the next PublishFindings).
size_t PublishedFindings(const CrateFinding** findings);

// Names that could reach outside the output folder or name the folder itself: empty, or made
// only of "." and separators, absolute ("/" or "\" first), a drive letter ("C:"), or any ".."
// segment with "/" or "\" as separator.
bool IsUnsafeEntryName(std::string_view name);

// Appends the pair (name, folder + name).
void RecordPair(const std::u16string& folder, const std::u16string& name);
// Whether name is in EntryNameList (whole, case-sensitive).
bool IsRecorded(std::u16string_view name);
// Appends the package bookkeeping names that are not recorded yet.
void RecordMissingBookkeepingNames(const std::u16string& folder);

}  // namespace cratekit
