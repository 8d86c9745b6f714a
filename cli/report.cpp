// Report texts of the command line.
#include "report.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace cli {

std::string JsonReport(const std::vector<InputReport>& reports, const std::string& version) {
  nlohmann::json inputs = nlohmann::json::array();
  size_t repaired = 0;
  for (const InputReport& r : reports) {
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
      for (const GapRecovery& g : s.gaps)
        gaps.push_back({{"at", g.at},
                        {"lost_bytes", g.lostBytes ? nlohmann::json(*g.lostBytes) : nlohmann::json(nullptr)},
                        {"units_after", g.units},
                        {"bytes_after", g.bytes}});
      part["gaps"] = std::move(gaps);
      salvage.push_back(std::move(part));
    }
    nlohmann::json entry = {
        {"input", r.input},
        {"output", r.repaired ? nlohmann::json(r.output) : nlohmann::json(nullptr)},
        {"repaired", r.repaired},
        {"error", r.repaired ? nlohmann::json(nullptr) : nlohmann::json(r.error)},
        {"entries_found", r.entriesFound},
        {"entries_damaged", r.damaged.size()},
        {"damaged_entries", damaged},
        {"bookkeeping_rewritten", r.bookkeepingRewritten},
        {"salvage", salvage},
    };
    inputs.push_back(std::move(entry));
    if (r.repaired) ++repaired;
  }
  nlohmann::json root = {{"version", version},
                         {"repaired", repaired},
                         {"failed", reports.size() - repaired},
                         {"inputs", inputs}};
  // Paths and entry names may hold bytes that are not UTF-8; they must not break the report.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string SummaryLine(const InputReport& r) {
  std::string line = r.input + " -> " + r.output + ": " + std::to_string(r.entriesFound) + " entries, " +
                     std::to_string(r.damaged.size()) + " damaged";
  for (const std::string& part : r.bookkeepingRewritten) line += ", rewrote " + part;
  // What was damaged, mended or cut short and what came back, one line each, as the window tells it.
  const bool partsTold = std::any_of(r.salvage.begin(), r.salvage.end(), [](const SalvagedPart& s) { return s.mends > 0 || !s.searchesCut.empty(); });
  if (!r.damaged.empty() || !r.bookkeepingRewritten.empty() || partsTold)
    for (const std::string& told : r.summary) line += "\n  " + told;
  return line;
}

std::string FailureLine(const InputReport& r) { return "sheetmend-cli: " + r.input + ": " + r.error; }

}  // namespace cli
