// The salvage step of a repair: runs on the working folder after the bookkeeping parts were
// checked, cuts damaged XML parts back to what is sound, rebuilds the links between parts and
// records what it did per part.
#include "repair/salvage/salvage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "port/file_io.h"
#include "port/fs_path.h"
#include "port/mapped_file.h"
#include "port/text.h"
#include "repair/package/catalogue.h"
#include "repair/package/content_types_edit.h"
#include "repair/package/office_file.h"
#include "repair/package/work_tree.h"
#include "repair/salvage/cell_references.h"
#include "repair/salvage/incomplete_elements.h"
#include "repair/salvage/part_streams.h"
#include "repair/salvage/presentation_rebuild.h"
#include "repair/salvage/resumed_salvage.h"
#include "repair/salvage/salvage_stop.h"
#include "repair/salvage/salvage_structure.h"
#include "repair/salvage/salvage_xml.h"
#include "repair/salvage/stand_in_parts.h"
#include "repair/salvage/xml_lexical_check.h"
#include "repair/salvage/xml_mend.h"
#include "ziplib/cratekit.h"

namespace fs = std::filesystem;

namespace {

// A root start tag further in than this is not looked for (a producer writes a declaration
// and at most a comment before it).
constexpr size_t kRootTagWithin = 1u << 20;
constexpr size_t kRootTagMostly = 64u << 10;
constexpr size_t kRootTagRoom = 4096;
// Main parts up to this size are read whole; a larger one is summed up as a stream first.
constexpr uint64_t kWholeMainPart = 4u << 20;


// A preview the reader makes anew when it is missing: a damaged one is not worth keeping.
bool IsThumbnail(const std::string& part) { return part.starts_with("docProps/thumbnail."); }

// The largest kept start of a damaged document read back to end it after a whole paragraph.
constexpr uint64_t kMaxTrimmedStart = 64u << 20;
// The largest cut part read whole to drop the elements its cut left incomplete: the element
// tree costs several times the text, and parts of slides and documents are far smaller.
constexpr uint64_t kMaxCompletedPart = 16u << 20;

// What the pass over elements a cut left incomplete changed, in the report's words.
std::string CompletedDetail(const salvage::CompletedPart& completed) {
  std::string text;
  if (completed.dropped)
    text = std::to_string(completed.dropped) + (completed.dropped == 1 ? " incomplete element dropped" : " incomplete elements dropped");
  if (completed.completed) {
    if (!text.empty()) text += ", ";
    text += std::to_string(completed.completed) + (completed.completed == 1 ? " element completed" : " elements completed");
  }
  return text;
}

std::optional<std::string> ReadPart(const fs::path& path) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(size, '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

// Replaces a part's content through a temporary file, so a failed write never leaves half a part.
bool WritePart(const fs::path& path, const std::string& data) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = salvage::ReplacementPath(path);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(temporary, ec);
      return false;
    }
  }
  return salvage::ReplacePart(path, temporary);
}

bool IsXmlPart(const std::string& part) { return part.ends_with(".xml") || part.ends_with(".rels"); }

salvage::XmlPartKind KindOf(const std::string& part) {
  if (part.starts_with("xl/worksheets/") && part.find('/', 14) == std::string::npos && part.ends_with(".xml"))
    return salvage::XmlPartKind::Worksheet;
  if (part == "xl/sharedStrings.xml") return salvage::XmlPartKind::SharedStrings;
  return salvage::XmlPartKind::Generic;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "; " + b;
}

class PackageSalvage {
 public:
  PackageSalvage(COfficeFile& file, const SalvageInput& input)
      : m_file(file), m_input(input), m_root(file.m_workFolder), m_budget(input.budget) {
    m_format = file.Format();
  }

  SalvageReport Run() {
    m_parts = ListPartFiles(port::WidePath(port::FsPathText(m_root)));
    for (const auto& [name, entry] : m_input.entries) {
      if (entry->searchesCut & CRATE_SEARCH_FLIPPED_BIT) CutShort(std::string(name), kFlippedBitSearch);
      if (entry->searchesCut & CRATE_SEARCH_RESUME) CutShort(std::string(name), kResumeSearch);
    }
    try {
      CutDamagedParts();
      CutGarbageRows();
      CheckStyles();
      FixMainPart();
      FixPackageRelationships();
      FixPartRelationships();
      FixWorksheets();
    } catch (const salvage::Stopped&) {
      throw;
    } catch (...) {
      WriteCuts();
      throw;
    }
    WriteCuts();
    FixContentTypes();
    for (const std::string& part : m_created) crate_record_entry(port::ToUtf16(part).c_str());
    for (auto& [name, entry] : m_report) m_result.parts.push_back(std::move(entry));
    return std::move(m_result);
  }

 private:
  // A search the budget did not allow: the report names it, in the part's detail too.
  void CutShort(const std::string& part, const std::string& search) {
    PartSalvage& entry = Entry(part);
    if (std::find(entry.searchesCut.begin(), entry.searchesCut.end(), search) != entry.searchesCut.end()) return;
    entry.searchesCut.push_back(search);
    entry.detail = Join(entry.detail, CutSearchText(search) + " was cut short: the time this package may take for it was spent");
  }

  PartSalvage& Entry(const std::string& part) {
    PartSalvage& entry = m_report[part];
    if (entry.part.empty()) {
      entry.part = port::ToUtf16(part);
      entry.action = "kept";
    }
    return entry;
  }

  // Records a part's new content; the report keeps the strongest action it has seen.
  void Store(const std::string& part, const std::string& data, const std::string& action, const std::string& detail) {
    // A cut or a gap may leave elements open that were closed without children they require.
    std::optional<salvage::CompletedPart> whole =
        action == "truncated" && data.size() <= kMaxCompletedPart ? salvage::DropIncompleteElements(data) : std::nullopt;
    const std::string& text = whole ? whole->xml : data;
    if (!WritePart(PartPath(part), text)) return;
    Stored(part, text.size(), action, whole ? Join(detail, CompletedDetail(*whole)) : detail);
  }

