// One flipped bit in a deflate stream that still decodes: found from the CRC-32.
//
// A flipped bit inside a literal's code that turns it into another literal of the same code
// length leaves the stream in step: one output byte changes, and with it every later byte
// copied from it. The CRC-32 is linear, so the change each such flip makes to the CRC of the
// output follows from one decoding: for every literal, the sum over the positions its byte is
// copied to of x^(8 * bytes after the position) mod P. The flip whose change equals the
// difference between the recorded CRC and the decoded one is the damage; a single answer is
// required, and the caller decodes again with that bit turned back and checks size and CRC.
// Stored blocks are searched the same way (every bit of their bytes).
//
// Bounds: the compressed data is held in memory (at most kMaxFlipSearchCompressed bytes), with
// two 8-byte records per symbol decoded (at most kMaxFlipSearchSymbols symbols), and at most
// kMaxFlipCandidates flips are weighed, which keeps the chance that a wrong flip matches the
// CRC by accident below one in a thousand.
#pragma once

#include <cstdint>
#include <optional>

#include "ziplib/resume_inflate.h"

namespace cratekit {

constexpr uint64_t kMaxFlipSearchCompressed = 16u << 20;
constexpr uint64_t kMaxFlipSearchOutput = 64u << 20;
constexpr uint64_t kMaxFlipSearchSymbols = 4u << 20;
constexpr uint64_t kMaxFlipCandidates = 4u << 20;

// The bit offset (from the stream's start, least significant bit of each byte first) whose flip
// makes the raw deflate stream of compressedSize bytes decode to `size` bytes with CRC-32
// `crc`; none when the stream does not decode cleanly to `size` bytes, already matches, exceeds
// the bounds, or no single literal flip (or more than one) explains the difference.
std::optional<uint64_t> FindFlippedBit(const CompressedReader& read, uint64_t compressedSize, uint64_t size, uint32_t crc);

// The same for stored data: the bit whose flip gives `crc`.
std::optional<uint64_t> FindFlippedStoredBit(const CompressedReader& read, uint64_t size, uint32_t crc);

}  // namespace cratekit
