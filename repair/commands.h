// The repair commands that the user interface and the command line call. Plain C++ values in
// and out; the shell's native-function table converts script values to and from them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class COfficeFile;

// The repair session of one window: the package object of its last repair (its working folder is
// what Save packs) and what that repair did. The shell owns one for its window and hands it to the
// commands that need it.
class RepairSession {
 public:
  RepairSession();
  ~RepairSession();

  // "progress" / "chart" answer from the shared pseudo-random sequence; any other text is the
  // path of a damaged package: 1 repaired, 2 no package object could be made, 0 nothing
  // recoverable or an unexpected failure.
  int WordRecovery(const std::u16string& argument);

  // What the last WordRecovery with a path did, in the user's words (empty before the first).
  const std::vector<std::string>& CurrentSummaryLines() const;

  // What the last WordRecovery with a path did, in the user's words: CurrentSummaryLines joined
  // by "\n" (empty before the first).
  std::u16string RepairSummary() const;

  // "progress" / "chart" as above; any other text is the path to write the repaired package to:
  // 1 written, 0 failed or nothing to write (no repair since the last Close).
  int SaveFilePath(const std::u16string& argument);

  // Empties the working folder of the current repair, which ends it (nothing is left to save),
  // and deletes the packages the window saved directly inside `folder` (archived files named as
  // the window names them; anything else there stays); std::nullopt stands for the script's
  // integer 0 (no folder to sweep).
  void Close(const std::optional<std::u16string>& folder);

 private:
  std::unique_ptr<COfficeFile> m_officeFile;
  std::vector<std::string> m_summary;
};

// 1 copied (an existing destination is overwritten), 0 not.
int CopyRepairFile(const std::u16string& source, const std::u16string& destination);

// 1 created (one level), 0 not.
int CreateFolderDir(const std::u16string& path);
