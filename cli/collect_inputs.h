// The inputs below a folder (repair --recursive): every Office package in its tree, each with its
// place relative to the folder, so that outputs can mirror the tree under another folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct CollectedInput {
  std::filesystem::path input;     // the folder as given, joined with `relative`
  std::filesystem::path relative;  // below the folder, e.g. "2024/March/book.xlsx"
};

struct InputCollection {
  std::vector<CollectedInput> inputs;  // in byte order of `relative`, the same on every run
  // One line per folder that could not be read ("FOLDER: why"); the walk goes on without it.
  std::vector<std::string> problems;
};

// Whether a file name is one the repair takes: an extension of the Office Open XML family
// (FindPackageExtension: ".xlsx", ".xlsm", ".dotx", ... in any letter case) after a name, but not
// Office's owner files ("~$book.xlsx"), which sit beside open documents and are never packages.
bool IsOfficeFileName(const std::string& name);

// Walks `folder` (which may itself be a link to a folder) without following any link below it,
// and without entering `skip` (the output folder, when it lies inside) by any path to it. Neither
// the files nor the folders are changed. A `folder` that is not a readable folder gives no inputs
// and one problem.
InputCollection CollectInputs(const std::filesystem::path& folder, const std::filesystem::path& skip = {});

}  // namespace cli
