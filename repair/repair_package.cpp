// One repair from start to end as a value: extraction, the bookkeeping repair, salvage, and the
// judgement whether the document's content survived.

#include <libxml/parser.h>

#include <algorithm>
#include <mutex>
#include <filesystem>
#include <set>
#include <system_error>

#include "port/file_io.h"
#include "port/fs_path.h"
#include "port/memory.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "repair/package/input_kind.h"
#include "repair/package/office_file.h"
#include "repair/package/work_tree.h"
#include "repair/repair_package.h"
#include "repair/repair_summary.h"
#include "repair/salvage/xml_lexical_check.h"
#include "ziplib/cratekit.h"

namespace fs = std::filesystem;

size_t RepairOutcome::EntriesDamaged() const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const EntryOutcome& e) { return WasDamaged(e.state); }));
}

namespace {

constexpr const char16_t* kBookkeepingParts[] = {kPackageRelationshipsPart16, kContentTypesPart16};

EntryState StateOf(int32_t kind) {
  switch (kind) {
    case CRATE_ENTRY_OK: return EntryState::Intact;
    case CRATE_ENTRY_DECODE_FAILED: return EntryState::DecodeFailed;
    case CRATE_ENTRY_DATA_SHORT: return EntryState::DataShort;
    case CRATE_ENTRY_BAD_METHOD: return EntryState::BadMethod;
    case CRATE_ENTRY_UNSAFE_NAME: return EntryState::UnsafeName;
    case CRATE_ENTRY_FOLDER: return EntryState::Folder;
    case CRATE_ENTRY_CRC_MISMATCH: return EntryState::CrcMismatch;
    case CRATE_ENTRY_DUPLICATE: return EntryState::Duplicate;
    case CRATE_ENTRY_CORRECTED: return EntryState::Corrected;
    case CRATE_ENTRY_PROBABLY_CORRECTED: return EntryState::ProbablyCorrected;
    default: return EntryState::NotWritten;
  }
}

// The findings of the extraction this thread just ran: the library's answer to that call. Their
// gaps are read in the library's record, which stays until this thread's next extraction.
std::vector<EntryOutcome> ExtractionFindings() {
  std::vector<EntryOutcome> entries;
  const CrateFinding* findings = nullptr;
  const size_t count = crate_last_findings(&findings);
  entries.reserve(count);
  for (size_t i = 0; findings && i < count; ++i) {
    entries.push_back({port::ToUtf8(findings[i].name ? findings[i].name : u""), StateOf(findings[i].kind), findings[i].headerOffset,
                       findings[i].declaredSize, findings[i].decodedSize, GapList::View(findings[i].gaps, findings[i].gapCount),
                       salvage::WatchedFault(findings[i].watched), findings[i].searchesCut, findings[i].searchWork,
                       findings[i].vouchedBytes, findings[i].placedByXml != 0});
  }
  return entries;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool AnyPartUnder(const fs::path& root, const std::string& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = port::FsPathText(it->path().filename());
    if (name.starts_with(prefix) && name.ends_with(".xml") && IsRegularFile(it->path())) return true;
  }
  return false;
}

// What is gone for good when the document's content did not survive, else "".
std::string LostContent(const COfficeFile& file, const fs::path& root) {
  if (file.Format() == OfficeFormat::WordProcessing) {
    return IsRegularFile(root / "word/document.xml") ? "" : "nothing of the document's body could be recovered";
  }
  if (file.Format() == OfficeFormat::Presentation) {
    return AnyPartUnder(root, "ppt/slides", "slide") ? "" : "not a single slide could be recovered";
  }
  return AnyPartUnder(root, "xl/worksheets", "") || AnyPartUnder(root, "xl/chartsheets", "") ? ""
                                                                                             : "not a single worksheet could be recovered";
}

bool Stopped(const RepairOptions& options) { return options.stop && options.stop->load(); }

// The library's calls on this thread see the caller's stop and disk allowance for the scope's life.
class LibraryControl {
 public:
  LibraryControl(const std::atomic<bool>* stop, const std::function<bool(uint64_t)>* takeDisk) : m_stop(stop), m_takeDisk(takeDisk) {
    m_control.context = this;
    m_control.stop_requested = [](void* self) { return Stopped(static_cast<LibraryControl*>(self)->m_stop) ? 1 : 0; };
    m_control.take_disk = [](void* self, uint64_t bytes) {
      const std::function<bool(uint64_t)>* take = static_cast<LibraryControl*>(self)->m_takeDisk;
      return !take || !*take || (*take)(bytes) ? 1 : 0;
    };
    crate_set_run_control(&m_control);
  }
  ~LibraryControl() { crate_set_run_control(nullptr); }
  LibraryControl(const LibraryControl&) = delete;
  LibraryControl& operator=(const LibraryControl&) = delete;

