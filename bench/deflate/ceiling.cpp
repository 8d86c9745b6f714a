// Prints the two ceilings of a damaged deflate stream as ranges of recoverable output bytes:
//   deflate_ceiling <original raw deflate stream> <first damaged byte> <damaged byte count>
// One line per range, "symbol <start> <end>" or "block <start> <end>", then a summary line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bench/deflate/ceiling.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <raw deflate stream> <first damaged byte> <damaged byte count>\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const uint64_t first = std::strtoull(argv[2], nullptr, 10);
  const uint64_t count = std::strtoull(argv[3], nullptr, 10);
  try {
    const deflate_ceiling::Ceilings c = deflate_ceiling::Compute(stream, first, first + count);
    uint64_t symbolKnown = 0, blockKnown = 0;
    for (const auto& [a, b] : deflate_ceiling::Ranges(c.symbolKnown)) {
      std::printf("symbol %llu %llu\n", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
      symbolKnown += b - a;
    }
    for (const auto& [a, b] : deflate_ceiling::Ranges(c.blockKnown)) {
      std::printf("block %llu %llu\n", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
      blockKnown += b - a;
    }
    std::printf("total %zu symbol_known %llu block_known %llu\n", c.output.size(), static_cast<unsigned long long>(symbolKnown),
                static_cast<unsigned long long>(blockKnown));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the original stream does not decode: %s\n", e.what());
    return 1;
  }
  return 0;
}
