// The summary lines of a repair.
#include "repair/repair_summary.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "port/text.h"
#include "repair/repair_outcome.h"
#include "repair/salvage_structure.h"

namespace {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The workbook and its relationships are small; a huge one is not read for a summary.
  if (std::filesystem::file_size(path, ec) > (16u << 20) || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Worksheet part -> the name the workbook gives it.
std::map<std::string, std::string> SheetNames(const std::filesystem::path& root) {
  std::map<std::string, std::string> names;
  auto workbook = ReadSmallFile(root / "xl/workbook.xml");
  auto relsText = ReadSmallFile(root / "xl/_rels/workbook.xml.rels");
  if (!workbook || !relsText) return names;
  auto rels = salvage::ParseRelationships(*relsText);
  if (!rels) return names;
  std::map<std::string, std::string> targets;
  for (const auto& r : *rels) targets[r.id] = salvage::ResolveTarget("xl/workbook.xml", r.target);
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(workbook->data(), static_cast<int>(workbook->size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) return names;
  std::function<void(xmlNode*)> walk = [&](xmlNode* node) {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("sheet")) == 0) {
        xmlChar* name = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>("name"));
        xmlChar* id = xmlGetNsProp(node, reinterpret_cast<const xmlChar*>("id"),
                                   reinterpret_cast<const xmlChar*>("http://schemas.openxmlformats.org/officeDocument/2006/relationships"));
        if (name && id && targets.count(reinterpret_cast<const char*>(id)))
          names[targets[reinterpret_cast<const char*>(id)]] = reinterpret_cast<const char*>(name);
        xmlFree(name);
        xmlFree(id);
      }
      walk(node->children);
    }
  };
  walk(xmlDocGetRootElement(doc.get()));
  return names;
}

std::string Rows(uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// Whether the summary has a line for what salvage did to this part.
bool Told(const PartSalvage& p) {
  return p.part.empty() || p.action == "truncated" || p.mends > 0 || p.action == "dropped" || p.mayDiffer ||
         p.action == "rebuilt";
}

}  // namespace

bool FoundDamage(const RepairOutcome& outcome) {
  return outcome.EntriesDamaged() > 0 || !outcome.bookkeepingRewritten.empty() ||
         std::any_of(outcome.salvage.begin(), outcome.salvage.end(), Told);
}

std::vector<std::string> SummaryLines(const RepairOutcome& outcome, const std::string& root) {
  std::vector<std::string> lines;
  const std::map<std::string, std::string> sheets = SheetNames(root);
  std::set<std::string> told;
  auto label = [&](const std::string& part) {
    auto sheet = sheets.find(part);
    return sheet != sheets.end() ? "Sheet \"" + sheet->second + "\"" : part;
  };
  for (const PartSalvage& p : outcome.salvage) {
    if (p.part.empty()) {
      lines.push_back("Some damaged parts could not be checked");
      continue;
    }
    const std::string part = port::ToUtf8(p.part);
    const bool sheet = sheets.count(part) > 0;
    if (p.action == "truncated" && p.gapsResumed > 0) {
      lines.push_back(label(part) + " was damaged; decoding went on after " + std::to_string(p.gapsResumed) +
                      (p.gapsResumed == 1 ? " damaged stretch: " : " damaged stretches: ") +
                      (sheet ? Rows(p.unitsKept) + " kept, " + Rows(p.unitsResumed) + " of them from after the damage"
                             : std::to_string(p.unitsResumed) + " items recovered after the damage"));
    } else if (p.action == "truncated") {
      lines.push_back(label(part) + " was cut short: " +
                      (sheet ? Rows(p.unitsKept) + " kept" : std::to_string(p.bytesKept) + " bytes kept"));
    } else if (p.mends > 0) {
      lines.push_back(label(part) + ": " + std::to_string(p.mends) + (p.mends == 1 ? " mistake" : " mistakes") +
                      " of the program that saved it mended in place, first at byte " + std::to_string(p.firstMendOffset));
    } else if (p.action == "dropped") {
      lines.push_back(label(part) + " could not be recovered");
    } else if (p.mayDiffer) {
      lines.push_back(label(part) + ": content may differ from what was saved");
    } else if (p.action == "rebuilt") {
      lines.push_back(label(part) + " was rebuilt from the parts that survived");
    }
    if (!Told(p)) continue;
    told.insert(part);
  }
  for (const std::string& part : outcome.bookkeepingRewritten) {
    if (told.count(part)) continue;
    lines.push_back(part == "_rels/.rels" ? "The package's links between parts were rebuilt" : "The package's list of parts was rebuilt");
    told.insert(part);
  }
  for (const EntryOutcome& e : outcome.entries) {
    if (!WasDamaged(e.state) || told.count(e.name)) continue;
    lines.push_back(label(e.name) + (e.state == EntryState::Corrected ? " was damaged; one changed bit was found and set right: its content is as saved"
                                                                     : " was damaged; what could be decoded was kept"));
    told.insert(e.name);
  }
  if (lines.empty()) lines.push_back("All parts were intact");
  return lines;
}
