// One run of the command line: each input goes through the same repair commands as the window
// (RepairPackage, PackRepairedPackage), inside a private working folder of this run; the package is
// written once beside its destination and published there atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "repair/repair_package.h"
#include "repair/salvage/entry_state.h"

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
  uint64_t unitsKept = 0;        // rows, strings or elements of a part that was cut
  bool mayDiffer = false;        // kept whole although its CRC-32 did not match
  uint64_t gapsResumed = 0;      // gaps in its data that decoding went on after
  uint64_t unitsResumed = 0;     // of unitsKept, those recovered after a gap
  uint64_t mends = 0;            // a producer's lexical faults mended in place
  uint64_t firstMendOffset = 0;  // of the first of them, in the part as written
  std::string detail;
  std::vector<std::string> searchesCut;  // searches the package's budget cut short ("mend", ...)
  std::vector<GapRecovery> gaps;  // per gap lost to damage: what was lost, what came back after it
};

struct InputReport {
  std::string input;
  std::string output;  // where the repaired package went (or would have gone)
  bool repaired = false;
  // What was found: damage of any kind, a bookkeeping part to rebuild, a part to cut, mend or
  // drop, or content that did not survive (then `error` says what was lost). False for an
  // input that could not be looked at.
  bool damageFound = false;
  std::string error;   // why not, one line
  bool stopped = false;  // a stop request ended the work on this input; nothing was published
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
  // Set from outside to stop: looked at between the steps of each input and before publishing.
  const std::atomic<bool>* stop = nullptr;
  unsigned jobs = 1;  // inputs repaired at once, each in its own private folder
  // Bytes the working files of all inputs together may take (--disk-budget); none: DefaultDiskBudget.
  std::optional<uint64_t> diskBudget;
  // Where each input's repaired copy goes, by position (--recursive mirrors a tree); when empty,
  // -o or the default name beside the input or in --out-dir.
  std::vector<std::string> outputs;
  // By position, the folder below outDir ('/' between its names) that an output of a mirrored
  // tree goes into, "" for none: made and entered from outDir without following any link.
  std::vector<std::string> outputSubfolders;
  // Verifies only (check): the same extraction and repair in the private folder, the same
  // findings, and nothing written anywhere else; `outputs`, `output`, `outDir` and `force` unused.
  bool verifyOnly = false;
};

// Where the repaired copy of `input` goes without -o: beside the input (or in outDir), the
// input's stem + "_repaired" + its extension: book.xlsx -> book_repaired.xlsx.
std::string DefaultOutputPath(const std::string& input, const std::optional<std::string>& outDir);

// What the working files of one run may take on disk, all its inputs together, when the command
// line sets nothing: half the space free for the private folder, at most kMaxDiskBudget.
constexpr uint64_t kMaxDiskBudget = 16ull << 30;
uint64_t DefaultDiskBudget(const std::string& privateFolder);

// The run's disk budget, shared by the inputs repaired at once: what one takes, another cannot.
class DiskBudget {
 public:
  void Reset(uint64_t limit) {
    m_limit = limit;
    m_left = limit;
  }
  uint64_t Limit() const { return m_limit; }
  // False (and nothing taken) when fewer than `bytes` are left.
  bool Take(uint64_t bytes);
  void Give(uint64_t bytes) { m_left.fetch_add(bytes); }

 private:
  uint64_t m_limit = 0;
  std::atomic<uint64_t> m_left{0};
};

// Phases that a long repair reports to a progress display.
enum class Phase { Repairing, Writing, Done };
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

  // Repairs every input, up to `jobs` at once; one report each, in the inputs' order. The
  // listener may be called from several threads, never at the same time. After a stop request,
  // the inputs being worked on report `stopped` and inputs not begun get no report.
  std::vector<InputReport> Run(const PhaseListener& listener);

 private:
  InputReport RepairOne(size_t index, const std::string& input, const std::string& output, const PhaseListener& listener);
  InputReport VerifyOne(size_t index, const std::string& input, uint64_t inputSize, const PhaseListener& listener,
                        InputReport report);
  RepairRun RepairInPrivate(size_t index, const std::string& input, InputReport& report);
  std::string SubfolderOf(size_t index) const;
  bool EnterOutputSubfolder(const std::string& subfolder) const;
  bool StopRequested() const { return m_options.stop != nullptr && m_options.stop->load(); }
  std::string OutputOf(size_t index) const;

  JobOptions m_options;
  std::string m_privateFolder;  // ends with "/"
  std::mutex m_lock;            // guards m_written and calls of the listener
  std::vector<std::string> m_written;  // outputs of this run, never overwritten by a later input
  DiskBudget m_disk;
  // Per input, the earlier input that has the same output name, if any.
  std::vector<std::optional<size_t>> m_sameOutputAs;
};

}  // namespace cli
