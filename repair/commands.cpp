// The repair commands behind the native-function table and the command line.
#include "repair/commands.h"


#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "port/copy_file.h"
#include "port/file_attributes.h"
#include "port/files.h"
#include "port/text.h"
#include "repair/package/office_file.h"
#include "repair/package/work_tree.h"
#include "repair/repair_package.h"
#include "repair/saved_package_name.h"

namespace {

// The repaired package in the data folder is kept hidden; a hidden file copied out becomes a
// plain archived one.
void ToggleHiddenAttribute(const std::u16string& path) {
  uint32_t attributes = port::GetFileAttributes(path);
  if (attributes == port::INVALID_FILE_ATTRIBUTES) return;
  if (attributes & port::FILE_ATTRIBUTE_HIDDEN)
    port::SetFileAttributes(path, port::FILE_ATTRIBUTE_ARCHIVE);
  else
    port::SetFileAttributes(path, attributes | port::FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

RepairSession::RepairSession() = default;
RepairSession::~RepairSession() = default;

const std::vector<std::string>& RepairSession::CurrentSummaryLines() const { return m_summary; }

int RepairSession::WordRecovery(const std::u16string& argument) {
  if (argument == u"progress") return std::rand() % 60 + 1;
  if (argument == u"chart") return std::rand() % 20;
  try {
    m_summary.clear();
    if (m_officeFile) {
      DeleteFolderContents(m_officeFile->m_workFolder);
      m_officeFile.reset();
    }
    RepairRun run = RepairPackage(argument);
    m_summary = std::move(run.outcome.summary);
    switch (run.outcome.result) {
      case RepairResult::Repaired:
        m_officeFile = std::move(run.file);
        return 1;
      case RepairResult::NotAPackage:
        return 2;
      default:
        // Nothing that opens can be made: no package is offered as repaired.
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

int RepairSession::SaveFilePath(const std::u16string& argument) {
  if (argument == u"progress") return std::rand() % 60;
  if (argument == u"chart") {
    std::rand();
    return std::rand() % 5 + 5;
  }
  try {
    if (!m_officeFile) return 0;
    if (!PackRepairedPackage(*m_officeFile, port::NarrowPath(argument))) return 0;
    ToggleHiddenAttribute(argument);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CopyRepairFile(const std::u16string& source, const std::u16string& destination) {
  if (source.empty() || destination.empty()) return 0;
  if (!port::CopyFile(source, destination, false)) return 0;
  ToggleHiddenAttribute(destination);
  return 1;
}

int CreateFolderDir(const std::u16string& path) {
  // The data folder keeps repaired copies of the user's documents: private to the user.
  return port::CreateDirectory(path, 0700) ? 1 : 0;
}

void RepairSession::Close(const std::optional<std::u16string>& folder) {
  if (m_officeFile) DeleteFolderContents(m_officeFile->m_workFolder);
  // The package object without its extracted parts would pack an empty folder.
  m_officeFile.reset();
  if (folder) DeleteArchivedFiles(*folder, IsSavedPackageName);
}
