// Deflating one part for the packer. A part of a few megabytes is compressed whole by
// libdeflate, the fastest compressor at a given size; a larger one is cut into blocks that
// libdeflate compresses on every core at once, their streams joined into one raw deflate stream
// (see DeflateBlocks), in memory bounded by the blocks in flight. bench/compress measures the
// ways against each other, zlib's blocks too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/file_io.h"

namespace flate {

struct DeflatedPart {
  bool ok = false;
  uint64_t size = 0;            // bytes read from the input
  uint64_t compressedSize = 0;  // bytes of raw deflate written
  uint32_t crc = 0;             // CRC-32 of the bytes read
};

// The levels the packer uses: see bench/compress for the measurements behind them. libdeflate's
// level 4 writes spreadsheet XML smaller than zlib's 5, several times faster (with its blocks
// joined, 40 % less CPU than zlib's blocks: the join reads each block back once).
inline constexpr int kPartDeflateLevel = 5;  // zlib's, when its blocks are asked for
inline constexpr int kWholePartLevel = 4;
// What compresses the blocks of a large part: zlib, each block with the 32 KiB before it as its
// dictionary, or libdeflate, each block by itself (its stream then joined to the others').
enum class BlockCoder { Zlib, Libdeflate };
inline constexpr BlockCoder kBlockCoder = BlockCoder::Libdeflate;
inline constexpr int kBlockLevel = 4;
// Parts up to this size are held whole (in and out) while libdeflate compresses them.
inline constexpr uint64_t kLargestWholePart = 8u << 20;

// The packer's choice for one part read from `inFd` (a regular file): whole or in blocks.
DeflatedPart DeflatePart(port::FileHandle inFd, port::FileHandle outFd);

// Compresses all of `inFd` in memory with libdeflate (`expected`: the size it is thought to have).
DeflatedPart DeflateWhole(port::FileHandle inFd, port::FileHandle outFd, size_t expected);

// Reads `inFd` (a regular file: each thread reads its blocks where they lie) to its end and
// writes the raw deflate stream (no zlib header) of what it read to `outFd`, block by block in
// order while later blocks are still being compressed. `threads` 0 means one per core. Not ok
// when a read, a write or zlib fails, or the file's size is not what was read.
DeflatedPart DeflateBlocks(port::FileHandle inFd, port::FileHandle outFd, int level = kBlockLevel, unsigned threads = 0,
                           BlockCoder coder = kBlockCoder);

}  // namespace flate
