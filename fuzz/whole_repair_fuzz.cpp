// libFuzzer target for the whole repair: any bytes as a workbook, document or presentation go
// through extraction, the bookkeeping check and its rewriting, the main part's fix, salvage and
// packing, as one repair of the command line does. Nothing may crash, leave the private
// folder, or give a package that packs to nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "port/text.h"
#include "repair/repair_package.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const fs::path root = fs::temp_directory_path() / ("whole-repair-fuzz-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "tmp");
  // The first byte picks what the file claims to be; the rest is the file.
  static const char* const kExtensions[] = {".xlsx", ".docx", ".pptx", ".xlsm"};
  const fs::path input = root / (std::string("input") + kExtensions[data[0] % 4]);
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  RepairOptions options;
  options.tempPath = port::WidePath((root / "tmp").string() + "/");
  RepairRun run = RepairPackage(port::WidePath(input.string()), options);
  if (run.outcome.result == RepairResult::Repaired) {
    if (!run.file) __builtin_trap();
    const fs::path packed = root / ("packed" + input.extension().string());
    if (!PackRepairedPackage(*run.file, packed.string()) || !fs::is_regular_file(packed)) __builtin_trap();
  } else if (run.file) {
    __builtin_trap();
  }
  run.file.reset();
  // Everything written stays inside the root: the input's folder is the root itself.
  for (const auto& entry : fs::directory_iterator(root, ec))
    if (entry.path().filename() != "tmp" && entry.path() != input && entry.path().filename().string().rfind("packed", 0) != 0) __builtin_trap();
  return 0;
}
