// Report texts of the command line.
#include "report.h"

#include <nlohmann/json.hpp>

#include "terminal_text.h"

namespace cli {

namespace {

// A path that is not UTF-8 (a Linux file name is any bytes) cannot be carried as JSON text: the
// text field holds it with U+FFFD in place of each bad byte, and this one the bytes themselves.
void AddPath(nlohmann::json& object, const char* key, const std::string& path) {
  // Stored with its bad bytes as they are; the replacement happens only when JsonReport dumps the
  // whole document, so a dump with a strict error handler would throw here.
  object[key] = path;
  if (IsUtf8(path)) return;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, because a plain char may be negative and the shift would then index before kHex. The
  // byte 0xE9 gives index 14, then 9: "e9".
  for (unsigned char byte : path) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  // Present only for a path that is not UTF-8, as "input_bytes" beside "input".
  object[std::string(key) + "_bytes"] = hex;
}

// What was found in one input, the same for repair and check.
void AddFindings(nlohmann::json& entry, const InputReport& r) {
  // Made an array explicitly: a default json value is null, and an input without damage must still
  // give [].
  nlohmann::json damaged = nlohmann::json::array();
  for (const DamagedEntry& d : r.damaged)
    damaged.push_back({{"name", d.name}, {"kind", d.kind}, {"declared_size", d.declaredSize}, {"decoded_size", d.decodedSize}});
  nlohmann::json salvage = nlohmann::json::array();
  for (const SalvagedPart& s : r.salvage) {
    nlohmann::json part = {{"part", s.part},           {"action", s.action},
                           {"bytes_kept", s.bytesKept}, {"bytes_dropped", s.bytesDropped},
                           {"units_kept", s.unitsKept}, {"may_differ", s.mayDiffer},
                           {"gaps_resumed", s.gapsResumed}, {"units_resumed", s.unitsResumed},
                           {"mends", s.mends}};
    // An offset means something only when there was a mend to place.
    part["first_mend_offset"] = s.mends ? nlohmann::json(s.firstMendOffset) : nlohmann::json(nullptr);
    part["detail"] = s.detail;
    part["searches_cut_short"] = s.searchesCut;
    nlohmann::json gaps = nlohmann::json::array();
    // `lost_bytes` is null when the gap holds no value for it, which keeps that case apart from a
    // loss of 0 bytes.
    for (const GapRecovery& g : s.gaps)
      gaps.push_back({{"at", g.at},
                      {"lost_bytes", g.lostBytes ? nlohmann::json(*g.lostBytes) : nlohmann::json(nullptr)},
                      {"units_after", g.units},
                      {"bytes_after", g.bytes}});
    part["gaps"] = std::move(gaps);
    salvage.push_back(std::move(part));
  }
  entry["damage_found"] = r.damageFound;
  entry["entries_found"] = r.entriesFound;
  // Counted from the report, not from the local array, which the next line moves away.
  entry["entries_damaged"] = r.damaged.size();
  entry["damaged_entries"] = std::move(damaged);
  entry["bookkeeping_rewritten"] = r.bookkeepingRewritten;
  entry["salvage"] = std::move(salvage);
  entry["summary"] = r.summary;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Intact: return "intact";
    case Verdict::Damaged: return "damaged";
    case Verdict::Failed: return "failed";
  }
  return "failed";
}

// The indented lines, in the window's words, under an input whose damage is told.
std::string DamageLines(const InputReport& r) {
  // Each line brings its own leading newline, so the result is appended straight to a heading and
  // is empty when there is no summary.
  std::string lines;
  for (const std::string& told : r.summary) lines += "\n  " + TerminalText(told);
  return lines;
}

std::string Counts(const InputReport& r) {
  return std::to_string(r.entriesFound) + " entries, " + std::to_string(r.damaged.size()) + " damaged";
}

// One entry gives "no damage found (1 entry)", none gives "(0 entries)".
std::string EntriesText(const InputReport& r) {
  return "no damage found (" + std::to_string(r.entriesFound) + (r.entriesFound == 1 ? " entry)" : " entries)");
}

}  // namespace

// The order decides: a stop outranks everything, and damage outranks an error. A package with
// nothing recoverable has both `damageFound` and an error, and counts as Damaged, not Failed.
Verdict CheckVerdict(const InputReport& r) {
  if (r.stopped) return Verdict::Failed;
  if (r.damageFound) return Verdict::Damaged;
  return r.error.empty() ? Verdict::Intact : Verdict::Failed;
}

