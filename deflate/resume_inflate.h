// Raw deflate decoding that goes on past damage: it resumes after each corrupt stretch and
// hands on known bytes, bytes of known count but unknown value, and lost stretches, in order.
//
// Damage is met where decoding fails (an invalid code, a distance too far, a bad block type or
// stored length, a final block ending before the data does), or where the caller names it: a
// CRC mismatch located in the content, for damage that decodes without an error. Then:
//   1. Output of the symbols that began in the last kResumeRewindBits bits before that place is
//      withdrawn: corrupt bits often decode as valid symbols for a while before anything shows.
//   2. Inside the damaged block, with its own code tables, from kResumeGuardBits past the
//      place: the decodings started at each of kResumeWindowBits consecutive bit offsets are
//      followed until they all pass through one symbol boundary. When the window lies past the
//      damage, one of its offsets starts a true symbol (none spans more bits), so that boundary
//      lies on the true path. It is accepted when decoding from it runs without error to the
//      block's end and valid blocks, or the stream's end, follow exactly there (see below), and
//      no valid stored or dynamic header lies between the place and it (codes much alike can
//      read on through the next block). Damage named inside a stored block resumes in that
//      block instead, past the place, the guard and any wiped bytes: its bytes are their own,
//      so the gap's length is exact.
//   3. Otherwise the next block boundary is searched bit by bit, never before the place (a
//      block found there could run through damage that decodes without error): a stored
//      block's LEN/NLEN, or a dynamic header whose code lengths form complete prefix codes, or
//      from kResumeGuardBits on a fixed header too (three bits before nearly any symbol of
//      fixed-code data read as one; resuming then starts where readings after it meet, as in 2,
//      and a fixed header whose readings never meet is passed over); inside a damaged stored
//      block only from its end. Then a trial decode of the block to its end, followed by valid
//      blocks or the stream's end.
//   "Valid blocks follow": the exact end of the data after a final block, or two blocks that
//   vouch, each decoded to its end: a dynamic header (complete codes) or a stored block with
//   bytes. Flush markers (empty stored blocks) and fixed blocks of fewer than 4096 symbols are
//   passed through without vouching: a marker's zeros also end any fixed-code reading.
//   4. From there the 32 KiB history is unknown: a byte copied from unknown history is unknown,
//      and that propagates through later copies.
// A run of 0x00 or 0xff bytes (a sector read as zeros) is taken for damage: no accepted block
// runs through one, since every offset inside it reads the same filler, and no resume inside a
// Huffman block is sought past one, since it may have held the header of a block whose codes
// differ from the damaged block's only a little.
// Damage that decodes without error (most single-bit flips) is not found here: only the
// caller's CRC shows it, and the caller names where the content first goes wrong.
//
// Placing what follows a gap: the sink cannot be told where the data after a lost stretch
// belongs until the stream has ended, so placement takes two passes (ResumeInflatePlaced): the
// first decodes without output and learns where the tail starts (entry size minus the bytes
// after the last gap, when the stream ends cleanly and the size is known); the second decodes
// again, tells the sink at each lost stretch where the data after it belongs, if known, and then
// keeps the history from before a gap of known length, so copies reaching over it stay known.
//
// Memory is bounded whatever the entry's size: a 32 KiB window, at most kMaxPendingOutput bytes
// held back, a 256 KiB input chunk and the code tables; output goes to the sink as it settles.
// Work is bounded per gap (kMaxSearchBitsPerGap offsets), per entry (kMaxSearchWorkPerEntry) and
// by the package's budget, when one is given (kResumeUnitsPerWork units per step of work).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "limits/search_budget.h"

