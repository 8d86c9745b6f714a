// The lexical check of XML parts, run by the extraction as it writes each part (on its writing
// thread, while the next bytes decode), so that a verified part needs no second read for it.
#pragma once

#include "ziplib/crate_watcher.h"

namespace cratekit {

// Checks every part named like XML (".xml", ".rels") and answers its xml::LexicalFault.
const CrateWatcher* LexicalWatcher();

}  // namespace cratekit
