// Everything one repair did, as a value: what extraction met per entry, which bookkeeping parts
// were written anew, what salvage did per part, and whether the document's content survived.
// The window's summary and the command line's reports are read from it, never from state that
// a step left behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "repair/entry_state.h"
#include "repair/office_file.h"
#include "repair/salvage.h"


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

struct RepairOptions {
  // The private temp folder to make the working folder in; empty: the program's temp path.
  // Repairs that run at the same time each need their own.
  std::u16string tempPath;
  // Checked between steps, and by the extraction and salvage between entries, parts and their
  // pieces; when set, the repair ends as Stopped.
  const std::atomic<bool>* stop = nullptr;
  // Asked before the extraction puts more bytes on disk; false refuses them and the repair
  // fails (an entry not written in full). None: only the extraction's own bound.
  std::function<bool(uint64_t bytes)> takeDisk;
};

// The package object of a repair (its working folder is what gets packed) and its outcome.
struct RepairRun {
  std::unique_ptr<COfficeFile> file;  // none unless the outcome is Repaired
  RepairOutcome outcome;
};

// Extracts the package at `path` into a private working folder, repairs its bookkeeping parts,
// salvages damaged parts and says what happened. Never throws.
RepairRun RepairPackage(const std::u16string& path, const RepairOptions& options = {});

// Packs the repaired working folder of `file` into `target` (UTF-8 path). False when nothing
// could be written, or when `stop` (may be null) was set before the package was complete.
bool PackRepairedPackage(COfficeFile& file, const std::string& target, const std::atomic<bool>* stop = nullptr);