  // The same for new content already written to `replacement`, which takes the part's place.
  bool StoreFile(const std::string& part, const fs::path& replacement, const std::string& action, const std::string& detail) {
    std::error_code ec;
    std::optional<salvage::CompletedPart> whole;
    if (action == "truncated" && fs::file_size(replacement, ec) <= kMaxCompletedPart && !ec)
      if (std::optional<std::string> cut = ReadPart(replacement))
        if ((whole = salvage::DropIncompleteElements(*cut)) && !WritePart(replacement, whole->xml)) whole.reset();
    const uint64_t size = fs::file_size(replacement, ec);
    if (ec || !salvage::ReplacePart(PartPath(part), replacement)) return false;
    Stored(part, size, action, whole ? Join(detail, CompletedDetail(*whole)) : detail);
    return true;
  }

  void Stored(const std::string& part, uint64_t size, const std::string& action, const std::string& detail) {
    m_parsedAsStored.erase(part);
    bool existed = m_parts.count(part) > 0;
    m_parts.insert(part);
    if (!existed) m_created.insert(part);
    PartSalvage& entry = Entry(part);
    if (action == "rebuilt" || (action == "truncated" && entry.action == "kept")) entry.action = action;
    if (entry.action == "rebuilt" || entry.action == "kept") {
      entry.bytesKept = size;
    }
    entry.detail = Join(entry.detail, detail);
  }

  // The limits of the reference pass over the worksheets as they stand now: the shared strings
  // and cell formats that survived (UINT64_MAX: no limit); none when the pass does not run.
  // FixWorksheets takes them again later: a sheet fixed earlier is only used when they agree.
  std::optional<std::pair<uint64_t, uint64_t>> ReferenceLimits() {
    if (m_format != OfficeFormat::Spreadsheet || m_lostStrings) return std::nullopt;
    const uint64_t strings = SharedStringLimit();
    uint64_t formats = m_cellFormats;
    if (!m_parts.count("xl/styles.xml")) formats = 1;
    else if (m_stylesCut) formats = std::max<uint64_t>(CutStylesCellFormats().count, 1);
    if (strings == UINT64_MAX && formats == UINT64_MAX) return std::nullopt;
    return std::make_pair(strings, formats);
  }

  // How many shared strings a cell may refer to: none without the table, the items kept of a
  // cut one, else any.
  uint64_t SharedStringLimit() const {
    if (!m_parts.count("xl/sharedStrings.xml")) return 0;
    return m_sharedStringsCut ? m_sharedStrings : UINT64_MAX;
  }

  // The cell formats a cut styles part still holds (0 when it holds none or cannot be read).
  struct CellFormatCount {
    uint64_t count = 0;
    uint64_t partSize = 0;
  };
  CellFormatCount CutStylesCellFormats() {
    std::optional<std::string> styles = ReadPart(PartPath("xl/styles.xml"));
    if (!styles) return {};
    return {salvage::CountCellFormats(*styles), styles->size()};
  }

  void ForgetFixed(const std::string& part) {
    auto found = m_fixed.find(part);
    if (found == m_fixed.end()) return;
    std::error_code ec;
    fs::remove(found->second.outPath, ec);
    m_fixed.erase(found);
  }

  // A worksheet's cut is written when something reads the sheet: the reference pass that
  // rewrites it anyway reads the cut from the part as extracted, so a large sheet is written once.
  // The name is a copy: callers pass the pending cut's own key, which the erase below frees.
  void WriteCut(const std::string part) {
    // Whatever reads the sheet now may change it: a fix of the cut made earlier is stale.
    ForgetFixed(part);
    auto found = m_cuts.find(part);
    if (found == m_cuts.end()) return;
    const salvage::PendingCut cut = std::move(found->second);
    m_cuts.erase(found);
    // Like a replacement that cannot be written, a cut that cannot leaves the part as extracted.
    salvage::ApplyCut(PartPath(part), cut);
  }

  void WriteCuts() {
    while (!m_cuts.empty()) WriteCut(m_cuts.begin()->first);
    while (!m_fixed.empty()) ForgetFixed(m_fixed.begin()->first);
  }

  // A part that could not be closed into a valid one of its kind, replaced by a plain one.
  void StandIn(const std::string& part, uint64_t size) {
    const std::optional<std::string> text = salvage::StandInPart(part);
    if (!text || !WritePart(PartPath(part), *text)) {
      Drop(part, size, "cut short before it was whole enough to keep");
      return;
    }
    Stored(part, text->size(), "rebuilt", "cut short before its colours, fonts and formats were whole: a plain theme stands in for it");
    PartSalvage& entry = Entry(part);
    entry.bytesDropped = size;
    entry.mayDiffer = true;
  }

  void Drop(const std::string& part, uint64_t size, const std::string& detail) {
    std::error_code ec;
    fs::remove(PartPath(part), ec);
    m_parts.erase(part);
    m_created.erase(part);
    PartSalvage& entry = Entry(part);
    entry.action = "dropped";
    entry.bytesKept = 0;
    entry.bytesDropped = size;
    entry.detail = Join(entry.detail, detail);
  }

