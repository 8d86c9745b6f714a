// The summary lines of a repair.
#include "repair/repair_summary.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "port/text.h"
#include "repair/package/part_names.h"
#include "repair/repair_outcome.h"
#include "repair/salvage/salvage_structure.h"
#include "xml/xml_tree.h"

namespace {

// Gives nothing for a file that is missing, can't be opened or is over 16 MiB. When the size can't
// be read, `ec` is set and that alone ends the call. An empty file gives an empty string, which is
// not the same as nothing.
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
  auto rels = package::ParseRelationships(*relsText);
  if (!rels) return names;
  std::map<std::string, std::string> targets;
  // The keys of the result must be spelled like the part names in the outcome, because
  // SummaryLines looks parts up by them. So each target is resolved against the workbook part
  // rather than stored as written. When an id occurs twice, the later relationship wins.
  for (const auto& r : *rels) targets[r.id] = package::ResolveTarget("xl/workbook.xml", r.target);
  const xml::Doc doc = xml::Parse(*workbook);
  if (!doc) return names;
  // Siblings are taken by the loop and children by recursion, so sheet elements are found at any
  // depth. A std::function is used because the lambda has to call itself.
  std::function<void(xmlNode*)> walk = [&](xmlNode* node) {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("sheet")) == 0) {
        // Both calls hand back a copy or null. The id must be in the relationships namespace,
        // whatever prefix the workbook binds to it, while the name carries no namespace.
        xmlChar* name = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>("name"));
        xmlChar* id = xmlGetNsProp(node, reinterpret_cast<const xmlChar*>("id"),
                                   reinterpret_cast<const xmlChar*>(kOfficeRelationshipsNamespace));
        // Testing with count first keeps operator[] from adding an empty target for an unknown id.
        // A sheet whose id leads nowhere is left out of the map, so its name does not count as
        // present later.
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

// Begins with a space because it follows a label. Both the salvage loop and the entry loop of
// SummaryLines use it, so a part gets the same sentence from either.
constexpr const char* kProbablyCorrected =
    " was damaged; one changed bit was probably found and set right, but nothing else confirms it: its content may differ from what was saved";

std::string Rows(uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string Quoted(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "\"" : ", \"") + n + "\"";
  return text;
}

// The sheet names a workbook's properties list (the first group of its titles, which producers
// give to the worksheets), none when the properties are missing or say nothing of sheets.
std::vector<std::string> TitledSheets(const std::filesystem::path& root) {
  std::vector<std::string> titles;
  auto app = ReadSmallFile(root / "docProps/app.xml");
  if (!app) return titles;
  const xml::Doc doc = xml::Parse(*app);
  if (!doc) return titles;
  // The content arrives as an allocated copy, freed here once it is in the string; null becomes an
  // empty string.
  auto text = [](xmlNode* node) {
    xmlChar* t = xmlNodeGetContent(node);
    std::string value = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return value;
  };
  // Depth first, so the first match in document order wins. The search covers the given node, what
  // lies below it and its later siblings.
  std::function<xmlNode*(xmlNode*, const char*)> find = [&](xmlNode* node, const char* name) -> xmlNode* {
    for (; node; node = node->next) {
      if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0) return node;
      if (xmlNode* found = find(node->children, name)) return found;
    }
    return nullptr;
  };
  xmlNode* root_ = xmlDocGetRootElement(doc.get());
  xmlNode* pairs = find(root_, "HeadingPairs");
  xmlNode* parts = find(root_, "TitlesOfParts");
  if (!pairs || !parts) return titles;
  // The first heading pair: a group's name, then how many titles it has.
  long first = -1;
  if (xmlNode* count = find(pairs, "i4")) first = std::strtol(text(count).c_str(), nullptr, 10);
  // Text that is no number reads as 0 and a missing count stays -1, so both end here with no
  // titles. The upper bound keeps a damaged count from being taken at its word.
  if (first <= 0 || first > 100000) return titles;
  // Stops once `first` titles are gathered: with a count of 3 and five titles, the last two belong
  // to later groups and are not taken for sheets.
  std::function<void(xmlNode*)> collect = [&](xmlNode* node) {
    for (; node && titles.size() < static_cast<size_t>(first); node = node->next) {
      if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("lpstr")) == 0) titles.push_back(text(node));
      else collect(node->children);
    }
  };
  collect(parts->children);
  return titles;
}

