// Everything one repair did, as a value: what extraction met per entry, which bookkeeping parts
// were written anew, what salvage did per part, and whether the document's content survived.
// The window's summary and the command line's reports are read from it, never from state that
// a step left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair/salvage/entry_state.h"
#include "repair/salvage/salvage.h"


enum class RepairResult {
  Repaired,            // a package that opens can be written
  NotAPackage,         // no package object: refused extension, no private folder, unreadable input
  NothingRecoverable,  // the document's content did not survive (see `lost`)
  Failed,              // an unexpected failure (out of memory, a file error of our own)
  Stopped,             // the caller asked to stop
};

struct RepairOutcome {
  RepairResult result = RepairResult::Failed;
  std::vector<EntryOutcome> entries;              // file order
  std::vector<std::string> bookkeepingRewritten;  // "_rels/.rels", "[Content_Types].xml"
  std::vector<PartSalvage> salvage;               // per part, what salvage did
  std::vector<std::string> lostSheets;            // sheets the workbook listed that did not come back
  std::vector<std::string> recoveredSheets;       // sheets back under their part's name, their own being lost
  bool sheetsTiedByOrder = false;                 // sheet names tied to parts by order alone
  std::string lost;                               // with NothingRecoverable: what was lost, one line
  // With NotAPackage or NothingRecoverable: why the input is no package to repair, in the
  // user's words ("a legacy Excel workbook (.xls format), not an .xlsx package"); "" when its
  // bytes say nothing certain.
  std::string refusal;
  // The file is of another format altogether (legacy, encrypted, OpenDocument, PDF): it was not
  // taken apart, and is neither a damaged package nor an intact one.
  bool otherFormat = false;
  // What the user is told: "All parts were intact", or one line per damaged part in the
  // user's words (sheet names as the workbook calls them, rows kept).
  std::vector<std::string> summary;

  size_t EntriesDamaged() const;
};