  void CutDamagedParts() {
    // Only XML parts and damaged ones have anything to judge. They are taken apart from m_parts,
    // which judging drops parts from, and only they: a package may hold a hundred thousand
    // pictures, and a copy of every name stood beside everything else the repair holds.
    std::vector<std::string> judged;
    for (const std::string& part : m_parts) {
      auto found = m_input.entries.find(part);
      if (IsXmlPart(part) || (found != m_input.entries.end() && (IsDamage(found->second->state) ||
                                                                 found->second->state == EntryState::ProbablyCorrected)))
        judged.push_back(part);
    }
    for (const std::string& part : judged) {
      salvage::ThrowIfStopped();
      // The bookkeeping parts were judged by the repair with the same parser, and rewritten
      // from the parts present when they did not load: salvage never drops them.
      if (IsBookkeepingPart(part)) continue;
      auto found = m_input.entries.find(part);
      // A bit turned back on the CRC-32's word alone is judged like a CRC-32 mismatch.
      const bool probablyCorrected = found != m_input.entries.end() && found->second->state == EntryState::ProbablyCorrected;
      bool damaged = found != m_input.entries.end() && (IsDamage(found->second->state) || probablyCorrected);
      if (damaged && IsThumbnail(part)) {
        std::error_code ec;
        Drop(part, fs::file_size(PartPath(part), ec), "damaged preview image dropped");
        continue;
      }
      if (damaged && found->second->decodedSize == 0 && found->second->declaredSize > 0) {
        // Cut off before its data (often its very name is cut short): nothing of it is left.
        std::error_code ec;
        Drop(part, fs::file_size(PartPath(part), ec), "nothing of it could be decoded");
        continue;
      }
      const bool crcOnly = damaged && (found->second->state == EntryState::CrcMismatch || probablyCorrected);
      const std::string mayDifferDetail = probablyCorrected ? "one changed bit was probably found and set right; content may differ from what was saved"
                                                            : "content may differ from what was saved";
      if (!IsXmlPart(part)) {
        if (damaged) {
          PartSalvage& entry = Entry(part);
          entry.bytesKept = found->second->decodedSize;
          entry.bytesDropped = found->second->declaredSize - std::min(found->second->declaredSize, found->second->decodedSize);
          entry.mayDiffer = crcOnly;
          entry.detail = crcOnly ? mayDifferDetail
                                 : "not XML: kept as decoded, " + std::to_string(found->second->decodedSize) + " of " +
                                       std::to_string(found->second->declaredSize) + " bytes";
        }
        continue;
      }
      // A part whose CRC-32 matched is what its producer wrote: only bytes consumers refuse are
      // looked for, at memory speed. Any other part the parser reads as a stream. Only a part
      // that fails either goes on to be salvaged.
      const bool verified = found != m_input.entries.end() &&
                            (found->second->state == EntryState::Intact || found->second->state == EntryState::Corrected);
      const auto& lexical = found != m_input.entries.end() ? found->second->lexical : std::nullopt;
      if (verified && (lexical ? *lexical : salvage::CheckXmlFileLexically(port::FsPathText(PartPath(part))).fault) == salvage::LexicalFault::None) continue;
      if (verified && MendInPlace(part)) continue;
      if (!damaged && salvage::IsWellFormedXmlFile(port::FsPathText(PartPath(part)))) continue;
      // The part is salvaged from its file as a stream and the replacement written beside it.
      const fs::path path = PartPath(part);
      const fs::path replacement = salvage::ReplacementPath(path);
      uint64_t good = UINT64_MAX;
      if (damaged && !crcOnly) good = found->second->state == EntryState::BadMethod ? 0 : found->second->decodedSize;
      salvage::XmlPartKind kind = KindOf(part);
      if (damaged && !found->second->gaps.empty()) {
        if (SalvageAroundGaps(part, found->second->gaps, kind)) continue;
        // What stands after a gap is not judged with the start: its place is not known.
        good = std::min<uint64_t>(good, found->second->gaps.front().start);
      }
      std::optional<salvage::PendingCut> unwritten;
      // A cut sheet whose references the pass over the worksheets will fix gets them fixed in the
      // same pass as its cut; that pass takes the result when nothing changed the sheet since.
      salvage::CutReferences references;
      std::optional<std::pair<uint64_t, uint64_t>> limits;
      if (kind == salvage::XmlPartKind::Worksheet) limits = ReferenceLimits();
      if (limits) {
        references.sharedStrings = limits->first;
        references.cellFormats = limits->second;
        references.outPath = port::FsPathText(path) + ".fixed-tmp";
      }
      const salvage::CutReferences unfixed = references;
      auto salvageUpTo = [&](uint64_t upTo) {
        unwritten.reset();
        references = unfixed;
        return salvage::SalvageXmlFile(port::FsPathText(path), kind, upTo, port::FsPathText(replacement),
                                       kind == salvage::XmlPartKind::Worksheet ? &unwritten : nullptr, limits ? &references : nullptr);
      };
      salvage::XmlSalvage result = salvageUpTo(good);
      // A part damaged in its data, not merely cut short: the paragraph, row or string item the
      // cut falls in may hold garbage that parsed, so the start kept ends before it. A document
      // cut short ends after its last whole paragraph too, as after a gap: half a paragraph
      // would read as if it were the whole of it.
      const EntryState state = damaged ? found->second->state : EntryState::Intact;
      const std::optional<salvage::ResumeKind> resumeKind = salvage::ResumeKindOf(part);
      const bool cutShortDocument = state == EntryState::DataShort && (resumeKind == salvage::ResumeKind::WordDocument || resumeKind == salvage::ResumeKind::Slide);
      if (damaged && (state != EntryState::DataShort || cutShortDocument) && state != EntryState::BadMethod && !result.wellFormed && result.salvaged &&
          result.bytesKept <= kMaxTrimmedStart && resumeKind) {
        if (const std::optional<std::string> head = salvage::ReadPartHead(path, static_cast<size_t>(result.bytesKept))) {
          const size_t end = salvage::KeptStartEnd(*head, head->size(), *resumeKind, cutShortDocument, found->second->vouchedBytes);
          if (end < result.bytesKept) result = salvageUpTo(end);
        }
      }
      if (references.written && unwritten) m_fixed[part] = references;
      if (result.wellFormed) {
        if (damaged) {
          PartSalvage& entry = Entry(part);
          entry.bytesKept = result.bytesKept;
          entry.mayDiffer = crcOnly;
          entry.detail = crcOnly ? mayDifferDetail : "damaged entry, content complete";
        }
        continue;
      }
      if (kind == salvage::XmlPartKind::SharedStrings) m_sharedStringsCut = true;
      if (salvage::IsThemePart(part)) {
        const std::optional<std::string> kept = result.salvaged ? salvage::ReadPartHead(path, static_cast<size_t>(result.bytesKept)) : std::nullopt;
        const std::optional<size_t> elementsEnd = kept ? salvage::ThemeElementsEnd(*kept) : std::nullopt;
        if (!elementsEnd) {
          std::error_code ec;
          fs::remove(replacement, ec);
          StandIn(part, fs::file_size(path, ec));
          continue;
        }
        // What follows the elements, cut, may lack children it requires: it is all optional.
        if (*elementsEnd < result.bytesKept) result = salvageUpTo(*elementsEnd);
      }
      if (!result.salvaged) {
        Drop(part, result.bytesDropped, "nothing well-formed survived");
        continue;
      }
      if (unwritten) {
        Stored(part, unwritten->keep + unwritten->tail.size(), "truncated", result.detail);
        m_cuts[part] = std::move(*unwritten);
      } else if (StoreFile(part, replacement, "truncated", result.detail)) {
        m_parsedAsStored.insert(part);
      }
      PartSalvage& entry = Entry(part);
      entry.bytesKept = result.bytesKept;
      entry.bytesDropped = result.bytesDropped;
      entry.unitsKept = result.unitsKept;
      // Damage that decoded on (a CRC that does not match, a stream that broke without a place
      // to resume) shows only where the XML stops making sense: what came before may already be
      // changed bytes that happened to parse. Nothing here proves the start is as saved.
      if (state == EntryState::CrcMismatch || state == EntryState::DecodeFailed) entry.mayDiffer = true;
      if (kind == salvage::XmlPartKind::SharedStrings) m_sharedStrings = result.unitsKept;
      if (part == "xl/styles.xml") m_stylesCut = true;
    }
  }