 private:
  static bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }
  const std::atomic<bool>* m_stop;
  const std::function<bool(uint64_t)>* m_takeDisk;
  CrateRunControl m_control{};
};

// Why no package object could be made for `path`: its name, or the file itself.
std::string NotAPackageReason(const std::u16string& path, InputKind kind) {
  if (!HasPackageExtension(path)) return "the file name does not end in an Office package's extension (.xlsx, .docx, .pptx)";
  uint64_t size = 0;
  port::FileHandle file = port::OpenFileForReading(path, &size);
  if (file == port::kNoFile) return "the file could not be opened: it may be missing, unreadable, or in use by another program";
  port::CloseFile(file);
  if (std::string text = InputKindText(kind); !text.empty()) return text;
  return "the file could not be read for repair";
}

// Parts the repair wrote (rebuilt, cut, mended) take the input's time, extracted ones kept their
// entries' own: the same input gives the same package, byte for byte, whenever it is repaired.
void StampWrittenParts(const fs::path& root, fs::file_time_type since, const std::u16string& input) {
  std::error_code ec;
  const fs::file_time_type stamp = fs::last_write_time(port::FsPath(port::NarrowPath(input)), ec);
  if (ec) return;
  // Visited one by one: a package may hold a hundred thousand parts, and a list of their names
  // would be held beside everything else the repair holds.
  VisitPartFiles(port::WidePath(port::FsPathText(root)), [&](const std::u16string& part) {
    const fs::path file = root / port::FsPath(port::NarrowPath(part));
    std::error_code fe;
    if (fs::last_write_time(file, fe) < since || fe) return;
    fs::last_write_time(file, stamp, fe);
  });
}

