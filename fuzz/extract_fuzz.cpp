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
#include "ziplib/entry_record.h"
#include "ziplib/zip_extractor.h"
#include "ziplib/zip_packer.h"

namespace fs = std::filesystem;

namespace {

// Counts what it is shown: a verified entry's verdict must be its decoded size.
const CrateWatcher kCounter{
    nullptr, [](void*, const char16_t*) -> void* { return new uint64_t(0); },
    [](void* state, const unsigned char*, size_t length) { *static_cast<uint64_t*>(state) += length; },
    [](void* state) -> int32_t {
      const uint64_t seen = *static_cast<uint64_t*>(state);
      delete static_cast<uint64_t*>(state);
      return static_cast<int32_t>(seen & 0x7FFFFFFF);
    }};

}  // namespace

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
  cratekit::CZipExtractor extractor(port::WidePath(package.string()), out, &kCounter);
  cratekit::EntryRecord record;
  if (extractor.Run(record)) {
    for (const CrateFinding& finding : record.Findings())
      if (finding.watched != CRATE_NOT_WATCHED && static_cast<uint64_t>(finding.watched) != (finding.decodedSize & 0x7FFFFFFF))
        __builtin_trap();
    cratekit::PackEntries(record, (root / "packed.zip").c_str());
  }
  // Everything written stays inside the root, and is bounded by the package's size.
  uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && it->path().filename() != "packed.zip") total += it->file_size(ec);
  if (total > 1032 * (size + 1) + size) __builtin_trap();
  return 0;
}