// What a part is to the user; sheets go by their names.
std::string PartWords(const std::string& part) {
  auto starts = [&](const char* prefix) { return part.rfind(prefix, 0) == 0; };
  // The tests run from exact names to looser ones and the first match wins. This one must precede
  // the general .rels test, and xl/styles.xml must precede the search for "styles" further down.
  if (part == "xl/_rels/workbook.xml.rels") return "The workbook's table of links to its sheets";
  if (part.ends_with(".rels")) return "A part's links to other parts";
  if (part == kContentTypesPart) return "The package's list of parts";
  if (part == "xl/workbook.xml") return "The workbook's list of sheets";
  if (part == "xl/sharedStrings.xml") return "The workbook's table of cell texts";
  if (part == "xl/styles.xml") return "Cell formatting";
  if (part == "word/document.xml") return "The document's text";
  if (part == "ppt/presentation.xml") return "The presentation's list of slides";
  if (starts("ppt/slides/slide")) {
    // The prefix is 16 characters long and ".xml" is 4. For "ppt/slides/slide12.xml", 22
    // characters, that leaves 2 from position 16: "12".
    std::string n = part.substr(16, part.size() - 16 - 4);
    return "Slide " + n;
  }
  if (starts("word/header") || starts("word/footer")) return "A header or footer";
  if (part.find("styles") != std::string::npos) return "The document's styles";
  if (part.find("/media/") != std::string::npos) return "A picture";
  if (part.find("/charts/") != std::string::npos) return "A chart";
  if (part.find("/drawings/") != std::string::npos) return "A drawing";
  if (part.find("/theme/") != std::string::npos) return "The colour theme";
  if (starts("docProps/")) return "The document's properties";
  return "Another part of the package";
}

}  // namespace