RepairRun Repair(const std::u16string& path, const RepairOptions& options) {
  // The XML library sets itself up on first use; repairs may start on several threads at once.
  static std::once_flag xmlReady;
  std::call_once(xmlReady, [] { xmlInitParser(); });
  RepairRun run;
  RepairOutcome& outcome = run.outcome;
  const fs::file_time_type started = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  const LibraryControl control(options.stop, &options.takeDisk);
  try {
    // A file of another format is told as such, not taken apart as a damaged package.
    const InputKind kind = SniffInput(path);
    if (IsForeignFormat(kind)) {
      outcome.result = RepairResult::NothingRecoverable;
      outcome.otherFormat = true;
      outcome.refusal = InputKindText(kind);
      outcome.summary = {"Not repaired: " + outcome.refusal};
      return run;
    }
    std::unique_ptr<COfficeFile> file =
        CreateOfficeFile(path, options.tempPath.empty() ? port::GetTempPath() : options.tempPath);
    if (!file) {
      outcome.result = RepairResult::NotAPackage;
      outcome.refusal = NotAPackageReason(path, kind);
      outcome.summary = {"Not repaired: " + outcome.refusal};
      return run;
    }
    outcome.entries = ExtractionFindings();
    const fs::path root(file->m_workFolder);
    auto fail = [&](RepairResult result, std::string lost) {
      outcome.result = result;
      outcome.lost = std::move(lost);
      DeleteFolderContents(file->m_workFolder);
      return std::move(run);
    };
    if (Stopped(options)) return fail(RepairResult::Stopped, "");
    if (outcome.entries.empty()) {
      outcome.refusal = InputKindText(kind);
      if (outcome.refusal.empty()) outcome.refusal = "no part of an Office package was found in the file";
      outcome.summary = {"Not repaired: " + outcome.refusal};
      return fail(RepairResult::NothingRecoverable, "no ZIP entry was found");
    }
    // A part the disk would not take in full is not passed off as repaired.
    for (const EntryOutcome& e : outcome.entries)
      if (e.state == EntryState::NotWritten) return fail(RepairResult::Failed, e.name + " could not be written in full");

    // A bookkeeping part whose data failed a check is rebuilt from the parts present, like one
    // that does not load: a changed byte may leave it well-formed yet wrong.
    for (const char16_t* part : kBookkeepingParts) {
      const std::string name = port::ToUtf8(part);
      for (const EntryOutcome& e : outcome.entries)
        if (e.name == name && IsDamage(e.state)) std::filesystem::remove(root / port::FsPath(name));
    }
    file->m_fileList.clear();
    file->ListFiles(file->m_workFolder, u"");
    file->m_rewritten.clear();
    file->Repair();
    // The listing served the bookkeeping repair: a name per part, not kept for the steps after.
    std::vector<std::u16string>().swap(file->m_fileList);
    port::ReleaseFreedMemory();
    for (const std::u16string& part : file->m_rewritten) outcome.bookkeepingRewritten.push_back(port::ToUtf8(part));
    // A part rebuilt from nothing was never recorded by the extraction; packing packs only what
    // is recorded.
    for (const char16_t* part : kBookkeepingParts)
      if (IsRegularFile(root / port::FsPath(port::NarrowPath(part)))) crate_record_entry(part);
    if (Stopped(options)) return fail(RepairResult::Stopped, "");

    SalvageInput input;
    {
      std::vector<const EntryOutcome*> held;
      for (const EntryOutcome& e : outcome.entries)
        if (e.state != EntryState::Duplicate && e.state != EntryState::UnsafeName) held.push_back(&e);
      input.entries = EntriesByName(held);
    }
    input.bookkeepingRewritten = outcome.bookkeepingRewritten;
    input.stop = options.stop;
    // One budget for every search of the package: what the extraction's searches spent is gone.
    std::error_code sizeError;
    const uint64_t inputSize = fs::file_size(port::FsPath(port::NarrowPath(path)), sizeError);
    input.budget = limits::SearchBudget::ForInput(sizeError ? 0 : inputSize);
    for (const EntryOutcome& e : outcome.entries) input.budget.Spend(e.searchWork);
    SalvageReport salvaged = SalvagePackage(*file, input);
    outcome.salvage = std::move(salvaged.parts);
    outcome.lostSheets = std::move(salvaged.lostSheets);
    outcome.recoveredSheets = std::move(salvaged.recoveredSheets);
    outcome.sheetsTiedByOrder = salvaged.sheetsTiedByOrder;
    if (Stopped(options)) return fail(RepairResult::Stopped, "");

    if (std::string lost = LostContent(*file, root); !lost.empty()) {
      outcome.summary = {"Nothing could be recovered: " + lost};
      return fail(RepairResult::NothingRecoverable, lost);
    }
    outcome.summary = SummaryLines(outcome, port::FsPathText(root));
    StampWrittenParts(root, started, path);
    outcome.result = RepairResult::Repaired;
    run.file = std::move(file);
  } catch (...) {
    outcome.result = RepairResult::Failed;
    run.file.reset();
  }
  return run;
}

}  // namespace

RepairRun RepairPackage(const std::u16string& path, const RepairOptions& options) {
  RepairRun run = Repair(path, options);
  // Only the salvage reads the gaps, and they are read in this thread's extraction record: no
  // finding outlives the run with a view of it.
  for (EntryOutcome& e : run.outcome.entries) e.gaps = GapList();
  return run;
}

bool PackRepairedPackage(COfficeFile& file, const std::string& target, const std::atomic<bool>* stop) {
  file.m_packedPath = target;
  // The repair's steps freed what they listed (a name per part, several times over) on their
  // threads; packing holds libzip's record of every entry until the archive is closed, on this
  // one. Without this, a package of a hundred thousand entries held both at once.
  port::ReleaseFreedMemory();
  const LibraryControl control(stop, nullptr);
  const bool packed = icompress(target.c_str());
  // And what libzip held of every entry, before the working folder is emptied on another thread.
  port::ReleaseFreedMemory();
  return packed;
}
