// What extraction met for one entry, as the repair engine reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repair/salvage/xml_lexical_check.h"

// What extraction met for one entry. Mirrors the library's finding kinds.
enum class EntryState {
  Intact,        // decoded completely and its CRC-32 matched
  CrcMismatch,   // decoded completely, but the CRC-32 differs from the one recorded
  DecodeFailed,  // the compressed data broke part-way
  DataShort,     // the data ended before the declared size
  BadMethod,     // a compression method we cannot decode
  UnsafeName,    // a name that would leave the working folder: not extracted
  Folder,        // a folder entry
  NotWritten,    // could not be written in full (disk full, file-size limit, output cap, a link in the way)
  Duplicate,     // another entry of this name was verified first; this one was not written
  Corrected,     // one flipped bit of its data explained a CRC-32 mismatch and was turned back: whole again
                 // (the content's own check confirms it)
  ProbablyCorrected,  // as Corrected, but only the CRC-32 speaks for the bit: the content may differ
};

// The text of a state in reports ("crc_mismatch", "decode_failed", ...).
const char* EntryStateName(EntryState state);
// Whether the state means the entry's content is not what its producer wrote.
bool IsDamage(EntryState state);
// Whether the entry's data was damaged, mended or not: what reports count.
bool WasDamaged(EntryState state);

// A stretch of an extracted part that is not data: lost to damage (zero bytes on disk), or, with
// lengthKnown false, the place where an unknown number of bytes was lost (start == end). What
// follows a gap is data again: decoding went on after the damage. A gap that is not damaged
// holds bytes copied from what a damaged one lost: known in count, not in value.
struct ByteGap {
  uint64_t start = 0;
  uint64_t end = 0;
  bool lengthKnown = true;
  bool damaged = true;
  bool operator==(const ByteGap&) const = default;
};

// A part's gaps, read where they stand: damage decoded past can leave hundreds of thousands of
// them, and the extraction's record of a package holds them already for the whole repair. A
// list made here (a test's, a fuzzer's) holds its own. Copies share what they read.
class GapList {
 public:
  GapList() = default;
  // Holds `gaps`.
  GapList(std::vector<ByteGap> gaps)  // NOLINT: a list of gaps is a GapList
      : m_owned(std::make_shared<const std::vector<ByteGap>>(std::move(gaps))),
        m_records(m_owned->data()),
        m_count(m_owned->size()),
        m_at(&AtOwned) {}
  // Reads `count` records of the extraction's gap type in place; they must outlive every copy.
  template <class Record>
  static GapList View(const Record* records, size_t count) {
    GapList list;
    list.m_records = count ? records : nullptr;
    list.m_count = records ? count : 0;
    list.m_at = [](const void* base, size_t i) {
      const Record& r = static_cast<const Record*>(base)[i];
      return ByteGap{r.start, r.end, r.lengthKnown != 0, r.damaged != 0};
    };
    return list;
  }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  ByteGap operator[](size_t i) const { return m_at(m_records, i); }
  ByteGap front() const { return (*this)[0]; }
  ByteGap back() const { return (*this)[m_count - 1]; }

 private:
  static ByteGap AtOwned(const void* base, size_t i) { return static_cast<const ByteGap*>(base)[i]; }
  std::shared_ptr<const std::vector<ByteGap>> m_owned;
  const void* m_records = nullptr;
  size_t m_count = 0;
  ByteGap (*m_at)(const void*, size_t) = &AtOwned;
};

// What came back after one gap lost to damage, up to the next such gap or the part's end.
struct GapRecovery {
  uint64_t at = 0;                     // where the gap begins in the part as extracted
  std::optional<uint64_t> lostBytes;   // its length, when known
  uint64_t units = 0;                  // rows, items, paragraphs or shapes put back after it
  uint64_t bytes = 0;                  // their bytes
  bool operator==(const GapRecovery&) const = default;
};

struct EntryOutcome {
  std::string name;  // entry name as recorded, UTF-8
  EntryState state = EntryState::Intact;
  uint64_t headerOffset = 0;
  uint64_t declaredSize = 0;
  uint64_t decodedSize = 0;
  GapList gaps;  // in order; empty when the data decoded without a break
  // The lexical check of an XML part's bytes as the extraction wrote them, when they verified;
  // none when it did not run then (the part's file is checked instead).
  std::optional<salvage::LexicalFault> lexical;
  int32_t searchesCut = 0;  // the library's CrateSearch bits: searches in its data cut short
  uint64_t searchWork = 0;  // what its searches cost of the package's budget
};

// The searches a repair makes, as reports name them ("flipped bit", "resume", "mend").
constexpr const char* kFlippedBitSearch = "flipped bit";
constexpr const char* kResumeSearch = "resume";
constexpr const char* kMendSearch = "mend";
// How the user is told that one of them was cut short: "the search for one changed bit".
std::string CutSearchText(const std::string& search);