// Tells of salvage first, then of rewritten bookkeeping parts, then of damaged entries, so the
// most detailed account of a part comes first and later loops skip it. Losses across the whole
// workbook follow.
std::vector<std::string> SummaryLines(const RepairOutcome& outcome, const std::string& root) {
  std::vector<std::string> lines;
  const std::map<std::string, std::string> sheets = SheetNames(root);
  // `told` holds part names and keeps a part from being reported by two loops. `said` holds
  // finished sentences, so two pictures damaged in the same way give one line.
  std::set<std::string> told, said;
  // Parts whose one changed bit only the CRC-32 vouches for: two or more changed bits can look
  // like one to it, so the user is not told the content is as saved.
  std::set<std::string> probablyCorrected;
  for (const EntryOutcome& e : outcome.entries)
    if (e.state == EntryState::ProbablyCorrected) probablyCorrected.insert(e.name);
  auto label = [&](const std::string& part) {
    auto sheet = sheets.find(part);
    return sheet != sheets.end() ? "Sheet \"" + sheet->second + "\"" : PartWords(part);
  };
  auto add = [&](const std::string& line) {
    if (said.insert(line).second) lines.push_back(line);
  };
  bool formattingLost = false, textsLost = false;
  for (const PartSalvage& p : outcome.salvage) {
    if (p.part.empty()) {
      add("Some damaged parts could not be checked");
      continue;
    }
    // Sheet keys and entry names are narrow strings, so the part name is converted before any
    // lookup.
    const std::string part = port::ToUtf8(p.part);
    const bool sheet = sheets.count(part) > 0;
    // Gathered before the branches below, so a loss counts even for a part that gets no line of
    // its own. Both flags are read only in the closing "Lost:" line.
    formattingLost |= p.formatsDropped > 0 || (part == "xl/styles.xml" && p.action != "kept");
    textsLost |= p.valuesDropped > 0;
    // With 120 rows kept, 30 of them resumed after 2 gaps, a sheet reads "decoding went on after 2
    // damaged stretches: 120 rows kept, 30 rows of them from after the damage". Without gaps the
    // next branch says the rest was lost.
    if (p.action == "truncated" && p.gapsResumed > 0) {
      add(label(part) + " was damaged; decoding went on after " + std::to_string(p.gapsResumed) +
          (p.gapsResumed == 1 ? " damaged stretch: " : " damaged stretches: ") +
          (sheet ? Rows(p.unitsKept) + " kept, " + Rows(p.unitsResumed) + " of them from after the damage"
                 : std::to_string(p.unitsResumed) + " items recovered after the damage") +
          (p.mayDiffer ? "; what was kept may differ from what was saved" : ""));
    } else if (p.action == "truncated") {
      add(label(part) + " was cut short: " + (sheet ? Rows(p.unitsKept) + " kept, the rest was lost" : "its start was kept") +
          (p.mayDiffer ? "; what was kept may differ from what was saved" : ""));
    } else if (p.mends > 0) {
      add(label(part) + ": " + std::to_string(p.mends) + (p.mends == 1 ? " mistake" : " mistakes") +
          " of the program that saved it mended in place");
    } else if (p.action == "dropped") {
      add(label(part) + " could not be recovered");
    } else if (p.mayDiffer && probablyCorrected.count(part)) {
      add(label(part) + kProbablyCorrected);
    } else if (p.mayDiffer) {
      add(label(part) + ": content may differ from what was saved");
    } else if (p.action == "rebuilt") {
      add(label(part) + " was rebuilt from the parts that survived");
    } else if (p.searchesCut.empty()) {
      // Nothing to tell from salvage. The part stays out of `told`, so the entry loop can still
      // report it. A part with only cut searches passes on to the loop below.
      continue;
    }
    for (const std::string& search : p.searchesCut)
      add(label(part) + ": " + CutSearchText(search) + " was cut short: the time this package may take for it was spent");
    // A part named only for a search cut short is still told as damaged below.
    if (p.action != "kept" || p.mends > 0 || p.mayDiffer) told.insert(part);
  }
  for (const std::string& part : outcome.bookkeepingRewritten) {
    if (told.count(part)) continue;
    add(part == kPackageRelationshipsPart ? "The package's links between parts were rebuilt" : "The package's list of parts was rebuilt");
    told.insert(part);
  }
  for (const EntryOutcome& e : outcome.entries) {
    // Skips intact entries, parts already explained above and repeats of an entry name.
    if (!WasDamaged(e.state) || told.count(e.name)) continue;
    add(label(e.name) + (e.state == EntryState::Corrected           ? " was damaged; one changed bit was found and set right: its content is as saved"
                         : e.state == EntryState::ProbablyCorrected ? kProbablyCorrected
                                                                    : " was damaged; what could be decoded was kept"));
    told.insert(e.name);
  }

  // What the user lost, in the workbook's own words: sheets by name, formatting, texts.
  if (!sheets.empty() || !outcome.lostSheets.empty()) {
    std::set<std::string> present;
    for (const auto& [part, name] : sheets) present.insert(name);
    // Starts from the sheets the repair knows it lost, then adds titles from the properties that
    // are neither present nor already listed.
    std::vector<std::string> lost = outcome.lostSheets;
    for (const std::string& title : TitledSheets(std::filesystem::path(root)))
      if (!present.count(title) && std::find(lost.begin(), lost.end(), title) == lost.end()) lost.push_back(title);
    const size_t renamed = outcome.recoveredSheets.size();
    // A renamed sheet is probably one of the lost names, so it is taken out of the present ones to
    // avoid counting it twice. With 3 present, 1 renamed and 2 lost: 3 - 1 + 2 = 4, giving "3 of 4
    // sheets". The min keeps the unsigned subtraction from wrapping; the max keeps the total from
    // falling below what is present.
    const size_t before = std::max(present.size() - std::min(present.size(), renamed) + lost.size(), present.size());
    if (before > present.size())
      lines.insert(lines.begin(), "Partly recovered: " + std::to_string(present.size()) + " of " + std::to_string(before) + " sheets");
    for (const std::string& name : outcome.recoveredSheets)
      add("Sheet \"" + name + "\" came back under a new name: its own name was lost");
    if (outcome.sheetsTiedByOrder) add("Sheet names were matched to their sheets by order: they may differ");
    std::vector<std::string> lostItems;
    if (!lost.empty()) {
      // Names are called lost outright only when no sheet was renamed. Otherwise one of them may
      // be the renamed sheet, so they get a separate, more careful line.
      if (renamed == 0) lostItems.push_back((lost.size() == 1 ? "sheet " : "sheets ") + Quoted(lost));
      else add("Not recovered under their names: " + Quoted(lost) + (renamed == 1 ? " (one of them may be the sheet" : " (some of them may be the sheets") + " that came back under a new name)");
    }
    if (formattingLost) lostItems.push_back("cell formatting");
    if (textsLost) lostItems.push_back("the text of some cells");
    if (!lostItems.empty()) {
      std::string text = "Lost: ";
      for (size_t i = 0; i < lostItems.size(); ++i) text += (i ? "; " : "") + lostItems[i];
      add(text);
    }
  }
  // FoundDamage recognises an undamaged package by exactly this single line, so nothing else may
  // be added beside it.
  if (lines.empty()) lines.push_back(kAllIntactLine);
  return lines;
}

// The size is tested first, so front() is not called on an empty summary; an empty summary counts
// as damage found.
bool FoundDamage(const RepairOutcome& outcome) {
  return outcome.summary.size() != 1 || outcome.summary.front() != kAllIntactLine;
}
