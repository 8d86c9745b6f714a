// The run of one command line over its inputs.
#include "repair_job.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port/file_attributes.h"
#include "port/file_identity.h"
#include "port/file_io.h"
#include "port/files.h"
#include "port/path_separators.h"
#include "port/remove_tree.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "port/copy_file.h"
#include "repair/commands.h"
#include "repair/office_file.h"
#include "repair/repair_outcome.h"
#include "repair/work_tree.h"

namespace cli {

namespace {

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of(port::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of(port::kPathSeparators);
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// The extension test of the package factory: only the last four characters count.
bool HasPackageExtension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  return tail == "docx" || tail == "pptx" || tail == "xlsx" || tail == "XLSX";
}

std::string ErrnoText(int error) { return std::strerror(error); }


std::string FailureText(const RepairOutcome& outcome) {
  switch (outcome.result) {
    case RepairResult::NotAPackage: return "unreadable input: the package could not be opened for extraction";
    case RepairResult::NothingRecoverable:
      if (outcome.entries.empty()) return "not an Office package: no ZIP entry found";
      return "nothing recoverable: " + outcome.lost;
    case RepairResult::Stopped: return "stopped";
    case RepairResult::Failed:
      if (!outcome.lost.empty()) return "cannot repair: " + outcome.lost;
      return "repair failed unexpectedly";
    case RepairResult::Repaired: break;
  }
  return "";
}

}  // namespace

std::string DefaultOutputPath(const std::string& input, const std::optional<std::string>& outDir) {
  std::string name = FileName(input);
  size_t dot = name.find_last_of('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string extension = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  std::string folder = FolderOf(input);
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
  Close(std::nullopt);
  port::SetTempPathOverride(u"");
  RemoveTree(m_privateFolder);
}

void RemoveTree(const std::string& folder) { port::RemoveTree(port::WidePath(folder)); }

bool RepairJob::Prepare(std::string& error) {
  std::u16string base;
  const std::u16string folder = port::CreateUniqueTempFolder(u"sheetmend-cli-", base);
  if (folder.empty()) {
    error = "cannot create a private working folder in " + port::NarrowPath(base) + ": " + ErrnoText(errno);
    return false;
  }
  m_privateFolder = port::NarrowPath(folder);
  // Every temp path of this process now points into the private folder, so the working
  // folder of the repair is this run's alone.
  port::SetTempPathOverride(port::WidePath(m_privateFolder));
  return true;
}

std::vector<InputReport> RepairJob::Run(const PhaseListener& listener) {
  std::vector<InputReport> reports;
  for (const std::string& input : m_options.inputs) {
    std::string output = m_options.output ? *m_options.output : DefaultOutputPath(input, m_options.outDir);
    reports.push_back(RepairOne(input, output, listener));
    if (listener) listener(input, Phase::Done, 0);
  }
  return reports;
}

InputReport RepairJob::RepairOne(const std::string& input, const std::string& output, const PhaseListener& listener) {
  InputReport report;
  report.input = input;
  report.output = output;

  uint64_t inputSize = 0;
  const port::FileHandle inputFile = port::OpenFileForReading(port::WidePath(input), &inputSize);
  if (inputFile == port::kNoFile && errno != EINVAL) {
    report.error = "unreadable input: " + ErrnoText(errno);
    return report;
  }
  port::CloseFile(inputFile);
  if (inputFile == port::kNoFile) {
    report.error = "unreadable input: not a regular file";
    return report;
  }
  if (!HasPackageExtension(input)) {
    report.error = "not an Office package: the name does not end in xlsx, docx or pptx";
    return report;
  }

  if (const std::optional<port::FileIdentity> outputFile = port::IdentifyFile(port::WidePath(output))) {
    for (const std::string& other : m_options.inputs) {
      const std::optional<port::FileIdentity> otherFile = port::IdentifyFile(port::WidePath(other));
      if (otherFile && otherFile->SameFileAs(*outputFile)) {
        report.error = "output " + output + " is an input of this run; it is never written over";
        return report;
      }
    }
    for (const std::string& written : m_written) {
      const std::optional<port::FileIdentity> writtenFile = port::IdentifyFile(port::WidePath(written));
      if (writtenFile && writtenFile->SameFileAs(*outputFile)) {
        report.error = "output " + output + " was written for an earlier input of this run";
        return report;
      }
    }
    if (!m_options.force) {
      report.error = "output " + output + " exists (use --force to replace it)";
      return report;
    }
    if (outputFile->folder) {
      report.error = "output " + output + " is a folder";
      return report;
    }
  }
  std::string outputFolder = FolderOf(output).empty() ? "." : FolderOf(output);
  if (!port::CanCreateFilesIn(port::WidePath(outputFolder))) {
    report.error = "output folder " + outputFolder + " is not writable: " + ErrnoText(errno);
    return report;
  }

  if (listener) listener(input, Phase::Repairing, inputSize);
  RepairOptions options;
  options.tempPath = port::WidePath(m_privateFolder);
  RepairRun run = RepairPackage(port::WidePath(input), options);
  const RepairOutcome& outcome = run.outcome;
  report.entriesFound = outcome.entries.size();
  for (const EntryOutcome& e : outcome.entries)
    if (IsDamage(e.state)) report.damaged.push_back({e.name, EntryStateName(e.state), e.declaredSize, e.decodedSize});
  report.bookkeepingRewritten = outcome.bookkeepingRewritten;
  for (const PartSalvage& part : outcome.salvage)
    report.salvage.push_back({port::ToUtf8(part.part), part.action, part.bytesKept, part.bytesDropped, part.detail});
  report.summary = outcome.summary;
  if (outcome.result != RepairResult::Repaired || !run.file) {
    report.error = FailureText(outcome);
    return report;
  }

  // Packed inside the private folder first, then copied beside its destination under a
  // temporary name and renamed over it only when complete.
  if (listener) listener(input, Phase::Packing, inputSize);
  std::string packed = m_privateFolder + "packed-" + std::to_string(m_written.size()) + "-" + FileName(output);
  const bool packedOk = PackRepairedPackage(*run.file, packed);
  DeleteFolderContents(run.file->m_workFolder);
  if (!packedOk) {
    port::DeleteFile(port::WidePath(packed));
    report.error = "cannot write the repaired package";
    return report;
  }
  if (listener) listener(input, Phase::Copying, inputSize);
  const bool copied = port::CopyFile(port::WidePath(packed), port::WidePath(output), false);
  port::DeleteFile(port::WidePath(packed));
  if (!copied) {
    report.error = "cannot write output " + output + " (unwritable, read-only or hidden)";
    return report;
  }
  m_written.push_back(output);
  report.repaired = true;
  return report;
}

}  // namespace cli