namespace flate {

// Output of symbols that began this many bits before the point where damage was met is not
// trusted: corrupt bits often decode as valid symbols for a while before an error shows.
constexpr uint64_t kResumeRewindBits = 2048;
// Restarts are tried from this many bits past the place where damage was met: an error may
// show inside a corrupt stretch, and a place the caller names is near its start. A restart
// inside the stretch could decode a few garbage symbols before falling into step.
constexpr uint64_t kResumeGuardBits = 2048;
// Consecutive restart offsets followed together; a deflate symbol never spans more than 48 bits.
constexpr uint64_t kResumeWindowBits = 64;
// In streams of up to kMaxCloseRestartStream bytes, restarts inside the damaged block are tried
// from this many bits past the damage too, when the caller judges what they decode
// (ResumeOptions::checkRestart): in a part of a few hundred bytes, kResumeGuardBits reach past
// most of what follows the damage. What makes them safe is the judge, not the distance: a restart
// inside a long corrupt stretch decodes garbage that later copies spread.
constexpr uint64_t kCloseRestartGuardBits = 256;
// After a close restart, the output of the symbols that begin in this many bits is taken for
// unknown: a restart just inside the end of the stretch decodes a few garbage symbols before it
// falls into step, and markup that short may still hold its form.
constexpr uint64_t kCloseRestartUntrustedBits = 128;
constexpr uint64_t kMaxCloseRestartStream = 64 * 1024;
// Bytes of a close restart's trial decoding handed to the judge at most.
constexpr size_t kMaxJudgedBytes = 1u << 20;
// How far past the damage restarts inside the damaged block are tried.
constexpr uint64_t kMaxInBlockSearchBits = 1u << 16;
// Bit offsets tried per gap, in both searches together (512 KiB of compressed data).
constexpr uint64_t kMaxSearchBitsPerGap = 1u << 22;
// Work per entry over all its gaps: one unit per header tried and per symbol decoded on trial.
constexpr uint64_t kMaxSearchWorkPerEntry = 1u << 26;
// Budget units per unit of that work: a symbol decoded on trial, or a step of readings followed
// in step, costs several times a byte of plain decoding.
constexpr uint64_t kResumeUnitsPerWork = 10;
// A trial decode gives up on a block after this many symbols (a dynamic block that runs this
// far without error is accepted; a fixed one must reach its end).
constexpr uint64_t kMaxTrialSymbols = 1u << 20;
// Symbols of the following block decoded to check that a block's end is followed by a valid one.
constexpr uint64_t kNextBlockTrialSymbols = 4096;
// Decoded bytes held back to be withdrawn if damage shows; beyond this, older bytes are released
// even though they came from fewer than kResumeRewindBits bits back (only very long matches do so).
constexpr size_t kMaxPendingOutput = 1u << 20;

// Reads up to length compressed bytes at offset (from the start of the stream); fewer only at
// the end of what is there.
using CompressedReader = std::function<size_t(uint64_t offset, unsigned char* destination, size_t length)>;

// Where decoded output goes, in order. Positions in the sink ("sink offsets") count the bytes of
// Known and Unknown calls, not lost stretches.
class ResumeSink {
 public:
  virtual ~ResumeSink() = default;
  virtual void Known(const unsigned char* data, size_t length) = 0;
  // length bytes copied from history that was lost: their count is known, their values are not.
  virtual void Unknown(uint64_t length) = 0;
  // A stretch lost to damage. resumeAt is the entry offset where the next byte belongs, when
  // known (from ResumeInflatePlaced); otherwise what follows is not placed.
  virtual void Lost(std::optional<uint64_t> resumeAt) = 0;
};

struct ResumeOptions {
  uint64_t compressedSize = 0;  // bytes of compressed data available
  // compressedSize is the stream's own length (from the entry's header), so a final block must
  // end in its last byte; false when it is only an upper bound.
  bool compressedSizeExact = true;
  std::optional<uint64_t> uncompressedSize;  // the entry's size from its header or descriptor
  uint64_t maxOutput = UINT64_MAX;           // Known + Unknown bytes at most
  // Sink offsets where the caller found the output wrong although decoding met no error (a CRC
  // mismatch located in the content): the symbol producing that byte is treated as damage met.
  // Ascending.
  std::vector<uint64_t> damageAtSinkOffsets;
  // How far before a named place output is withdrawn. The caller who names the first wrong byte
  // exactly may ask for less than the default, and gets back more of what preceded the damage.
  uint64_t namedDamageRewindBits = kResumeRewindBits;
  // Instead, how many output bytes before a named place are withdrawn: for a caller who found
  // the place in the content and knows how far before it damage can hide there.
  std::optional<uint64_t> namedDamageRewindBytes;
  // Per gap, the entry offset where the data after it belongs (what the first pass of
  // ResumeInflatePlaced learnt); passed on to the sink's Lost.
  std::vector<std::optional<uint64_t>> placement;
  // Judges the bytes a restart close to the damage decodes up to its block's end (see
  // kCloseRestartGuardBits): unknown[i] != 0 marks a byte whose value the trial does not know
  // (copied out of the history before the restart). An answer accepts the restart and says how
  // many bytes at its start the judge could not vouch for: they are given as unknown. None:
  // restarts are tried from kResumeGuardBits past the damage only.
  std::function<std::optional<size_t>(const unsigned char* data, const unsigned char* unknown, size_t length)> checkRestart;
  // The search work this entry may do (see kMaxSearchWorkPerEntry).
  uint64_t maxSearchWork = kMaxSearchWorkPerEntry;
  // The package's budget, which the search draws on too; none: only the bounds above hold.
  limits::SearchBudget* budget = nullptr;
};

enum class ResumeEnd {
  StreamEnd,    // the final block ended
  Truncated,    // the compressed data ran out before the final block ended
  Unresumable,  // damage met and no place to resume found within the bounds
  OutputLimit,  // maxOutput reached
};

struct DeflateGap {
  uint64_t damageBit = 0;  // compressed bit offset where the damage was met (or named)
  uint64_t resumeBit = 0;  // where decoding resumed; meaningless when it never did
  bool resumed = false;
  bool inBlock = false;           // resumed inside the damaged block, with its code tables
  uint64_t sinkOffset = 0;        // sink bytes before the gap
  uint64_t bitsTried = 0;         // restart offsets tried for this gap
  std::optional<uint64_t> resumeAt;   // entry offset of the byte after the gap, when placed
  std::optional<uint64_t> lostBytes;  // bytes lost, when both sides of the gap are placed
};

struct ResumeResult {
  ResumeEnd end = ResumeEnd::Truncated;
  uint64_t endBit = 0;  // compressed bit offset where decoding stopped
  std::vector<DeflateGap> gaps;
  uint64_t knownBytes = 0;
  uint64_t unknownBytes = 0;
  uint64_t searchWork = 0;  // against kMaxSearchWorkPerEntry
  bool cutShort = false;    // the package's budget ended a search for a place to resume
};

// One pass: decodes the raw deflate stream, resuming after damage; lost stretches are passed on
// with the placement options.placement gives (none by default).
ResumeResult ResumeInflate(const CompressedReader& read, const ResumeOptions& options, ResumeSink& sink);

// Two passes when the entry's size is known and damage was met: the data after the last gap is
// placed so that the stream ends at the entry's size (each gap then reports its true length when
// the data before it is placed too). One pass otherwise.
ResumeResult ResumeInflatePlaced(const CompressedReader& read, const ResumeOptions& options, ResumeSink& sink);

}  // namespace flate