  // Salvages a part the extraction decoded on after damage: its well-formed start, then what
  // the known stretches after the gaps hold that has a certain place. What follows a gap is
  // never judged together with what precedes it: an unknown number of bytes may lie between.
  // False when the part is too large to hold: the caller salvages its start from the file.
  bool SalvageAroundGaps(const std::string& part, const GapList& gaps, salvage::XmlPartKind kind) {
    // Mapped rather than read: a large sheet is neither zero-filled nor copied first. The
    // mapping goes before the part is replaced (a mapped file can't be on every system).
    std::optional<port::MappedFile> mapped;
    mapped.emplace(port::WidePath(port::FsPathText(PartPath(part))));
    std::optional<std::string> read;
    if (!mapped->Ok()) {
      read = ReadPart(PartPath(part));
      if (!read) return false;
    }
    const std::string_view data = read ? std::string_view(*read) : mapped->Data();
    const uint64_t dataSize = data.size();
    std::string_view start = data.substr(0, static_cast<size_t>(std::min<uint64_t>(gaps.front().start, data.size())));
    const std::optional<salvage::ResumeKind> resumeKind = salvage::ResumeKindOf(part);
    // The start's pages go as the salvage is done with them: its copy is what stays.
    std::function<void(size_t)> release;
    if (!read) release = [&mapped](size_t offset) { mapped->Release(offset); };
    salvage::XmlSalvage prefix = salvage::SalvageXml(start, kind, std::string_view::npos, release);
    // Where a document's start stops being well-formed, the paragraph it stops in may hold
    // garbage that parsed: it ends after the last whole paragraph instead. A sheet's or a string
    // table's loses its last whole row or item for the same reason. A file cut short decodes
    // no garbage. Where only the XML's form placed the damage (it decoded without error), a
    // document keeps no more than the paragraphs the resuming decoder vouches for: garbage that
    // decoded without error can run on in well-formed paragraphs for kilobytes first.
    auto found = m_input.entries.find(part);
    const bool cutShort = found != m_input.entries.end() && found->second->state == EntryState::DataShort;
    const bool crcOnly = found != m_input.entries.end() && found->second->state == EntryState::CrcMismatch;
    const bool wholeUnits = resumeKind && (*resumeKind == salvage::ResumeKind::WordDocument || *resumeKind == salvage::ResumeKind::Slide);
    if (resumeKind && !prefix.wellFormed && prefix.salvaged && !(cutShort && !wholeUnits)) {
      const size_t end = salvage::KeptStartEnd(data, static_cast<size_t>(prefix.bytesKept), *resumeKind, false,
                                               found != m_input.entries.end() ? found->second->vouchedBytes : 0,
                                               found != m_input.entries.end() && found->second->placedByXml, release);
      if (end < prefix.bytesKept) {
        start = start.substr(0, end);
        // The first answer's copy of the start goes before the second is made (assigning an
        // empty string would keep its storage).
        std::string().swap(prefix.xml);
        prefix = salvage::SalvageXml(start, kind, std::string_view::npos, release);
      }
    }
    if (prefix.wellFormed) {
      // Complete before its first gap: kept as it is.
      prefix.salvaged = true;
      prefix.xml = std::string(start);
      prefix.bytesKept = start.size();
      prefix.detail = "complete before its first gap";
    }
    // The start is in `prefix` now: its pages of the mapping go back.
    if (!read) mapped->Release(static_cast<size_t>(std::min<uint64_t>(gaps.front().start, dataSize)));
    if (resumeKind) {
      // The new text goes straight to the part's replacement: with the part and its kept start
      // already in memory, a copy of a large sheet more would pass the memory bound.
      const fs::path replacement = salvage::ReplacementPath(PartPath(part));
      std::FILE* out = port::OpenStdioPath(replacement, "wb");
      bool written = out != nullptr;
      const std::function<void(std::string_view)> write = [&](std::string_view piece) {
        written = written && std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
      };
      salvage::ResumedPart resumed = salvage::ResumeAfterGaps(
          data, gaps, *resumeKind, prefix, [this](uint64_t total) { return SheetsUseStringsUpTo(total); }, out ? &write : nullptr, release);
      mapped.reset();
      if (out && std::fclose(out) != 0) written = false;
      if (out && (!resumed.resumed || !written)) {
        std::error_code ec;
        fs::remove(replacement, ec);
      }
      if (resumed.resumed) {
        const std::string detail = prefix.salvaged ? Join(prefix.detail, resumed.detail) : resumed.detail;
        if (!out) Store(part, resumed.xml, "truncated", detail);
        else if (written) StoreFile(part, replacement, "truncated", detail);
        PartSalvage& entry = Entry(part);
        entry.bytesKept = prefix.bytesKept + resumed.bytesResumed;
        entry.bytesDropped = dataSize - std::min<uint64_t>(dataSize, entry.bytesKept);
        entry.unitsKept = resumed.unitsBefore + resumed.unitsResumed;
        entry.gapsResumed = resumed.gaps;
        // Only where the XML stopped making sense is known of damage that left the CRC-32 the
        // one thing to tell of it: bytes outside the gaps may still be changed ones that parse.
        entry.mayDiffer = entry.mayDiffer || crcOnly;
        entry.unitsResumed = resumed.unitsResumed;
        entry.gaps = resumed.perGap;
        if (kind == salvage::XmlPartKind::SharedStrings) {
          m_sharedStringsCut = true;
          m_sharedStrings = resumed.stringCount;
          m_lostStrings = resumed.lostStrings;
        }
        return true;
      }
    }
    // Judged while the mapping that `data` views still stands.
    const bool standIn = salvage::IsThemePart(part) && (!prefix.salvaged || salvage::ThemeElementsEnd(data.substr(0, static_cast<size_t>(prefix.bytesKept))) !=
                                                                                std::optional<size_t>(static_cast<size_t>(prefix.bytesKept)));
    mapped.reset();
    if (kind == salvage::XmlPartKind::SharedStrings) m_sharedStringsCut = true;
    if (standIn) {
      StandIn(part, dataSize);
      return true;
    }
    if (!prefix.salvaged) {
      Drop(part, dataSize, "nothing well-formed survived");
      return true;
    }
    Store(part, prefix.xml, "truncated", prefix.detail);
    PartSalvage& entry = Entry(part);
    entry.mayDiffer = entry.mayDiffer || crcOnly;
    entry.bytesKept = prefix.bytesKept;
    entry.bytesDropped = dataSize - prefix.bytesKept;
    entry.unitsKept = prefix.unitsKept;
    if (kind == salvage::XmlPartKind::SharedStrings) m_sharedStrings = prefix.unitsKept;
    if (part == "xl/styles.xml") m_stylesCut = true;
    return true;
  }

