// The run of one command line over its inputs.
#include "repair_job.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port/file_attributes.h"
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
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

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
    if (!folder.empty() && folder.back() != '/') folder += '/';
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

void RemoveTree(const std::string& folder) { ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

bool RepairJob::Prepare(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/sheetmend-cli-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot create a private working folder in " + pattern.substr(0, pattern.size() - 20) + ": " + ErrnoText(errno);
    return false;
  }
  m_privateFolder = pattern + "/";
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

  int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat inputStat;
  if (fd < 0) {
    report.error = "unreadable input: " + ErrnoText(errno);
    return report;
  }
  bool statOk = ::fstat(fd, &inputStat) == 0;
  ::close(fd);
  if (!statOk || !S_ISREG(inputStat.st_mode)) {
    report.error = "unreadable input: not a regular file";
    return report;
  }
  if (!HasPackageExtension(input)) {
    report.error = "not an Office package: the name does not end in xlsx, docx or pptx";
    return report;
  }

  struct stat outputStat;
  if (::stat(output.c_str(), &outputStat) == 0) {
    for (const std::string& other : m_options.inputs) {
      struct stat otherStat;
      if (::stat(other.c_str(), &otherStat) == 0 && SameFile(otherStat, outputStat)) {
        report.error = "output " + output + " is an input of this run; it is never written over";
        return report;
      }
    }
    for (const std::string& written : m_written) {
      struct stat writtenStat;
      if (::stat(written.c_str(), &writtenStat) == 0 && SameFile(writtenStat, outputStat)) {
        report.error = "output " + output + " was written for an earlier input of this run";
        return report;
      }
    }
    if (!m_options.force) {
      report.error = "output " + output + " exists (use --force to replace it)";
      return report;
    }
    if (S_ISDIR(outputStat.st_mode)) {
      report.error = "output " + output + " is a folder";
      return report;
    }
  }
  std::string outputFolder = FolderOf(output).empty() ? "." : FolderOf(output);
  if (::access(outputFolder.c_str(), W_OK | X_OK) != 0) {
    report.error = "output folder " + outputFolder + " is not writable: " + ErrnoText(errno);
    return report;
  }

  if (listener) listener(input, Phase::Repairing, static_cast<uint64_t>(inputStat.st_size));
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
  if (listener) listener(input, Phase::Packing, static_cast<uint64_t>(inputStat.st_size));
  std::string packed = m_privateFolder + "packed-" + std::to_string(m_written.size()) + "-" + FileName(output);
  const bool packedOk = PackRepairedPackage(*run.file, packed);
  DeleteFolderContents(run.file->m_workFolder);
  if (!packedOk) {
    ::unlink(packed.c_str());
    report.error = "cannot write the repaired package";
    return report;
  }
  if (listener) listener(input, Phase::Copying, static_cast<uint64_t>(inputStat.st_size));
  const bool copied = port::CopyFile(port::WidePath(packed), port::WidePath(output), false);
  ::unlink(packed.c_str());
  if (!copied) {
    report.error = "cannot write output " + output + " (unwritable, read-only or hidden)";
    return report;
  }
  m_written.push_back(output);
  report.repaired = true;
  return report;
}

}  // namespace cli
