// Salvage of damaged parts after the bookkeeping parts were repaired: keeps the well-formed
// start of broken XML parts and rebuilds lost relationship and workbook parts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "limits/search_budget.h"
#include "repair/salvage/entry_state.h"

class COfficeFile;

struct PartSalvage {
  std::u16string part;    // relative path in the package, "/" separators
  std::string action;     // "kept", "truncated", "rebuilt", "dropped"
  uint64_t bytesKept = 0;
  uint64_t bytesDropped = 0;
  uint64_t unitsKept = 0; // of a cut part: rows (worksheets), strings (shared strings), elements
  bool mayDiffer = false; // kept whole, but its CRC-32 did not match: content may differ
  std::string detail;     // a short human-readable account (rows kept, items dropped, ...)
  uint64_t gapsResumed = 0;   // gaps in its data that decoding went on after
  uint64_t unitsResumed = 0;  // rows, items, paragraphs or shapes recovered after them (within unitsKept)
  std::vector<GapRecovery> gaps;  // per gap: what was lost and what came back after it
  uint64_t valuesDropped = 0;    // of a worksheet: cell values whose shared string was lost
  uint64_t formatsDropped = 0;   // of a worksheet: references to cell formats that were lost
  uint64_t mends = 0;            // a producer's lexical faults mended in place
  uint64_t firstMendOffset = 0;  // of the first of them, in the part as written
  // Searches on it that the package's budget cut short (kFlippedBitSearch, ...): the part is as
  // if they had found nothing.
  std::vector<std::string> searchesCut;
};

struct SalvageReport {
  std::vector<PartSalvage> parts;
  std::vector<std::string> lostSheets;       // names the workbook listed whose sheets did not come back
  std::vector<std::string> recoveredSheets;  // sheets that came back under a name of their part's, theirs being lost
  bool sheetsTiedByOrder = false;            // names tied to parts by order alone: they may differ
};

// The entries salvage reads, by name: the entry the working folder holds (of a name met more
// than once, the last one added). Views of entries that outlive it: a package may hold a
// hundred thousand, and salvage looks up only the parts it works on.
class EntriesByName {
 public:
  using Item = std::pair<std::string_view, const EntryOutcome*>;
  using const_iterator = std::vector<Item>::const_iterator;

  EntriesByName() = default;
  // `entries` in file order.
  explicit EntriesByName(const std::vector<const EntryOutcome*>& entries) {
    m_items.reserve(entries.size());
    for (const EntryOutcome* entry : entries) m_items.emplace_back(entry->name, entry);
    // Stable, so that of equal names the last one is kept.
    std::stable_sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < m_items.size(); ++i)
      if (i + 1 == m_items.size() || m_items[i + 1].first != m_items[i].first) m_items[kept++] = m_items[i];
    m_items.resize(kept);
  }
  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }
  const_iterator find(std::string_view name) const {
    const auto at = std::lower_bound(m_items.begin(), m_items.end(), name, [](const Item& item, std::string_view n) { return item.first < n; });
    return at != m_items.end() && at->first == name ? at : m_items.end();
  }

 private:
  std::vector<Item> m_items;  // by name
};

// What salvage is told of the extraction and the bookkeeping repair.
struct SalvageInput {
  EntriesByName entries;                          // by entry name: the entry the working folder holds
  std::vector<std::string> bookkeepingRewritten;  // written anew by the repair, no longer the entries
  // Looked at between parts and between pieces of a part; once set, salvage ends early and
  // its report is not to be used.
  const std::atomic<bool>* stop = nullptr;
  // What the package's searches may still cost: mends draw on it.
  limits::SearchBudget budget = limits::SearchBudget::Unlimited();
};

// Runs on the working folder of `file` after its Repair. Never throws for damaged content.
SalvageReport SalvagePackage(COfficeFile& file, const SalvageInput& input);
