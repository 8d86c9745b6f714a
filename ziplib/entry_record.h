// The module-wide record of the last extraction: which entries were found under which names
// and paths (what packing packs), and what was met on the way (findings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ziplib/cratekit.h"
#include "ziplib/raw_source.h"

namespace cratekit {

// Paired by position: EntryPathList[n] is the output folder followed by EntryNameList[n], and
// EntryFolderList[n] says whether the entry was a folder entry of the package (only those pack
// as folders; a recorded file that is gone when packing is left out).
// Filled by decompress (and crate_record_entry), read by icompress. Each calling thread has its
// own record, so repairs on different threads never see each other's entries.
extern thread_local std::vector<std::u16string> EntryPathList;
extern thread_local std::vector<std::u16string> EntryNameList;
extern thread_local std::vector<bool> EntryFolderList;
// In step with the pairs: where a verified entry's data lies in its package (decoded completely,
// CRC-32 matched), so that packing can copy it instead of compressing it again. Packing ignores
// the list when its length differs from the pairs'.
extern thread_local std::vector<std::optional<RawOrigin>> EntryOriginList;
// The output folder of the last extraction that found entries ("" before any).
extern thread_local std::u16string g_lastOutputFolder;

// The record one extraction builds on its worker before it is handed to the calling thread.
struct EntryRecord {
  std::vector<std::u16string> paths;
  std::vector<std::u16string> names;
  std::vector<bool> folders;
  std::vector<std::optional<RawOrigin>> origins;
  // Appends the pair (name, folder + name).
  void Add(const std::u16string& folder, const std::u16string& name, bool isFolder);
  bool Has(const std::u16string& name) const { return Find(name).has_value(); }
  // The position of name's pair, if recorded.
  std::optional<size_t> Find(const std::u16string& name) const;
  // The positions of the pairs by their name's hash: a package may hold a hundred thousand
  // entries, and every entry asks whether its name was met before. Names are recorded once each.
  std::unordered_multimap<size_t, size_t> index;
  // Appends the package bookkeeping names that are not recorded yet.
  void AddMissingBookkeepingNames(const std::u16string& folder);
};
// Makes `record` the calling thread's record.
void PublishRecord(EntryRecord record);

struct EntryFinding {
  std::u16string name;
  uint64_t headerOffset = 0;
  uint64_t declaredSize = 0;
  uint64_t decodedSize = 0;
  CrateFindingKind kind = CRATE_ENTRY_OK;
  uint32_t crc = 0;  // CRC-32 of what was written
  std::vector<CrateGap> gaps;  // stretches of the written file that are not data, in order
  int32_t watched = CRATE_NOT_WATCHED;  // the watcher's verdict on a verified entry's file
  int32_t searchesCut = 0;  // CrateSearch bits
  uint64_t searchWork = 0;  // budget units its searches spent
};

// Replaces the findings that crate_last_findings hands out.
void PublishFindings(std::vector<EntryFinding> findings);
// The published findings as C records (pointers stay valid until the next PublishFindings).
size_t PublishedFindings(const CrateFinding** findings);

// Names that could reach outside the output folder or name the folder itself: empty, or made
// only of "." and separators, absolute ("/" or "\" first), a drive letter ("C:"), or any ".."
// segment with "/" or "\" as separator.
bool IsUnsafeEntryName(std::string_view name);

// Appends the pair (name, folder + name) to the calling thread's record, as a file.
void RecordPair(const std::u16string& folder, const std::u16string& name);
// Whether name is in EntryNameList (whole, case-sensitive).
bool IsRecorded(std::u16string_view name);

}  // namespace cratekit