// For a repair, `intact` is a part of `repaired`: of 5 reports with 4 repaired, 1 of those
// undamaged, it gives repaired 4, intact 1, failed 1. For a check the three counts are disjoint
// and add up to the reports.
std::string JsonReport(const std::vector<InputReport>& reports, const std::string& version, Command command) {
  nlohmann::json inputs = nlohmann::json::array();
  size_t repaired = 0, intact = 0, damaged = 0;
  for (const InputReport& r : reports) {
    nlohmann::json entry = nlohmann::json::object();
    AddPath(entry, "input", r.input);
    if (command == Command::Repair) {
      // r.output is also filled in when nothing was written, so the path is given only after a
      // successful repair.
      if (r.repaired) AddPath(entry, "output", r.output);
      else entry["output"] = nullptr;
      entry["repaired"] = r.repaired;
      entry["error"] = r.repaired ? nlohmann::json(nullptr) : nlohmann::json(r.error);
      if (r.repaired) ++repaired;
      if (r.repaired && !r.damageFound) ++intact;
    } else {
      const Verdict verdict = CheckVerdict(r);
      entry["status"] = VerdictName(verdict);
      // Tested by the text, not the verdict: a damaged input can carry an error too.
      entry["error"] = r.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.error);
      if (verdict == Verdict::Intact) ++intact;
      if (verdict == Verdict::Damaged) ++damaged;
    }
    // Failed inputs get the same fields, with whatever was found before the failure or else zeros
    // and empty lists.
    AddFindings(entry, r);
    inputs.push_back(std::move(entry));
  }
  nlohmann::json root = {{"version", version}};
  if (command == Command::Repair) {
    root["repaired"] = repaired;
    root["intact"] = intact;
    // Includes stopped inputs, but not those that got no report at all after a stop.
    root["failed"] = reports.size() - repaired;
  } else {
    root["intact"] = intact;
    root["damaged"] = damaged;
    // Cannot wrap below zero, since a report has exactly one verdict.
    root["failed"] = reports.size() - intact - damaged;
  }
  root["inputs"] = std::move(inputs);
  // Entry names and texts may hold bytes that are not UTF-8; they must not break the report.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Reads neither `repaired` nor `error`, so it fits only an input whose output was published.
std::string SummaryLine(const InputReport& r) {
  std::string line = TerminalText(r.input) + " -> " + TerminalText(r.output) + ": ";
  if (!r.damageFound) return line + EntriesText(r);
  line += Counts(r);
  for (const std::string& part : r.bookkeepingRewritten) line += ", rewrote " + TerminalText(part);
  return line + DamageLines(r);
}

// For intact and damaged verdicts only: a failed input without damage would read as "no damage
// found" here, and needs FailureLine.
std::string CheckLine(const InputReport& r) {
  std::string line = TerminalText(r.input) + ": ";
  if (!r.damageFound) return line + EntriesText(r);
  // Damage that leaves nothing to recover: the reason is the finding.
  if (!r.error.empty()) return line + "damage found: " + TerminalText(r.error);
  // The count may be 0 when the damage lies elsewhere, as in a bookkeeping part to rebuild; the
  // names that follow then say what was found.
  line += "damage found: " + Counts(r);
  for (const std::string& part : r.bookkeepingRewritten) line += ", " + TerminalText(part) + " to rebuild";
  return line + DamageLines(r);
}

std::string FailureLine(const InputReport& r) { return "sheetmend-cli: " + TerminalText(r.input) + ": " + TerminalText(r.error); }

// Unlike JsonReport, a repair's counts are disjoint here: the 5 reports above read "3 repaired, 1
// intact, 1 failed". `first` and `second` change meaning with the command: repaired and intact, or
// intact and damaged.
std::string Tally(const std::vector<InputReport>& reports, Command command) {
  size_t first = 0, second = 0, failed = 0;
  for (const InputReport& r : reports) {
    if (command == Command::Repair) {
      if (!r.repaired) ++failed;
      else if (r.damageFound) ++first;
      else ++second;
    } else {
      const Verdict verdict = CheckVerdict(r);
      if (verdict == Verdict::Intact) ++first;
      else if (verdict == Verdict::Damaged) ++second;
      else ++failed;
    }
  }
  if (command == Command::Repair)
    return std::to_string(first) + " repaired, " + std::to_string(second) + " intact, " + std::to_string(failed) + " failed";
  return std::to_string(first) + " intact, " + std::to_string(second) + " damaged, " + std::to_string(failed) + " failed";
}

}  // namespace cli