  // Whether the worksheets, read whole, use shared-string indexes below `total` only and the
  // last of them too: what makes a table's declared item count more than its producer's word.
  // Sheets that are damaged themselves can say neither, and then the answer is no.
  bool SheetsUseStringsUpTo(uint64_t total) {
    if (total == 0) return false;
    bool lastUsed = false;
    for (const std::string& part : m_parts) {
      if (KindOf(part) != salvage::XmlPartKind::Worksheet) continue;
      auto entry = m_input.entries.find(part);
      if (entry != m_input.entries.end() && entry->second->state != EntryState::Intact) return false;
      const std::string path = port::FsPathText(PartPath(part));
      salvage::CellFix counts;
      bool past = false, reachesLast = false;
      if (!salvage::FixWorksheetReferencesFile(path, total, UINT64_MAX, "", &counts, &past) || past) return false;
      if (!lastUsed && !salvage::FixWorksheetReferencesFile(path, total - 1, UINT64_MAX, "", &counts, &reachesLast)) return false;
      lastUsed = lastUsed || reachesLast;
    }
    return lastUsed;
  }

  // Whether the part is its entry as its producer wrote it (decoded whole, CRC-32 matched) and
  // nothing since rewrote it.
  bool Verified(const std::string& part) {
    auto found = m_input.entries.find(part);
    if (found == m_input.entries.end() || found->second->state != EntryState::Intact) return false;
    auto report = m_report.find(part);
    return report == m_report.end() || (report->second.action == "kept" && report->second.detail.empty() && !report->second.mends);
  }

  // Whether the extraction's lexical check found the part free of what consumers refuse.
  bool LexicallyClean(const std::string& part) const {
    auto found = m_input.entries.find(part);
    return found != m_input.entries.end() && found->second->lexical && *found->second->lexical == salvage::LexicalFault::None;
  }

  // A part its producer wrote with a lexical mistake is mended where the mistake is rather than
  // cut there: everything after it is as intact as everything before.
  // Streamed from the part's file into its replacement: memory stays small whatever its size.
  bool MendInPlace(const std::string& part) {
    const fs::path path = PartPath(part);
    const fs::path replacement = salvage::ReplacementPath(path);
    salvage::ThrowIfStopped();
    salvage::XmlMend mend = salvage::MendLexicalFaultsInFile(path, replacement, m_budget);
    if (mend.cutShort) CutShort(part, kMendSearch);
    if (!mend.mended || !StoreFile(part, replacement, "kept", mend.detail)) {
      std::error_code ec;
      fs::remove(replacement, ec);
      return false;
    }
    PartSalvage& entry = Entry(part);
    entry.mends = mend.count;
    entry.firstMendOffset = mend.firstOffset;
    return true;
  }

  // A sheet cut at a damage may end in garbage the decoder gave before it noticed the damage;
  // where the rows' numbering breaks, the rows from just before the break go.
  void CutGarbageRows() {
    for (auto& [part, entry] : m_report) {
      if ((entry.action != "truncated" && !entry.mayDiffer) || KindOf(part) != salvage::XmlPartKind::Worksheet || !m_parts.count(part)) continue;
      // Data that merely ends (a file cut short) decodes no garbage: only corrupt data does.
      auto found = m_input.entries.find(part);
      if (found == m_input.entries.end() || found->second->state == EntryState::DataShort) continue;
      WriteCut(part);
      // Mapped, not read: most sheets' numbering holds, and a large one is then only looked at.
      std::optional<port::MappedFile> mapped;
      mapped.emplace(port::WidePath(port::FsPathText(PartPath(part))));
      std::optional<std::string> read;
      if (!mapped->Ok()) read = ReadPart(PartPath(part));
      if (!mapped->Ok() && !read) continue;
      const uint64_t size = read ? read->size() : mapped->Data().size();
      uint64_t dropped = 0, kept = 0;
      std::function<void(size_t)> release;
      if (!read) release = [&mapped](size_t offset) { mapped->Release(offset); };
      std::optional<std::string> cut = salvage::CutAtBrokenNumbering(read ? std::string_view(*read) : mapped->Data(), &dropped, &kept, release);
      mapped.reset();
      if (!cut) continue;
      Store(part, *cut, "truncated", std::to_string(dropped) + " rows from where the numbering breaks dropped (garbage before the damage)");
      entry.unitsKept = kept;
      entry.bytesDropped += size - cut->size();
      entry.bytesKept -= std::min<uint64_t>(entry.bytesKept, size - cut->size());
    }
  }

  void CheckStyles() {
    if (m_format != OfficeFormat::Spreadsheet) return;
    if (!m_parts.count("xl/styles.xml")) {
      m_cellFormats = 1;  // a reader without formats knows the default one only
      return;
    }
    if (!m_stylesCut) return;
    const CellFormatCount formats = CutStylesCellFormats();
    if (formats.count == 0) {
      // A format table without cell formats makes every cell's format index dangle.
      Drop("xl/styles.xml", formats.partSize, "no cell format survived");
      m_cellFormats = 1;
    } else {
      m_cellFormats = formats.count;
    }
  }

