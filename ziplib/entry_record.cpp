// The record of one extraction: entries, names kept once, findings.
#include "ziplib/entry_record.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace cratekit {
namespace {

// Names are short; a block holds a few hundred, and a longer name gets a block of its own.
constexpr size_t kNameBlock = 8192;

size_t HashOf(std::u16string_view name) { return std::hash<std::u16string_view>{}(name); }

}  // namespace

// Each block is a heap array owned by its unique_ptr, so when m_blocks grows only the pointers
// move and names handed out earlier stay valid. A name that doesn't fit starts a new block and the
// old one's tail stays unused; a name of 9000 units gets a block of 9001.
const char16_t* NameStore::Keep(std::u16string_view name) {
  const size_t needed = name.size() + 1;
  if (m_blocks.empty() || m_size - m_used < needed) {
    m_size = std::max(kNameBlock, needed);
    m_blocks.push_back(std::make_unique<char16_t[]>(m_size));
    m_used = 0;
  }
  char16_t* kept = m_blocks.back().get() + m_used;
  std::copy(name.begin(), name.end(), kept);
  kept[name.size()] = u'\0';
  m_used += needed;
  return kept;
}

EntryRecord::EntryRecord(std::u16string folder, std::string packagePath)
    : m_folder(std::move(folder)), m_packagePath(std::move(packagePath)) {}

std::u16string EntryRecord::PathOf(size_t position) const {
  std::u16string path = m_folder;
  path += m_entries[position].Name();
  return path;
}

// Linear probing from the hash's slot, ending at the first free one. This relies on a power-of-two
// table size for the mask and on Add keeping free slots.
std::optional<size_t> EntryRecord::Find(std::u16string_view name) const {
  if (m_slots.empty()) return std::nullopt;
  const size_t mask = m_slots.size() - 1;
  for (size_t slot = HashOf(name) & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = m_slots[slot];
    if (held == 0) return std::nullopt;
    if (m_entries[held - 1].Name() == name) return held - 1;
  }
}

// Sizes run 64, 128, 256 and so on. A new size means a new mask, so every entry is placed again;
// names are already distinct and need no comparison.
void EntryRecord::Grow() {
  std::vector<uint32_t> slots(std::max<size_t>(64, m_slots.size() * 2), 0);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    size_t slot = HashOf(m_entries[i].Name()) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(i + 1);
  }
  m_slots = std::move(slots);
}

size_t EntryRecord::Add(std::u16string_view name, bool isFolder) {
  // A name met before keeps its position and its folder flag, whatever isFolder says now.
  if (const std::optional<size_t> at = Find(name)) return *at;
  // At most half full, so that a probe ends soon.
  if ((m_entries.size() + 1) * 2 > m_slots.size()) Grow();
  // With 64 slots, the 33rd name gives 66 > 64 and doubles the table. Grow has to run before the
  // append below, because it places everything in m_entries and would give this entry a second
  // slot.
  const size_t position = m_entries.size();
  RecordedEntry entry;
  entry.name = m_names.Keep(name);
  entry.length = static_cast<uint32_t>(name.size());
  entry.folder = isFolder;
  m_entries.push_back(entry);
  const size_t mask = m_slots.size() - 1;
  size_t slot = HashOf(name) & mask;
  while (m_slots[slot] != 0) slot = (slot + 1) & mask;
  m_slots[slot] = static_cast<uint32_t>(position + 1);
  return position;
}

void EntryRecord::AddMissingBookkeepingNames() {
  // Packing packs only recorded entries, and the repair step writes both parts afterwards.
  Add(u"_rels/.rels", false);
  Add(u"[Content_Types].xml", false);
}

void EntryRecord::Trim() {
  m_entries.shrink_to_fit();
  m_findings.shrink_to_fit();
  m_gapLists.shrink_to_fit();
}

void EntryRecord::DropFindings() {
  // Swapping with an empty vector frees the storage, which clear() would keep. The findings go
  // together with the gap lists they point into.
  std::vector<CrateFinding>().swap(m_findings);
  std::vector<std::vector<CrateGap>>().swap(m_gapLists);
}

void EntryRecord::AddFinding(EntryFinding&& finding) {
  const std::optional<size_t> recorded = Find(finding.name);
  const char16_t* name = recorded ? m_entries[*recorded].name : m_names.Keep(finding.name);
  const CrateGap* gaps = nullptr;
  if (!finding.gaps.empty()) {
    m_gapLists.push_back(std::move(finding.gaps));
    // Taken after the move, from the list's final owner.
    gaps = m_gapLists.back().data();
  }
  m_findings.push_back(CrateFinding{name, finding.headerOffset, finding.declaredSize, finding.decodedSize, finding.kind, gaps,
                                    gaps ? m_gapLists.back().size() : 0, finding.watched, finding.searchesCut, finding.searchWork,
                                    finding.vouchedBytes, finding.placedByXml ? 1 : 0});
}

// Splits at both separators: "a/../b" is refused at its second segment, "./" yields only "." and
// an empty segment and so names nothing, while "a..b" passes as an ordinary segment.
bool IsUnsafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return true;
  bool namesSomething = false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return true;
    if (!segment.empty() && segment != ".") namesSomething = true;
    start = end + 1;
  }
  return !namesSomething;
}

}  // namespace cratekit
