// One run of the command line: each input goes through the same repair commands as the window
// (WordRecovery, SaveFilePath, CopyRepairFile), inside a private working folder of this run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct DamagedEntry {
  std::string name;
  std::string kind;  // "crc_mismatch", "decode_failed", "data_short", "bad_method", "not_written"
  uint64_t declaredSize = 0;
  uint64_t decodedSize = 0;
};

struct SalvagedPart {
  std::string part;
  std::string action;
  uint64_t bytesKept = 0;
  uint64_t bytesDropped = 0;
  std::string detail;
};

struct InputReport {
  std::string input;
  std::string output;  // where the repaired package went (or would have gone)
  bool repaired = false;
  std::string error;   // why not, one line
  uint64_t entriesFound = 0;
  std::vector<DamagedEntry> damaged;
  std::vector<std::string> bookkeepingRewritten;
  std::vector<SalvagedPart> salvage;
  std::vector<std::string> summary;  // what was damaged and what came back, in the user's words
};

struct JobOptions {
  std::vector<std::string> inputs;
  std::optional<std::string> output;  // -o: only with one input
  std::optional<std::string> outDir;  // --out-dir
  bool force = false;
};

// Where the repaired copy of `input` goes without -o: beside the input (or in outDir), the
// input's stem + "_repaired" + its extension: book.xlsx -> book_repaired.xlsx.
std::string DefaultOutputPath(const std::string& input, const std::optional<std::string>& outDir);

// Removes a folder and everything in it, links not followed.
void RemoveTree(const std::string& folder);

// Phases that a long repair reports to a progress display.
enum class Phase { Repairing, Packing, Copying, Done };
using PhaseListener = std::function<void(const std::string& input, Phase phase, uint64_t inputSize)>;

class RepairJob {
 public:
  explicit RepairJob(JobOptions options);
  ~RepairJob();  // removes the private working folder
  RepairJob(const RepairJob&) = delete;
  RepairJob& operator=(const RepairJob&) = delete;

  // False (with `error`) when no private working folder could be made.
  bool Prepare(std::string& error);

  // The private working folder, "" before Prepare.
  const std::string& PrivateFolder() const { return m_privateFolder; }

  // Repairs every input in order; one report each.
  std::vector<InputReport> Run(const PhaseListener& listener);

 private:
  InputReport RepairOne(const std::string& input, const std::string& output, const PhaseListener& listener);

  JobOptions m_options;
  std::string m_privateFolder;  // ends with "/"
  std::vector<std::string> m_written;  // outputs of this run, never overwritten by a later input
};

}  // namespace cli
