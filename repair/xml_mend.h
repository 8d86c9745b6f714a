// Mending the lexical mistakes of a producer in place: a part whose bytes are exactly what its
// producer wrote, but which readers refuse for a character XML does not allow, a byte that is
// not UTF-8, or an '&' or '<' left unescaped, is mended where the fault is and keeps everything
// after it. Pure function on bytes; the lexical checker finds each fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace salvage {

struct XmlMend {
  bool mended = false;      // `xml` holds the mended part, which parses
  std::string xml;
  uint64_t count = 0;       // faults mended
  uint64_t firstOffset = 0; // of the first, in the part as written
  std::string detail;       // "2 faults mended in place (first: a character XML does not allow, at byte 5120)"
};

// Mends each lexical fault of `data` in turn: a control character XML forbids is dropped,
// U+FFFE and U+FFFF and every byte that is not UTF-8 become U+FFFD, an '&' that starts no
// reference becomes "&amp;", a '<' inside an attribute value "&lt;". Gives up (mended false)
// on any other fault, after `maxFaults` faults, or when the result does not parse.
XmlMend MendLexicalFaults(std::string_view data, uint64_t maxFaults = 64);

}  // namespace salvage
