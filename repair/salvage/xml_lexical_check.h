// Salvage speaks of lexical faults in its own namespace; the checker is the one the extraction runs.
#pragma once

#include <cstdint>
#include <optional>

#include "xml/xml_lexical_check.h"

namespace salvage {

using xml::CheckXmlFileLexically;
using xml::CheckXmlLexically;
using xml::LexicalFault;
using xml::LexicalFinding;
using xml::XmlLexicalChecker;

// The fault the extraction's verdict on a part names; none when it did not check the part.
inline std::optional<LexicalFault> WatchedFault(int32_t watched) {
  if (watched < 0 || watched > static_cast<int32_t>(LexicalFault::Unreadable)) return std::nullopt;
  return static_cast<LexicalFault>(watched);
}

}  // namespace salvage
