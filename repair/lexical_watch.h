// The lexical check of XML parts, run by the extraction as it writes each part (on its writing
// thread, while the next bytes decode), so that a verified part needs no second read for it.
#pragma once

#include <optional>

#include "repair/xml_lexical_check.h"
#include "ziplib/cratekit.h"

namespace salvage {

// A watcher for decompress_watched: checks every part named like XML (".xml", ".rels") and
// answers its LexicalFault.
const CrateWatcher* LexicalWatcher();

// The fault a finding's verdict names; none when the part was not watched.
std::optional<LexicalFault> WatchedFault(int32_t watched);

}  // namespace salvage
