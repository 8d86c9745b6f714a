// One repair from start to end: the input's extraction into a private working folder, the
// bookkeeping repair, salvage, and packing the result. The outcome is a value (repair_outcome.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "repair/package/office_file.h"
#include "repair/repair_outcome.h"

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
