// Deflating one part for the packer: the part is cut into blocks that are compressed on every
// core at once and joined into one raw deflate stream, so a large sheet compresses in a
// fraction of the time one thread needs, in memory bounded by the blocks in flight.
#pragma once

#include <cstdint>

namespace cratekit {

struct DeflatedPart {
  bool ok = false;
  uint64_t size = 0;            // bytes read from the input
  uint64_t compressedSize = 0;  // bytes of raw deflate written
  uint32_t crc = 0;             // CRC-32 of the bytes read
};

// The level the packer uses: see bench/deflate for the measurements behind it.
inline constexpr int kPartDeflateLevel = 5;

// Reads `inFd` to its end and writes the raw deflate stream (no zlib header) of what it read to
// `outFd`. `threads` 0 means one per core. Not ok when a read, a write or zlib fails.
DeflatedPart DeflateBlocks(int inFd, int outFd, int level = kPartDeflateLevel, unsigned threads = 0);

}  // namespace cratekit