  // The main part as the package's own relationships name it, when that part is here and is
  // a main part of the format (a relationship pointing elsewhere must not get a workbook
  // written over, say, the styles); else the standard name.
  std::string MainPart() {
    std::optional<std::string> text = m_parts.count(kPackageRelationshipsPart) ? ReadPart(PartPath(kPackageRelationshipsPart)) : std::nullopt;
    auto rels = text ? package::ParseRelationships(*text) : std::nullopt;
    const std::string officeDocument = std::string(kOfficeRelationshipTypeBase) + "officeDocument";
    const char* root = m_format == OfficeFormat::Spreadsheet    ? "workbook"
                       : m_format == OfficeFormat::Presentation ? "presentation"
                                                                         : "document";
    for (const auto& r : rels.value_or(std::vector<package::Relationship>{})) {
      std::string target = package::ResolveTarget("", r.target);
      if (r.type != officeDocument || r.targetMode == "External" || !m_parts.count(target)) continue;
      // The root's tag is nearly always in the first few kilobytes: the whole stretch it may lie
      // in is read only when it is not there with room to spare.
      std::optional<std::string> xml = salvage::ReadPartHead(PartPath(target), kRootTagMostly);
      size_t tag = xml ? salvage::FindRootStartTag(*xml) : std::string::npos;
      if (xml && xml->size() == kRootTagMostly && (tag == std::string::npos || tag + kRootTagRoom > xml->size())) {
        xml = salvage::ReadPartHead(PartPath(target), kRootTagWithin);
        tag = xml ? salvage::FindRootStartTag(*xml) : std::string::npos;
      }
      if (tag == std::string::npos) continue;
      size_t nameEnd = xml->find_first_of(" \t\r\n/>", tag);
      std::string qname = xml->substr(tag + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - tag - 1);
      if (qname == root || qname.ends_with(std::string(":") + root)) return target;
    }
    return MainPartName(m_format);
  }

  void FixMainPart() {
    std::string main = MainPart();
    std::string rels = package::RelationshipsPartOf(main);
    if (!m_parts.count(main) && m_format == OfficeFormat::Presentation) {
      // Readers open no presentation without its list of slides: it is written anew from the
      // parts present, and the fix below ties it to them.
      std::optional<std::string> relsText = m_parts.count(rels) ? ReadPart(PartPath(rels)) : std::nullopt;
      auto oldRels = relsText ? package::ParseRelationships(*relsText) : std::nullopt;
      std::optional<std::string> master = ReadPart(PartPath("ppt/slideMasters/slideMaster1.xml"));
      auto rebuilt = salvage::RebuildPresentation(m_parts, oldRels.value_or(std::vector<package::Relationship>{}),
                                                  master ? std::optional<std::string_view>(*master) : std::nullopt);
      if (rebuilt) {
        Store(main, rebuilt->xml, "rebuilt",
              "rebuilt listing " + std::to_string(rebuilt->slides) + (rebuilt->slides == 1 ? " slide" : " slides") + (rebuilt->wide ? ", 16:9" : ", 4:3"));
        main = MainPartName(m_format);
        rels = package::RelationshipsPartOf(main);
      }
    }
    if (!m_parts.count(main) && m_format != OfficeFormat::Spreadsheet) return;
    // A large main part (a document's body) is summed up as a stream first; its text is read
    // only when the part itself must change.
    std::error_code ec;
    const bool large = m_parts.count(main) && fs::file_size(PartPath(main), ec) > kWholeMainPart && !ec;
    std::optional<std::string> relsXml = m_parts.count(rels) ? ReadPart(PartPath(rels)) : std::nullopt;
    const bool cut = m_report.count(main) && m_report[main].action == "truncated";
    // A large body and the relationships it uses, both as their producer wrote them: the body can
    // only need a change when a relationship must go, which the relationships alone tell. Only
    // then is the body read.
    if (large && m_format == OfficeFormat::WordProcessing && relsXml && Verified(main) && Verified(rels) && !cut) {
      const std::string bare = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";
      salvage::MainPartFix fix = salvage::FixMainPart(m_format, m_parts, std::string_view(bare), std::string_view(*relsXml), main, false);
      if (!fix.relsXml && !fix.mainXml) return;
    }
    // A part as its producer wrote it without a lexical fault, or as written here once the parser
    // took it, has its tags walked for the summary without the parser.
    const bool vouched = m_parsedAsStored.count(main) || (Verified(main) && LexicallyClean(main));
    std::optional<std::string> mainXml = !m_parts.count(main) ? std::nullopt
                                         : large               ? salvage::MainPartSkeleton(port::FsPathText(PartPath(main)), vouched)
                                                               : ReadPart(PartPath(main));
    salvage::MainPartFix fix = salvage::FixMainPart(
        m_format, m_parts, mainXml ? std::optional<std::string_view>(*mainXml) : std::nullopt,
        relsXml ? std::optional<std::string_view>(*relsXml) : std::nullopt, main, cut);
    if (large && mainXml && fix.mainXml) {
      mainXml = ReadPart(PartPath(main));
      fix = salvage::FixMainPart(m_format, m_parts, mainXml ? std::optional<std::string_view>(*mainXml) : std::nullopt,
                                 relsXml ? std::optional<std::string_view>(*relsXml) : std::nullopt, main, cut);
    }
    if (fix.mainXml) Store(main, *fix.mainXml, fix.mainRebuilt ? "rebuilt" : "kept", fix.mainDetail);
    else if (!fix.mainDetail.empty()) Entry(main).detail = Join(Entry(main).detail, fix.mainDetail);
    if (fix.tiedByOrder) Entry(main).mayDiffer = true;
    if (m_format == OfficeFormat::Spreadsheet) {
      m_result.lostSheets = fix.lostSheets;
      m_result.recoveredSheets = fix.recoveredSheets;
      m_result.sheetsTiedByOrder = fix.tiedByOrder > 0;
    }
    if (fix.relsXml && m_parts.count(main)) Store(rels, *fix.relsXml, fix.relsRebuilt ? "rebuilt" : "kept", fix.relsDetail);
  }

