// The summary command: what the current repair did, for the window to show under its bar.
#include <string>
#include <vector>

#include "repair/commands.h"
#include "port/text.h"

std::u16string RepairSession::RepairSummary() const {
  const std::vector<std::string>& lines = CurrentSummaryLines();
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return port::ToUtf16(joined);
}
