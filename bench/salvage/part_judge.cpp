// Judges Office parts by the transitional part schemas, as the tests' judge does:
//   part_judge < list of part files, one path a line
// prints one line per path, "valid", "invalid" or "not_judged", a tab, the path, a tab and the
// validator's first message (tabs and line breaks turned into spaces). Exits 3 without judging
// anything when the schemas are not on this machine, so that the caller can leave its column out.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/support/schema_judge.h"

int main() {
  if (testsupport::SchemaFolder().empty()) {
    std::fprintf(stderr, "schemas not found\n");
    return 3;
  }
  for (std::string path; std::getline(std::cin, path);) {
    if (path.empty()) continue;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::printf("not_judged\t%s\tcannot read the file\n", path.c_str());
      continue;
    }
    const std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const testsupport::SchemaJudgement j = testsupport::JudgePart(xml);
    std::string message = j.errors.substr(0, 300);
    for (char& c : message)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    const char* verdict = j.verdict == testsupport::SchemaVerdict::Valid     ? "valid"
                          : j.verdict == testsupport::SchemaVerdict::Invalid ? "invalid"
                                                                             : "not_judged";
    std::printf("%s\t%s\t%s\n", verdict, path.c_str(), message.c_str());
    std::fflush(stdout);
  }
  return 0;
}
