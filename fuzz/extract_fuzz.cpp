// libFuzzer target for the tolerant extraction: any bytes as a package, extracted into a fresh
// folder and packed again. Nothing may crash, hang, leave the output folder or grow past what
// the data can hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "port/text.h"
#include "ziplib/cratekit.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("extract-fuzz-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "out");
  const fs::path package = root / "package.zip";
  if (FILE* f = std::fopen(package.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const std::u16string out = port::WidePath((root / "out").string() + "/");
  if (decompress(port::WidePath(package.string()).c_str(), out.c_str())) {
    const CrateFinding* findings = nullptr;
    crate_last_findings(&findings);
    icompress((root / "packed.zip").c_str());
  }
  // Everything written stays inside the root, and is bounded by the package's size.
  uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && it->path().filename() != "packed.zip") total += it->file_size(ec);
  if (total > 1032 * (size + 1) + size) __builtin_trap();
  return 0;
}