  // The package's own relationships must lead to the main part; the bookkeeping repair may
  // have written them while the main part was still missing.
  void FixPackageRelationships() {
    if (!m_parts.count(kPackageRelationshipsPart)) return;
    // Readers follow the package's relationships to its properties and preview too, and refuse
    // a package whose relationship leads nowhere ("gone" is "not a regular file").
    if (std::optional<std::string> text = ReadPart(PartPath(kPackageRelationshipsPart))) {
      std::set<std::string> dropped;
      if (std::optional<std::string> fixed = package::DropDanglingRelationships(*text, "", m_parts, &dropped))
        Store(kPackageRelationshipsPart, *fixed, "kept", std::to_string(dropped.size()) + " relationships to absent parts dropped");
    }
    std::string main = MainPart();
    if (!m_parts.count(main)) return;
    std::optional<std::string> text = ReadPart(PartPath(kPackageRelationshipsPart));
    if (!text) return;
    auto rels = package::ParseRelationships(*text);
    if (!rels) return;
    const std::string officeDocument = std::string(kOfficeRelationshipTypeBase) + "officeDocument";
    package::RelationshipIds ids;
    for (const auto& r : *rels) {
      ids.Use(r.id);
      if (r.type == officeDocument && m_parts.count(package::ResolveTarget("", r.target))) return;
    }
    bool retargeted = false;
    for (auto& r : *rels)
      if (r.type == officeDocument && !retargeted) {
        r.target = main;
        retargeted = true;
      }
    if (!retargeted) {
      rels->push_back({ids.Next(), officeDocument, main, ""});
    }
    Store(kPackageRelationshipsPart, package::WriteRelationshipsXml(*rels), "kept", "relationship to the main part restored");
  }

  // Relationships of every other part that lead to parts that are gone: readers follow them
  // and fail, so they go, and so do the worksheet elements that use them.
  void FixPartRelationships() {
    std::string mainRels = package::RelationshipsPartOf(MainPart());
    for (const std::string& rels : std::set<std::string>(m_parts)) {
      salvage::ThrowIfStopped();
      if (rels == kPackageRelationshipsPart || rels == mainRels) continue;
      std::optional<std::string> source = package::SourceOfRelationships(rels);
      if (!source) continue;
      std::optional<std::string> text = ReadPart(PartPath(rels));
      if (!text) continue;
      std::set<std::string> dropped;
      std::optional<std::string> fixed = package::DropDanglingRelationships(*text, *source, m_parts, &dropped);
      if (!fixed) continue;
      Store(rels, *fixed, "kept", std::to_string(dropped.size()) + " relationships to absent parts dropped");
      if (KindOf(*source) != salvage::XmlPartKind::Worksheet || !m_parts.count(*source)) continue;
      WriteCut(*source);
      if (!m_parts.count(*source)) continue;
      std::optional<std::string> sheet = ReadPart(PartPath(*source));
      if (!sheet) continue;
      if (std::optional<std::string> cleaned = salvage::RemoveWorksheetReferences(*sheet, dropped))
        Store(*source, *cleaned, "kept", "elements using relationships to absent parts removed");
    }
  }

  // Each sheet is first only counted, as a stream; it is written again only where a reference
  // really dangles, and then as a stream too.
  void FixWorksheets() {
    if (m_format != OfficeFormat::Spreadsheet) return;
    const bool hasStrings = m_parts.count("xl/sharedStrings.xml") > 0;
    const uint64_t stringLimit = SharedStringLimit();
    if (stringLimit == UINT64_MAX && m_cellFormats == UINT64_MAX) return;
    uint64_t references = 0;
    for (const std::string& part : std::set<std::string>(m_parts)) {
      salvage::ThrowIfStopped();
      if (KindOf(part) != salvage::XmlPartKind::Worksheet) continue;
      const fs::path path = PartPath(part);
      if (m_lostStrings) WriteCut(part);
      if (!m_parts.count(part)) continue;
      auto pending = m_cuts.find(part);
      const salvage::PendingCut* cut = pending == m_cuts.end() ? nullptr : &pending->second;
      if (auto fixed = m_fixed.find(part); fixed != m_fixed.end()) {
        const salvage::CutReferences done = fixed->second;
        m_fixed.erase(fixed);
        if (cut && done.sharedStrings == stringLimit && done.cellFormats == m_cellFormats) {
          references += done.sharedStringRefs;
          if (!done.changed) {
            std::error_code ec;
            fs::remove(done.outPath, ec);
            continue;
          }
          std::string detail;
          if (done.valuesDropped) detail = std::to_string(done.valuesDropped) + " cell values whose shared string was lost removed";
          if (done.formatsDropped) detail = Join(detail, std::to_string(done.formatsDropped) + " references to lost cell formats removed");
          if (StoreFile(part, done.outPath, "kept", detail)) m_cuts.erase(part);
          Entry(part).valuesDropped += done.valuesDropped;
          Entry(part).formatsDropped += done.formatsDropped;
          continue;
        }
        std::error_code ec;
        fs::remove(done.outPath, ec);
      }
      if (m_lostStrings) {
        // Indexes lost between the table's start and its recovered tail: the streamed pass
        // below knows only a limit.
        std::optional<std::string> xml = ReadPart(path);
        uint64_t dropped = 0;
        std::optional<std::string> fixed = xml ? salvage::DropValuesOfLostStrings(*xml, *m_lostStrings, &dropped) : std::nullopt;
        if (fixed) {
          Store(part, *fixed, "kept", std::to_string(dropped) + " cell values whose shared string was lost removed");
          Entry(part).valuesDropped += dropped;
        }
      }
      salvage::CellFix counts;
      bool dangles = false;
      if (!salvage::FixWorksheetReferencesFile(port::FsPathText(path), stringLimit, m_cellFormats, "", &counts, &dangles, cut)) continue;
      if (!dangles) {
        references += counts.sharedStringRefs;
        continue;
      }
      const fs::path replacement = salvage::ReplacementPath(path);
      if (!salvage::FixWorksheetReferencesFile(port::FsPathText(path), stringLimit, m_cellFormats, port::FsPathText(replacement), &counts, &dangles, cut)) {
        std::error_code ec;
        fs::remove(replacement, ec);
        continue;
      }
      references += counts.sharedStringRefs;
      std::string detail;
      if (counts.valuesDropped) detail = std::to_string(counts.valuesDropped) + " cell values whose shared string was lost removed";
      if (counts.formatsDropped) detail = Join(detail, std::to_string(counts.formatsDropped) + " references to lost cell formats removed");
      // The rewrite read the cut: once it takes the part's place the cut is done.
      if (StoreFile(part, replacement, "kept", detail)) m_cuts.erase(part);
      Entry(part).valuesDropped += counts.valuesDropped;
      Entry(part).formatsDropped += counts.formatsDropped;
    }
    if (hasStrings && m_sharedStringsCut) salvage::SetRootAttributeInFile(PartPath("xl/sharedStrings.xml"), "count", std::to_string(references));
  }

