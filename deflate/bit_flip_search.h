// One flipped bit in a deflate stream that still decodes: found from the CRC-32.
//
// A flip that keeps the stream in step and its output's length changes a few output bytes, and
// with them every later byte copied from them: a literal's code read as another literal of the
// same code length, a bit of a stored byte, or a copy's distance changed in its extra bits (or
// into another distance code of the same code length and extra bits). The CRC-32 is linear, so
// what each such flip does to the CRC of the output follows from one decoding: walked backwards,
// every place gets the sum over the places it reaches through later copies of
// x^(8 * bytes after them) mod P, and a changed byte moves the CRC by that sum times its change.
// The flip whose move equals the difference between the recorded CRC and the decoded one is the
// damage. A single answer is required, and the caller decodes again with that bit turned back
// and checks size and CRC.
//
// Bounds: the compressed data (at most kMaxFlipSearchCompressed bytes) and the output (at most
// kMaxFlipSearchOutput) are held in memory, with a 16-byte record per symbol (at most
// kMaxFlipSearchSymbols), all of it together at most kMaxFlipSearchMemory: within a job's
// memory bound with everything else the extraction holds. At most kMaxFlipCandidates flips are weighed, which keeps the chance
// that a flip the search cannot see is matched by accident by another below one in a thousand.
// Every search draws on the package's budget as well: one that would need more than is left is
// not made, and the trials stop when it runs out; either way the answer says it was cut short.
#pragma once

#include <cstdint>
#include <optional>

#include "deflate/resume_inflate.h"
#include "limits/search_budget.h"

namespace flate {

constexpr uint64_t kMaxFlipSearchCompressed = 16u << 20;
constexpr uint64_t kMaxFlipSearchOutput = 64u << 20;
constexpr uint64_t kMaxFlipSearchSymbols = 4u << 20;
constexpr uint64_t kMaxFlipSearchMemory = 48u << 20;
constexpr uint64_t kMaxFlipCandidates = 4u << 20;
// Data read and made by all trials of one part together.
constexpr uint64_t kMaxFlipTrialBytes = 512u << 20;
constexpr uint64_t kMaxFlipTrialSize = 4u << 20;  // parts larger than this are not tried
// Budget units per byte (compressed and decoded) of a search weighed from one decoding: the
// decoding records every symbol, and the weighing walks them all back.
constexpr uint64_t kFlipWeighUnitsPerByte = 16;
// ...and per byte of stored data, whose every bit is weighed.
constexpr uint64_t kFlipStoredUnitsPerByte = 24;
// Budget units per compressed byte a trial decoding reads; each byte it makes costs one. A byte
// read can be a block's header, which costs the decoder more than a byte it makes: a run of
// empty stored blocks is read at about a nanosecond and a half per byte.
constexpr uint64_t kFlipTrialUnitsPerInputByte = 2;

struct FlipSearch {
  std::optional<uint64_t> bit;  // the flipped bit, when exactly one explains the CRC-32
  bool cutShort = false;        // the package's budget ended the search before it had weighed or
                                // tried every candidate (its own bounds do not count)
};

// The bit offset (from the stream's start, least significant bit of each byte first) whose flip
// makes the raw deflate stream of compressedSize bytes decode to `size` bytes with CRC-32
// `crc`; none when the stream does not decode cleanly to `size` bytes, already matches, exceeds
// the bounds, or no single literal flip (or more than one) explains the difference.
FlipSearch FindFlippedBit(const CompressedReader& read, uint64_t compressedSize, uint64_t size, uint32_t crc, limits::SearchBudget& budget);

// For a stream that one flipped bit broke (decoding fails, or ends at another size), where the
// flip's effect cannot be weighed from one decoding: every bit before the place decoding
// failed is tried in turn, from that place backwards, each trial decoded by zlib from the start
// and kept when it ends in the stream's last byte with `size` bytes of CRC-32 `crc`. Bounded to
// parts of at most kMaxFlipTrialSize bytes, and by kMaxFlipTrialBytes of data read and made
// over all trials, each charged to the budget too: a trial that reads far and makes nothing
// (empty stored blocks before the failure, say) costs as much as one that makes as much. It is
// for small parts (a short document, a slide), where garbage that still parses can run far
// before decoding fails.
FlipSearch FindFlippedBitByTrial(const CompressedReader& read, uint64_t compressedSize, uint64_t size, uint32_t crc, limits::SearchBudget& budget);

// The same for stored data: the bit whose flip gives `crc`.
FlipSearch FindFlippedStoredBit(const CompressedReader& read, uint64_t size, uint32_t crc, limits::SearchBudget& budget);

}  // namespace flate
