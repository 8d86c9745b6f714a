// The run of one command line over its inputs.
#include "repair_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>
#include <thread>

#include "batch.h"
#include "port/file_attributes.h"
#include "port/file_identity.h"
#include "port/file_io.h"
#include "port/files.h"
#include "port/fs_path.h"
#include "port/output_tree.h"
#include "port/path_separators.h"
#include "port/publish_file.h"
#include "port/remove_tree.h"
#include "port/run_lock.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "repair/commands.h"
#include "repair/package/office_file.h"
#include "repair/package/work_tree.h"
#include "repair/repair_package.h"
#include "repair/repair_summary.h"

namespace cli {

namespace {

std::string FileName(const std::string& path) { return path.substr(port::FolderOf(path).size()); }

std::string ErrnoText(int error) { return std::strerror(error); }

// The file a path names, links followed.
std::optional<port::FileIdentity> Identify(const std::string& path) { return port::IdentifyFile(port::WidePath(path)); }

void RemoveTree(const std::string& folder) { port::RemoveTree(port::WidePath(folder)); }

constexpr const char* kStoppedText = "stopped before the output was written";
constexpr const char16_t* kRunFolderPrefix = u"sheetmend-cli-";

std::string ExistsText(const std::string& output) { return "output " + output + " exists (use --force to replace it)"; }

const char* FileKindText(port::FileKind kind) {
  switch (kind) {
    case port::FileKind::Folder: return "a folder";
    case port::FileKind::Fifo: return "a FIFO";
    case port::FileKind::Socket: return "a socket";
    case port::FileKind::Device: return "a device";
    default: return "not a file";
  }
}

// Judged before it is read: opening a FIFO waits for a writer, and a device may never end. The
// open itself must not wait either (the name may have changed since), and must meet the same
// regular file. Empty when the input can be read.
std::string CheckInput(const std::string& input, uint64_t& size) {
  const port::ReadableCheck check = port::CheckReadableFile(port::WidePath(input));
  if (check.error != 0) return "unreadable input: " + ErrnoText(check.error);
  if (check.kind == port::FileKind::Folder) return "is a folder (use --recursive)";
  if (check.kind != port::FileKind::Regular)
    return std::string("unreadable input: not a regular file (") + FileKindText(check.kind) + ")";
  if (!check.regularWhenOpened) return "unreadable input: not a regular file";
  size = check.size;
  return "";
}

std::string FailureText(const RepairOutcome& outcome) {
  switch (outcome.result) {
    case RepairResult::NotAPackage:
      if (!outcome.refusal.empty()) return "not repaired: " + outcome.refusal;
      return "unreadable input: the package could not be opened for extraction";
    case RepairResult::NothingRecoverable:
      if (!outcome.refusal.empty()) return "not repaired: " + outcome.refusal;
      if (outcome.entries.empty()) return "not an Office package: no ZIP entry found";
      return "nothing recoverable: " + outcome.lost;
    case RepairResult::Stopped: return kStoppedText;
    case RepairResult::Failed:
      if (!outcome.lost.empty()) return "cannot repair: " + outcome.lost;
      return "repair failed unexpectedly";
    case RepairResult::Repaired: break;
  }
  return "";
}

// Sizes for messages: 1.5 GiB, 300 MiB, 12 KiB.
std::string SizeText(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

uint64_t DefaultDiskBudget(const std::string& privateFolder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(port::FsPath(privateFolder), ec);
  if (ec) return kMaxDiskBudget;
  return std::min<uint64_t>(kMaxDiskBudget, space.available / 2);
}

bool DiskBudget::Take(uint64_t bytes) {
  uint64_t left = m_left.load();
  do {
    if (left < bytes) return false;
  } while (!m_left.compare_exchange_weak(left, left - bytes));
  return true;
}

std::string DefaultOutputPath(const std::string& input, const std::optional<std::string>& outDir) {
  std::string name = FileName(input);
  size_t dot = name.find_last_of('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string extension = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  std::string folder(port::FolderOf(input));
  if (outDir) {
    folder = *outDir;
    if (!folder.empty() && std::string_view(port::kPathSeparators).find(folder.back()) == std::string_view::npos)
      folder += '/';
  }
  return folder + stem + "_repaired" + extension;
}

RepairJob::RepairJob(JobOptions options) : m_options(std::move(options)) {}

RepairJob::~RepairJob() {
  if (m_privateFolder.empty()) return;
  port::SetTempPathOverride(u"");
  port::ReleaseRunFolder();
  RemoveTree(m_privateFolder);
}

bool RepairJob::Prepare(std::string& error) {
  std::u16string base;
  const std::u16string folder = port::CreateUniqueTempFolder(kRunFolderPrefix, base);
  if (folder.empty()) {
    error = "cannot create a private working folder in " + port::NarrowPath(base) + ": " + ErrnoText(errno);
    return false;
  }
  m_privateFolder = port::NarrowPath(folder);
  // Held while the run lives: a later run tells this folder from one a killed run left behind,
  // and removes only those.
  port::LockRunFolder(folder);
  port::RemoveStaleRunFolders(base, kRunFolderPrefix);
  m_disk.Reset(m_options.diskBudget.value_or(DefaultDiskBudget(m_privateFolder)));
  // Every temp path of this process now points into the private folder, so the working
  // folder of the repair is this run's alone.
  port::SetTempPathOverride(port::WidePath(m_privateFolder));
  return true;
}

std::string RepairJob::OutputOf(size_t index) const {
  if (index < m_options.outputs.size()) return m_options.outputs[index];
  return m_options.output ? *m_options.output : DefaultOutputPath(m_options.inputs[index], m_options.outDir);
}

std::vector<InputReport> RepairJob::Run(const PhaseListener& listener) {
  const size_t count = m_options.inputs.size();
  // Inputs that would write the same output: only the first of them may, whatever finishes first.
  m_sameOutputAs.assign(count, std::nullopt);
  std::map<std::string, size_t> firstWith;
  for (size_t i = 0; i < count; ++i) {
    std::error_code ec;
    const std::string key = port::FsPathText(std::filesystem::absolute(port::FsPath(OutputOf(i)), ec).lexically_normal());
    auto [it, fresh] = firstWith.emplace(key, i);
    if (!fresh) m_sameOutputAs[i] = it->second;
  }
  const PhaseListener serialised = [&](const std::string& input, Phase phase, uint64_t size) {
    if (!listener) return;
    std::lock_guard<std::mutex> hold(m_lock);
    listener(input, phase, size);
  };
  std::vector<std::optional<InputReport>> done(count);
  RunIndexed(
      count, m_options.jobs,
      [&](size_t i) {
        done[i] = RepairOne(i, m_options.inputs[i], OutputOf(i), serialised);
        serialised(m_options.inputs[i], Phase::Done, 0);
      },
      [&] { return StopRequested(); });
  std::vector<InputReport> reports;
  for (size_t i = 0; i < count; ++i) {
    if (done[i]) {
      reports.push_back(std::move(*done[i]));
    } else if (StopRequested()) {
      // Not begun before the stop: said once, for the first of them.
      InputReport stopped;
      stopped.input = m_options.inputs[i];
      stopped.output = OutputOf(i);
      stopped.stopped = true;
      stopped.error = kStoppedText;
      reports.push_back(std::move(stopped));
      break;
    }
  }
  return reports;
}

// The repair of one input in a private folder of its own inside the run's, so that repairs at the
// same time never share a working folder; its findings go into `report`, and `report.error` says
// why there is nothing to pack (the working folder is emptied then).
RepairRun RepairJob::RepairInPrivate(size_t index, const std::string& input, InputReport& report) {
  const std::string jobFolder = m_privateFolder + "input-" + std::to_string(index) + "/";
  if (!port::CreateDirectory(port::WidePath(jobFolder), 0700) && errno != EEXIST) {
    report.error = "cannot create a private working folder: " + ErrnoText(errno);
    return {};
  }
  RepairOptions options;
  options.tempPath = port::WidePath(jobFolder);
  options.stop = m_options.stop;
  // What this input's working files took of the run's budget goes back once they are gone.
  struct Taken {
    DiskBudget& budget;
    uint64_t bytes = 0;
    bool refused = false;
    ~Taken() { budget.Give(bytes); }
  } taken{m_disk};
  options.takeDisk = [&taken](uint64_t bytes) {
    if (taken.budget.Take(bytes)) {
      taken.bytes += bytes;
      return true;
    }
    taken.refused = true;
    return false;
  };
  RepairRun run = RepairPackage(port::WidePath(input), options);
  const RepairOutcome& outcome = run.outcome;
  if (outcome.result == RepairResult::Stopped || StopRequested()) {
    if (run.file) DeleteFolderContents(run.file->m_workFolder);
    report.stopped = true;
    report.error = kStoppedText;
    return {};
  }
  report.entriesFound = outcome.entries.size();
  for (const EntryOutcome& e : outcome.entries)
    if (WasDamaged(e.state)) report.damaged.push_back({e.name, EntryStateName(e.state), e.declaredSize, e.decodedSize});
  report.bookkeepingRewritten = outcome.bookkeepingRewritten;
  for (const PartSalvage& part : outcome.salvage)
    report.salvage.push_back({port::ToUtf8(part.part), part.action, part.bytesKept, part.bytesDropped, part.unitsKept,
                              part.mayDiffer, part.gapsResumed, part.unitsResumed, part.mends, part.firstMendOffset,
                              part.detail, part.searchesCut, part.gaps});
  report.summary = outcome.summary;
  if (taken.refused) {
    // Its parts are not all there: no output, whatever the repair made of the rest.
    if (run.file) DeleteFolderContents(run.file->m_workFolder);
    report.error = "cannot repair: its working files would pass the run's disk budget of " + SizeText(m_disk.Limit()) +
                   (m_options.jobs > 1 && m_options.inputs.size() > 1 ? " (shared by the inputs repaired at once)" : "") +
                   "; see --disk-budget";
    return {};
  }
  // Content that did not survive is the gravest damage of all, not a failure to look.
  report.damageFound = (outcome.result == RepairResult::NothingRecoverable && !outcome.otherFormat) ||
                       (outcome.result == RepairResult::Repaired && FoundDamage(outcome));
  if (outcome.result != RepairResult::Repaired || !run.file) {
    report.error = FailureText(outcome);
    if (run.file) DeleteFolderContents(run.file->m_workFolder);
    return {};
  }
  // The report holds what is told of the entries: a list of a hundred thousand need not last
  // through packing.
  std::vector<EntryOutcome>().swap(run.outcome.entries);
  return run;
}

InputReport RepairJob::VerifyOne(size_t index, const std::string& input, uint64_t inputSize, const PhaseListener& listener,
                                 InputReport report) {
  if (listener) listener(input, Phase::Repairing, inputSize);
  RepairRun run = RepairInPrivate(index, input, report);
  // What the repair would pack stays in the private folder only until it has been looked at.
  if (run.file) DeleteFolderContents(run.file->m_workFolder);
  report.output.clear();
  // A file that is no package is told for what it is: as the damage found when it was taken
  // apart, as the reason it was not checked when it is of another format altogether.
  if (constexpr std::string_view kNotRepaired = "not repaired: "; report.error.starts_with(kNotRepaired)) {
    const std::string what = report.error.substr(kNotRepaired.size());
    report.error = report.damageFound ? what : "not checked: " + what;
  }
  return report;
}

std::string RepairJob::SubfolderOf(size_t index) const {
  return index < m_options.outputSubfolders.size() && m_options.outDir ? m_options.outputSubfolders[index] : "";
}

bool RepairJob::EnterOutputSubfolder(const std::string& subfolder) const {
  return port::CreateEntryFolders(port::WidePath(*m_options.outDir), subfolder, true);
}

InputReport RepairJob::RepairOne(size_t index, const std::string& input, const std::string& output, const PhaseListener& listener) {
  InputReport report;
  report.input = input;
  report.output = output;
  if (!m_options.verifyOnly && index < m_sameOutputAs.size() && m_sameOutputAs[index]) {
    report.error = "output " + output + " is also the output of an earlier input of this run";
    return report;
  }

  uint64_t inputSize = 0;
  report.error = CheckInput(input, inputSize);
  if (!report.error.empty()) return report;
  if (!HasPackageExtension(port::WidePath(input))) {
    report.error = "not an Office package: the name does not end in .xlsx, .docx, .pptx or another Office Open XML extension";
    return report;
  }
  if (m_options.verifyOnly) return VerifyOne(index, input, inputSize, listener, std::move(report));
  // A mirrored folder is made, and entered, only as a real folder below --out-dir: a link planted
  // there would send the output elsewhere.
  const std::string subfolder = SubfolderOf(index);
  const std::string linkText = "output folder " + std::string(port::FolderOf(output)) + " is a link or not a folder; nothing is written through it";
  if (!subfolder.empty() && !EnterOutputSubfolder(subfolder)) {
    report.error = linkText;
    return report;
  }

  // Early answers, so that no repair is spent on an output that cannot be had. Whether the
  // output's name is free is decided again, atomically, when the package is published.
  const uint32_t outputEntry = port::GetFileAttributes(port::WidePath(output));  // links not followed
  if (outputEntry != port::INVALID_FILE_ATTRIBUTES) {
    if (const std::optional<port::FileIdentity> outputFile = Identify(output)) {
      for (const std::string& other : m_options.inputs) {
        const std::optional<port::FileIdentity> otherFile = Identify(other);
        if (otherFile && otherFile->SameFileAs(*outputFile)) {
          report.error = "output " + output + " is an input of this run; it is never written over";
          return report;
        }
      }
      std::lock_guard<std::mutex> hold(m_lock);
      for (const std::string& written : m_written) {
        const std::optional<port::FileIdentity> writtenFile = Identify(written);
        if (writtenFile && writtenFile->SameFileAs(*outputFile)) {
          report.error = "output " + output + " was written for an earlier input of this run";
          return report;
        }
      }
    }
    if (!m_options.force) {
      report.error = ExistsText(output);
      return report;
    }
    const bool link = (outputEntry & port::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link && (outputEntry & port::FILE_ATTRIBUTE_DIRECTORY) != 0) {
      report.error = "output " + output + " is a folder";
      return report;
    }
    if (!link && (outputEntry & (port::FILE_ATTRIBUTE_READONLY | port::FILE_ATTRIBUTE_HIDDEN)) != 0) {
      report.error = "output " + output + " is read-only or hidden; it is not replaced";
      return report;
    }
  }
  std::string outputFolder = port::FolderOf(output).empty() ? "." : std::string(port::FolderOf(output));
  if (!port::CanCreateFilesIn(port::WidePath(outputFolder))) {
    report.error = "output folder " + outputFolder + " is not writable: " + ErrnoText(errno);
    return report;
  }

  if (listener) listener(input, Phase::Repairing, inputSize);
  RepairRun run = RepairInPrivate(index, input, report);
  if (!report.error.empty()) return report;
  // Again, for a link put in place while the repair ran.
  if (!subfolder.empty() && !EnterOutputSubfolder(subfolder)) {
    DeleteFolderContents(run.file->m_workFolder);
    report.error = linkText;
    return report;
  }

  // Packed once, straight into a temporary file beside the destination, and published there.
  if (listener) listener(input, Phase::Writing, inputSize);
  // Once packed, the working folder goes while the package is synced to disk: emptying it
  // drops the parts' cached pages, which takes about as long.
  std::thread clearing;
  auto clear = [folder = run.file->m_workFolder] { DeleteFolderContents(folder); };
  port::PublishOutcome published = port::PublishFile(
      output,
      [&](const std::string& temporary) {
        const bool packed = PackRepairedPackage(*run.file, temporary, m_options.stop);
        try {
          clearing = std::thread(clear);
        } catch (const std::system_error&) {
          clear();
        }
        return packed;
      },
      {.replace = m_options.force, .stop = m_options.stop});
  if (clearing.joinable()) clearing.join();
  else clear();
  switch (published.result) {
    case port::PublishResult::Published: {
      std::lock_guard<std::mutex> hold(m_lock);
      m_written.push_back(output);
      report.repaired = true;
      break;
    }
    case port::PublishResult::Stopped:
      report.stopped = true;
      report.error = kStoppedText;
      break;
    case port::PublishResult::Exists:
      report.error = ExistsText(output);
      break;
    case port::PublishResult::IsFolder:
      report.error = "output " + output + " is a folder";
      break;
    case port::PublishResult::WriteFailed:
      report.error = "cannot write output " + output;
      if (published.error != 0) report.error += ": " + ErrnoText(published.error);
      break;
  }
  return report;
}

}  // namespace cli
