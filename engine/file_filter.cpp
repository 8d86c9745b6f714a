// Parsing the filter text of view.selectFile.
#include "file_filter.h"

namespace engine {
namespace {

// Turns a file chooser's filter text into named pattern lists, and rewrites globs to match either
// letter case. ParseFileFilter splits the text at '|' into names and pattern lists in turn, then
// splits each list at ';' and trims spaces and tabs. Split keeps empty pieces ("a||b" gives
// three), which keeps names and lists in step.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(const std::string& text) {
  std::vector<FileFilter> filters;
  std::vector<std::string> parts = Split(text, '|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileFilter filter{Trim(parts[i]), {}};
    for (const std::string& pattern : Split(parts[i + 1], ';'))
      if (std::string p = Trim(pattern); !p.empty()) filter.patterns.push_back(p);
    if (filter.patterns.empty()) continue;
    // A blank name falls back to the untrimmed pattern list, so "|*.a;*.b" is named "*.a;*.b".
    if (filter.name.empty()) filter.name = parts[i + 1];
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::string AnyCaseGlob(const std::string& pattern) {
  std::string glob;
  bool inBracket = false;
  for (char c : pattern) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Letters inside brackets are copied as they are, because a nested bracket would break the
    // set: "[a-c]X" becomes "[a-c][xX]".
    if (inBracket || !letter) {
      if (c == '[') inBracket = true;
      else if (c == ']') inBracket = false;
      glob.push_back(c);
      continue;
    }
    // Setting bit 0x20 lowers an ASCII letter ('X' 0x58 becomes 'x' 0x78); the letter test above
    // makes this valid.
    char lower = char(c | 0x20);
    glob += {'[', lower, char(lower - 'a' + 'A'), ']'};
  }
  return glob;
}

}  // namespace engine
