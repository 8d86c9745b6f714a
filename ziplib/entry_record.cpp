// The module-wide record of the last extraction.
#include "ziplib/entry_record.h"

#include <algorithm>

#include "port/thread_exit.h"

namespace cratekit {

// Before any of the records below exists on any thread (see port/thread_exit.h).
[[maybe_unused]] const bool g_threadExitOrdered = (port::OrderThreadExit(), true);

thread_local std::vector<std::u16string> EntryPathList;
thread_local std::vector<std::u16string> EntryNameList;
thread_local std::vector<bool> EntryFolderList;
thread_local std::vector<std::optional<RawOrigin>> EntryOriginList;
thread_local std::u16string g_lastOutputFolder;

namespace {
thread_local std::vector<EntryFinding> g_findings;
thread_local std::vector<CrateFinding> g_publishedFindings;
}  // namespace

void EntryRecord::Add(const std::u16string& folder, const std::u16string& name, bool isFolder) {
  index.emplace(std::hash<std::u16string>{}(name), names.size());
  names.push_back(name);
  paths.push_back(folder + name);
  folders.push_back(isFolder);
  origins.emplace_back();
}

std::optional<size_t> EntryRecord::Find(const std::u16string& name) const {
  const auto [first, last] = index.equal_range(std::hash<std::u16string>{}(name));
  for (auto at = first; at != last; ++at)
    if (names[at->second] == name) return at->second;
  return std::nullopt;
}

void EntryRecord::AddMissingBookkeepingNames(const std::u16string& folder) {
  // Packing packs only recorded pairs, and the repair step writes both parts afterwards.
  const bool hasRels = Has(u"_rels/.rels");
  const bool hasTypes = Has(u"[Content_Types].xml");
  if (!hasRels) Add(folder, u"_rels/.rels", false);
  if (!hasTypes) Add(folder, u"[Content_Types].xml", false);
}

void PublishRecord(EntryRecord record) {
  EntryPathList = std::move(record.paths);
  EntryNameList = std::move(record.names);
  EntryFolderList = std::move(record.folders);
  EntryOriginList = std::move(record.origins);
}

void PublishFindings(std::vector<EntryFinding> findings) {
  g_publishedFindings.clear();
  g_findings = std::move(findings);
  g_publishedFindings.reserve(g_findings.size());
  for (const auto& f : g_findings)
    g_publishedFindings.push_back(CrateFinding{f.name.c_str(), f.headerOffset, f.declaredSize, f.decodedSize, f.kind,
                                               f.gaps.empty() ? nullptr : f.gaps.data(), f.gaps.size(), f.watched, f.searchesCut,
                                               f.searchWork});
}

size_t PublishedFindings(const CrateFinding** findings) {
  if (findings) *findings = g_publishedFindings.empty() ? nullptr : g_publishedFindings.data();
  return g_publishedFindings.size();
}

bool IsUnsafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return true;
  bool namesSomething = false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return true;
    if (!segment.empty() && segment != ".") namesSomething = true;
    start = end + 1;
  }
  return !namesSomething;
}

void RecordPair(const std::u16string& folder, const std::u16string& name) {
  EntryNameList.push_back(name);
  EntryPathList.push_back(folder + name);
  EntryFolderList.push_back(false);
  EntryOriginList.emplace_back();
}

bool IsRecorded(std::u16string_view name) {
  return std::find(EntryNameList.begin(), EntryNameList.end(), name) != EntryNameList.end();
}

}  // namespace cratekit
