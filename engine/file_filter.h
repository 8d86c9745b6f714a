// The file chooser's filter text: "Name (*.a)|*.a|Other (*.b;*.c)|*.b;*.c".
#pragma once

#include <string>
#include <vector>

namespace engine {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// Pairs of name and pattern list in turn; a trailing name without patterns is dropped, blank
// patterns are skipped, a pair left without patterns is dropped.
std::vector<FileFilter> ParseFileFilter(const std::string& text);

// The same glob with every ASCII letter outside a bracket expression matching either case
// ("*.xlsx" becomes "*.[xX][lL][sS][xX]"): the repair takes "Book.XLSX" as it takes "book.xlsx",
// and the chooser's patterns are case-sensitive.
std::string AnyCaseGlob(const std::string& pattern);

}  // namespace engine
