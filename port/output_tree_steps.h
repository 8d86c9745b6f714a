// The system's side of the walk below an output folder (port/output_tree.cpp holds the walk and
// the rules for entry names): a folder held open, entered one segment at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "port/file_io.h"

namespace port::output_tree {

// Characters a segment may not hold beyond '/': Windows would read a '\' as a separator and a ':'
// as a stream's name.
#ifdef _WIN32
inline constexpr std::string_view kRefusedInSegment = "\\:";
#else
inline constexpr std::string_view kRefusedInSegment = "";
#endif

enum class Entered { Yes, Missing, Refused };

// The folder the walk has reached; every segment is UTF-8 and a single name.
class Folder {
 public:
  virtual ~Folder() = default;
  // Moves down into `segment` if it is a real folder (not a link or other reparse point).
  // Missing when a later Make may help.
  virtual Entered Enter(const std::string& segment) = 0;
  // Creates the folder `segment` here; made by someone else in between counts as made.
  virtual bool Make(const std::string& segment) = 0;
  // Creates or empties the file `segment` here for writing, never through a link in its place.
  virtual FileHandle CreateEntryFile(const std::string& segment) = 0;
};

// The output folder itself (it may be reached through a link); nullptr when it cannot be opened.
std::unique_ptr<Folder> OpenOutputFolder(std::u16string_view outputFolder);

}  // namespace port::output_tree
