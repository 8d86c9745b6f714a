// Mending the lexical mistakes of a producer in place: a part whose bytes are exactly what its
// producer wrote, but which readers refuse for a character XML does not allow, a byte that is
// not UTF-8, or an '&' or '<' left unescaped, is mended where the fault is and keeps everything
// after it. The lexical checker finds each fault; the part streams through once, in pieces,
// whatever its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "limits/search_budget.h"
#include "repair/salvage/xml_lexical_check.h"

namespace salvage {

struct XmlMend {
  bool mended = false;      // `xml` (or the file written) holds the mended part, which parses
  std::string xml;
  uint64_t count = 0;       // faults mended
  uint64_t firstOffset = 0; // of the first, in the part as written
  std::string detail;       // "2 faults mended in place (first: a character XML does not allow, at byte 5120)"
  bool cutShort = false;    // not tried: the repair's budget for searches and mends was spent
};

// Mends a part fed piece by piece and hands on the mended text as it settles. A fault lies at
// most a reference's length before the place the checker notices it, so only the text after the
// last two settle points is held; a fault is mended there, and the checker, as it stood at the
// settle point before it, reads the mended text again from there. Memory stays a few hundred
// KiB, and each fault costs at most that much reading again.
class LexicalMender {
 public:
  // Takes the mended text in order; false when it could not be written.
  using Sink = std::function<bool(std::string_view)>;
  LexicalMender(Sink sink, uint64_t maxFaults);

  // False once the part cannot be mended (a fault of another kind, too many faults, the sink
  // failed): what the sink got is then no part.
  bool Feed(std::string_view piece);
  // Ends the part and hands on the rest. True when the text handed on has no lexical fault left;
  // whether it parses is the caller's to check.
  bool Finish();

  uint64_t Count() const { return m_count; }
  uint64_t FirstOffset() const { return m_firstOffset; }
  xml::LexicalFault FirstFault() const { return m_firstFault; }
  // Bytes the checker read, again-read ones included: the work done.
  uint64_t Scanned() const { return m_scanned; }

 private:
  bool Settle(bool finished);
  bool MendFault(const xml::LexicalFinding& finding);

  Sink m_sink;
  const uint64_t m_maxFaults;
  std::string m_pending;  // mended text from m_olderAt on, not handed on yet
  uint64_t m_olderAt = 0, m_newerAt = 0;  // settle points, in the mended text
  xml::XmlLexicalChecker m_older, m_newer, m_live;  // as they stood there, and at the end
  uint64_t m_count = 0;
  uint64_t m_firstOffset = 0;
  xml::LexicalFault m_firstFault = xml::LexicalFault::None;
  uint64_t m_scanned = 0;
  bool m_failed = false;
};

// Budget units per byte a mend reads: one pass at memory speed.
constexpr uint64_t kMendUnitsPerByte = 1;

// Mends each lexical fault of `data` in turn: a control character XML forbids is dropped,
// U+FFFE and U+FFFF and every byte that is not UTF-8 become U+FFFD, an '&' that starts no
// reference becomes "&amp;", a '<' inside an attribute value "&lt;". Gives up (mended false)
// on any other fault, after `maxFaults` faults, or when the result does not parse.
XmlMend MendLexicalFaults(std::string_view data, uint64_t maxFaults = 64);

// The same for the part in the file at `path`, read in pieces, written mended to `outPath`
// (nothing of it is left there unless mended). Drawn from `budget`: a part larger than what is
// left is not tried (cutShort).
XmlMend MendLexicalFaultsInFile(const std::filesystem::path& path, const std::filesystem::path& outPath, limits::SearchBudget& budget,
                                uint64_t maxFaults = 64);

}  // namespace salvage