  void FixContentTypes() {
    RelistContentTypes();
    // Whoever wrote the part last, an element without a type makes readers refuse the package.
    const std::string part = kContentTypesPart;
    std::optional<std::string> xml = m_parts.count(part) ? ReadPart(PartPath(part)) : std::nullopt;
    uint64_t completed = 0;
    std::optional<std::string> typed =
        xml ? package::CompleteContentTypes(*xml, [this](bool isDefault, const std::string& key) { return CatalogueType(isDefault, key); },
                                            &completed)
            : std::nullopt;
    if (typed) Store(part, *typed, "kept", std::to_string(completed) + " elements without a content type given one");
  }

  OfficeFormat CatalogueFormat() const {
    return m_format == OfficeFormat::Spreadsheet    ? OfficeFormat::Spreadsheet
           : m_format == OfficeFormat::Presentation ? OfficeFormat::Presentation
                                                             : OfficeFormat::WordProcessing;
  }

  // The type an element of the content-types part lacks, from the catalogue the repair writes
  // the part with: the part-name rules first, then the extension table.
  std::string CatalogueType(bool isDefault, const std::string& key) {
    if (!isDefault)
      if (auto type = FindPartContentType(CatalogueFormat(), port::ToUtf16(key))) return std::string(*type);
    std::string extension = isDefault ? key : key.substr(key.rfind('.') == std::string::npos ? key.size() : key.rfind('.') + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::u16string wide = port::ToUtf16(extension);
    for (const auto& [known, code] : ExtensionTable()) {
      if (known != wide) continue;
      if (auto type = DefaultContentType(code, wide, u"", m_format)) return *type;
    }
    if (extension == "rels") return kRelationshipsContentType;
    if (extension == "xml") return "application/xml";
    return "application/octet-stream";
  }

  void RelistContentTypes() {
    const std::string part = kContentTypesPart;
    const auto& rewritten = m_input.bookkeepingRewritten;
    bool regenerated = std::find(rewritten.begin(), rewritten.end(), part) != rewritten.end();
    bool partsChanged = !m_created.empty() ||
                        std::any_of(m_report.begin(), m_report.end(), [](const auto& e) { return e.second.action == "dropped"; });
    if (regenerated) {
      if (!partsChanged) return;
      // Written from the listing, so it must see the parts as they are now.
      m_file.m_fileList.clear();
      m_file.ListFiles(m_file.m_workFolder, u"");
      m_file.WriteContentTypes();
      Entry(part).detail = Join(Entry(part).detail, "written again from the parts present after salvage");
      return;
    }
    std::optional<std::string> xml = m_parts.count(part) ? ReadPart(PartPath(part)) : std::nullopt;
    if (!xml) return;
    OfficeFormat catalogue = CatalogueFormat();
    std::vector<std::pair<std::string, std::string>> added;
    for (const std::string& created : m_created) {
      if (created.ends_with(".rels")) continue;  // covered by the "rels" default
      if (auto type = FindPartContentType(catalogue, u"/" + port::ToUtf16(created))) added.emplace_back(created, std::string(*type));
    }
    uint64_t dropped = 0;
    std::optional<std::string> fixed = package::FixContentTypes(*xml, m_parts, added, &dropped);
    if (!fixed) return;
    std::string detail;
    if (dropped) detail = std::to_string(dropped) + " overrides for absent parts dropped";
    if (!added.empty()) detail = Join(detail, std::to_string(added.size()) + " overrides for rebuilt parts added");
    Store(part, *fixed, "kept", detail);
  }

  COfficeFile& m_file;
  const SalvageInput& m_input;
  // A part's file: part names are UTF-8, which a Windows path built from narrow text would not read as such.
  fs::path PartPath(const std::string& part) const { return m_root / port::FsPath(part); }

  fs::path m_root;
  limits::SearchBudget m_budget;  // what is left of the package's, for the mends
  OfficeFormat m_format;
  std::set<std::string> m_parts;
  std::set<std::string> m_created;
  std::map<std::string, PartSalvage> m_report;
  std::set<std::string> m_parsedAsStored;  // parts whose file the parser accepted as it stands
  std::map<std::string, salvage::PendingCut> m_cuts;  // worksheets cut but not yet written
  std::map<std::string, salvage::CutReferences> m_fixed;  // their references fixed in the same pass
  bool m_sharedStringsCut = false;
  uint64_t m_sharedStrings = 0;
  std::optional<salvage::StringRange> m_lostStrings;  // shared strings lost between the table's start and its tail
  bool m_stylesCut = false;
  SalvageReport m_result;  // what the report says beyond its parts
  uint64_t m_cellFormats = UINT64_MAX;
};

}  // namespace

SalvageReport SalvagePackage(COfficeFile& file, const SalvageInput& input) {
  salvage::StopScope stopScope(input.stop);
  try {
    return PackageSalvage(file, input).Run();
  } catch (const salvage::Stopped&) {
    SalvageReport report;
    report.parts.push_back({u"", "kept", 0, 0, 0, false, "salvage stopped on request"});
    return report;
  } catch (...) {
    // Salvage comes on top of the repair: when it cannot finish, every part it already wrote is
    // whole (parts are replaced in one rename), the rest stays as the repair left it, and the
    // report says so.
    SalvageReport report;
    report.parts.push_back({u"", "kept", 0, 0, 0, false, "salvage stopped early: out of memory or a file error"});
    return report;
  }
}
