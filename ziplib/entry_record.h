// The record one extraction leaves: the entries it found under their names, in order (what
// packing packs), where verified entries' data lies in the package, and what it met on the way
// (the findings). A value: the library keeps one per calling thread for its exported functions
// and hands it to extraction and packing as a parameter; nothing else keeps entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ziplib/cratekit.h"
#include "ziplib/raw_source.h"

namespace cratekit {

// Names kept once each, zero-terminated, where they never move: a package may hold a hundred
// thousand entries, and the findings handed out point at the same names as the record.
class NameStore {
 public:
  // A lasting zero-terminated copy of name.
  const char16_t* Keep(std::u16string_view name);

 private:
  std::vector<std::unique_ptr<char16_t[]>> m_blocks;
  size_t m_used = 0;  // in the last block
  size_t m_size = 0;  // of the last block
};

// One entry of the record; its file is the record's folder followed by its name.
struct RecordedEntry {
  const char16_t* name = nullptr;  // in the record's NameStore
  uint32_t length = 0;             // of name, in code units
  // A folder entry of the package: only those pack as folders (a recorded file that is gone
  // when packing is left out).
  bool folder = false;
  // Where a verified entry's data lies in the record's package (decoded completely, CRC-32
  // matched), so that packing can copy it instead of compressing it again.
  std::optional<RawOrigin> origin;

  std::u16string_view Name() const { return {name, length}; }
};

// What one entry showed while it was extracted; the record keeps it as a CrateFinding.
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
  uint64_t vouchedBytes = 0;  // CrateFinding.vouchedBytes
  bool placedByXml = false;   // CrateFinding.placedByXml
};

class EntryRecord {
 public:
  EntryRecord() = default;
  // The record of an extraction into `folder` (ends with a separator) of the package at
  // `packagePath` (as the file system names it), which verified entries' origins lie in.
  EntryRecord(std::u16string folder, std::string packagePath);

  // "" before an extraction opened its package.
  const std::u16string& Folder() const { return m_folder; }
  const std::string& PackagePath() const { return m_packagePath; }

  const std::vector<RecordedEntry>& Entries() const { return m_entries; }
  RecordedEntry& At(size_t position) { return m_entries[position]; }
  // The file of the entry at `position`: the folder followed by its name.
  std::u16string PathOf(size_t position) const;

  // Appends name, once: the position of its entry, new or not.
  size_t Add(std::u16string_view name, bool isFolder);
  // The position of name's entry (whole, case-sensitive), if recorded.
  std::optional<size_t> Find(std::u16string_view name) const;
  bool Has(std::u16string_view name) const { return Find(name).has_value(); }
  // Appends the package bookkeeping names that are not recorded yet: the repair writes both.
  void AddMissingBookkeepingNames();

  // Gives back what the lists hold beyond their entries: the record of a finished extraction
  // lasts for the whole repair.
  void Trim();

  // Appends what one entry showed; the finding's name is kept with the entries' names.
  void AddFinding(EntryFinding&& finding);
  std::vector<CrateFinding>& Findings() { return m_findings; }
  // Gives back the findings and their gap lists (the names stay: the entries share them).
  void DropFindings();
  const std::vector<CrateFinding>& Findings() const { return m_findings; }

 private:
  void Grow();

  std::u16string m_folder;
  std::string m_packagePath;
  NameStore m_names;
  std::vector<RecordedEntry> m_entries;
  // Open addressing by the name's hash: position + 1, 0 for a free slot. Every entry asks
  // whether its name was met before.
  std::vector<uint32_t> m_slots;
  std::vector<CrateFinding> m_findings;
  // Only for findings that have gaps; a list's storage stays where it is when this one grows.
  std::vector<std::vector<CrateGap>> m_gapLists;
};

// Names that could reach outside the output folder or name the folder itself: empty, or made
// only of "." and separators, absolute ("/" or "\" first), a drive letter ("C:"), or any ".."
// segment with "/" or "\" as separator.
bool IsUnsafeEntryName(std::string_view name);

}  // namespace cratekit
