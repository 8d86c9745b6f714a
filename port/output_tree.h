// Writing below an output folder without ever leaving it: every folder under it is entered
// from the one above, links not followed, so a link planted inside the output folder (to a
// folder or a file elsewhere) stops the entry instead of redirecting it. Linux opens each folder
// through its parent's descriptor; Windows keeps every folder on the way open, unshared for
// deletion, so none of them can be swapped for a reparse point behind the walk.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/file_io.h"

namespace port {

// `outputFolder` is UTF-16; `entryName` is UTF-8 with '/' between its segments (Windows refuses
// a '\\' or ':' inside a segment, as the file system would misread it).

// Creates the folders of `entryName` ('/'-separated) below `outputFolder`: every segment but the
// last, or every one with includeLast (a folder entry). Existing real folders are entered. False
// when a segment is a link or not a folder, is "..", or cannot be created.
bool CreateEntryFolders(std::u16string_view outputFolder, std::string_view entryName, bool includeLast);

// Opens the file of `entryName` below `outputFolder` for writing, created (Linux: 0644 less the
// umask) or emptied; its folders must exist (CreateEntryFolders). kNoFile when a folder on the way
// or the file itself is a link (Windows: any reparse point), a segment is "..", the name ends in a
// separator or ".", or the open fails.
FileHandle OpenEntryFile(std::u16string_view outputFolder, std::string_view entryName);

namespace output_tree {
class Folder;
}

// The same two calls for the entries of one extraction, one after the other: the folder the last
// entry's walk reached stays held (Linux: open, Windows: with every folder on the way), and an
// entry whose folder it is goes straight into it. A package may hold a hundred thousand parts in
// one folder, each walked to from the output folder twice otherwise. The held folder was reached
// without a link, like every other; it is let go with the object.
class OutputTree {
 public:
  explicit OutputTree(std::u16string outputFolder);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  bool CreateEntryFolders(std::string_view entryName, bool includeLast);
  FileHandle OpenEntryFile(std::string_view entryName);

 private:
  std::u16string m_outputFolder;
  std::vector<std::string> m_heldSegments;  // of the held folder, below the output folder
  std::unique_ptr<output_tree::Folder> m_held;
};

}  // namespace port
