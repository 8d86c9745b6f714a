// The summary command: what the current repair did, for the window to show under its bar.
#include <string>
#include <vector>

#include "repair/commands.h"
#include "port/text.h"

// Stands in for the summary lines of the current session's outcome until the repair core keeps
// its outcome for the session; replace it there (the window reads nothing else).
const std::vector<std::string>& CurrentSummaryLines() {
  static const std::vector<std::string> none;
  return none;
}

std::u16string RepairSummary() {
  const std::vector<std::string>& lines = CurrentSummaryLines();
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return port::ToUtf16(joined);
}
