// The inputs of the CLI benchmark, laid out as Excel and Word write them: one-line XML, the
// sheet before the theme, styles and shared strings, cells that refer to styles with s="n".
#pragma once

#include <string>
#include <vector>

namespace bench {

struct BenchInput {
  std::string label;    // what the row of the table is
  std::string damaged;  // file name of the damaged package (what the repair gets)
  std::string intact;   // file name of its intact counterpart (what unzip + zip -r gets)
  std::string suffix;   // ".xlsx" or ".docx"
};

// The inputs, in the order the table prints them.
std::vector<BenchInput> BenchInputs();

// Writes every input (damaged and intact) into `folder` (ending in "/"); `rows` rows per sheet.
// Prints one line per file. False when a file could not be written.
bool WriteBenchInputs(const std::string& folder, int rows);

}  // namespace bench
