// Deflate's prefix codes, written once for every decoder of our own: the tables of lengths and
// distances, the fixed codes, a table-driven prefix-code decoder, block headers, the decoding of
// a block's symbols, and a decoding of a whole stream in memory that tells where each symbol's
// bits lie. The resuming decoder, the flipped-bit search and the bench's ceiling tool build on
// it; zlib and ISA-L decode everything that needs no more than the output.
//
// The hot loop (DecodeBody) is a template over where the output goes, so each decoder gets its
// own copy with its output inlined: one table lookup per code, no allocation per symbol. A
// decoder that records symbol positions says so (see Records) and is told them; the others pay
// nothing for it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads little-endian words");

namespace flate {

// ---- the tables of the format ----

// Base and extra bits of length symbols 257..285 and of distance symbols 0..29.
inline constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header gives the code lengths of the code-length code.
inline constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The code lengths of one Huffman block, as a dynamic header gives them or the fixed codes are.
// Symbols a header does not give have length 0.
struct CodeLengths {
  std::array<uint8_t, 288> literals{};
  std::array<uint8_t, 32> distances{};
};

// The fixed codes' lengths: literal/length symbols 0..143 8 bits, 144..255 9, 256..279 7,
// 280..287 8; all 32 distance symbols 5 bits (30 and 31 are codes that no valid stream uses).
constexpr CodeLengths FixedCodeLengths() {
  CodeLengths c;
  for (unsigned s = 0; s < 288; ++s) c.literals[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (uint8_t& length : c.distances) length = 5;
  return c;
}

// ---- reading bits ----

// Compressed data wholly in memory, as a BitReader reads it. Bytes past the end read as zero.
class MemoryBytes {
 public:
  MemoryBytes(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t Bits() const { return uint64_t{m_size} * 8; }
  // The 8 bytes at offset when they all lie in the data, else null.
  const unsigned char* Word(uint64_t offset) const { return offset + 8 <= m_size ? m_data + offset : nullptr; }
  unsigned char Byte(uint64_t offset) const { return offset < m_size ? m_data[offset] : 0; }

 private:
  const unsigned char* m_data;
  size_t m_size;
};

// Least-significant-bit-first reader. After Refill at least 56 bits are buffered, enough for
// any one symbol with its extra bits; bits above `count` may already hold the following data.
// Source gives Bits() (its length in bits), Word(offset) (8 bytes there when at hand, else
// null) and Byte(offset) (zero past the end); readers check their position against Bits().
template <class Source>
struct BitReader {
  Source* in = nullptr;
  uint64_t bits = 0;
  unsigned count = 0;
  uint64_t next = 0;  // byte offset of the first byte not yet in `bits`

  void Seek(uint64_t bit) {
    next = bit >> 3;
    bits = 0;
    count = 0;
    Refill();
    Drop(static_cast<unsigned>(bit & 7));
  }
  uint64_t Position() const { return next * 8 - count; }
  // Inlined into every symbol's decoding; the slow path (chunk edges, the data's end) is not.
  __attribute__((always_inline)) void Refill() {
    if (count > 56) return;
    if (const unsigned char* p = in->Word(next)) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      bits |= word << count;
      const unsigned n = (63 - count) >> 3;
      next += n;
      count += n * 8;
      return;
    }
    RefillSlowly();
  }
  __attribute__((noinline)) void RefillSlowly() {
    while (count <= 56) {
      bits |= static_cast<uint64_t>(in->Byte(next)) << count;
      ++next;
      count += 8;
    }
  }
  void Drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  uint32_t Take(unsigned n) {
    const uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
    Drop(n);
    return v;
  }
};

// ---- prefix codes ----

// What the next bits of a stream begin with.
enum CodeKind : uint8_t { kNoCode = 0, kSubTable = 1, kSymbol = 2 };
struct CodeEntry {
  uint16_t value;  // symbol, or first entry of the sub-table
  uint8_t bits;    // code length, or index bits of the sub-table
  uint8_t kind;
};

// A canonical prefix code as a table indexed by the next bits of the stream (least significant
// first): a primary table of primaryBits and sub-tables for longer codes.
class PrefixCode {
 public:
  // false when the lengths over-subscribe, or leave the code incomplete where deflate does not
  // allow it (only a lone one-bit code, or no code at all, may be incomplete).
  bool Build(const uint8_t* lengths, unsigned count, unsigned primaryBits, bool allowIncomplete);

  // The code the low bits of `bits` begin with.
  CodeEntry Decode(uint64_t bits) const {
    const CodeEntry e = At(bits & ((1u << m_primary) - 1));
    if (e.kind != kSubTable) return e;
    return At(e.value + ((bits >> m_primary) & ((1u << e.bits) - 1)));
  }

 private:
  CodeEntry At(size_t i) const {
    CodeEntry e;
    std::memcpy(&e, &m_table[i], sizeof e);
    return e;
  }
  // Entries packed in words: the table is cleared and filled a word at a time (0: no code).
  std::vector<uint32_t> m_table;
  unsigned m_primary = 1;
};

struct FixedCodes {
  PrefixCode literals, distances;
  FixedCodes();
};

// Built once, on first use.
inline const FixedCodes& Fixed() {
  static const FixedCodes codes;
  return codes;
}

struct BlockCodes {
  bool fixed = true;
  PrefixCode literals, distances;
  const PrefixCode& Literals() const { return fixed ? Fixed().literals : literals; }
  const PrefixCode& Distances() const { return fixed ? Fixed().distances : distances; }
};

// ---- block headers ----

enum class BlockType { Stored = 0, Fixed = 1, Dynamic = 2 };

struct BlockHeader {
  bool final = false;
  BlockType type = BlockType::Stored;
  uint32_t storedLength = 0;  // stored blocks; their bytes start at the reader's (aligned) position
};

// Reads a block header; false when it is not a valid one. codes is filled for Huffman blocks,
// and `lengths`, when given, with their code lengths. The caller checks the reader's position
// against the data's end: past it, the header read zeros.
template <class Source>
bool ReadBlockHeader(BitReader<Source>& br, BlockHeader& header, BlockCodes& codes, CodeLengths* lengthsOut = nullptr) {
  br.Refill();
  header.final = br.Take(1) != 0;
  const unsigned type = br.Take(2);
  if (type == 3) return false;
  header.type = static_cast<BlockType>(type);
  if (header.type == BlockType::Stored) {
    br.Drop(static_cast<unsigned>((8 - br.Position() % 8) % 8));
    const uint32_t length = br.Take(16);
    const uint32_t complement = br.Take(16);
    if ((length ^ 0xffffu) != complement) return false;
    header.storedLength = length;
    return true;
  }
  if (header.type == BlockType::Fixed) {
    codes.fixed = true;
    if (lengthsOut) *lengthsOut = FixedCodeLengths();
    return true;
  }
  const unsigned literalCount = br.Take(5) + 257;
  const unsigned distanceCount = br.Take(5) + 1;
  const unsigned codeLengthCount = br.Take(4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  std::array<uint8_t, 19> codeLengthLengths{};
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    if (br.count < 3) br.Refill();
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(br.Take(3));
  }
  PrefixCode codeLengthCode;
  if (!codeLengthCode.Build(codeLengthLengths.data(), 19, 7, false)) return false;
  std::array<uint8_t, 286 + 30> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned n = 0; n < total;) {
    if (br.count < 16) br.Refill();
    const CodeEntry e = codeLengthCode.Decode(br.bits);
    if (e.kind != kSymbol) return false;
    br.Drop(e.bits);
    unsigned repeat = 1;
    uint8_t value = static_cast<uint8_t>(e.value);
    if (e.value == 16) {
      if (n == 0) return false;
      value = lengths[n - 1];
      repeat = 3 + br.Take(2);
    } else if (e.value == 17) {
      value = 0;
      repeat = 3 + br.Take(3);
    } else if (e.value == 18) {
      value = 0;
      repeat = 11 + br.Take(7);
    }
    if (n + repeat > total) return false;
    std::fill_n(lengths.begin() + n, repeat, value);
    n += repeat;
  }
  if (lengths[256] == 0) return false;
  codes.fixed = false;
  if (lengthsOut) {
    *lengthsOut = CodeLengths{};
    std::copy_n(lengths.begin(), literalCount, lengthsOut->literals.begin());
    std::copy_n(lengths.begin() + literalCount, distanceCount, lengthsOut->distances.begin());
  }
  return codes.literals.Build(lengths.data(), literalCount, 10, true) &&
         codes.distances.Build(lengths.data() + literalCount, distanceCount, 8, true);
}

// ---- a block's symbols ----

enum class BodyStop { EndOfBlock, Error, Overrun, Paused, SymbolLimit };

// Where one symbol's bits lie, for an output that records it.
struct SymbolBits {
  uint64_t start = 0;           // its literal/length code
  uint64_t end = 0;             // just past its last bit (a copy's extra bits included)
  uint8_t codeLength = 0;       // of the literal/length code
  uint64_t distanceAt = 0;      // a copy's distance code (its extra bits follow it)
  uint8_t distanceLength = 0;   // ...its length
  uint8_t distanceSymbol = 0;   // ...and its symbol
};

// An output records symbols when it says so (static constexpr bool kRecords = true): it is then
// given each symbol's bits (Literal(value, bits), Copy(length, distance, bits), both may refuse),
// and a symbol running past the data's end is never given to it. Other outputs have
// Literal(value), Undo(n) and Copy(length, distance).
template <class Out>
constexpr bool Records() {
  if constexpr (requires { Out::kRecords; }) return Out::kRecords;
  return false;
}

// Decodes a Huffman block's symbols into out. symbolStart holds the bit offset of the last
// symbol begun (on Error, the one that failed; on Paused, the one that made out pause).
// On Overrun the last symbol read past the data's end and out has been rolled back before it.
template <class Source, class Out>
BodyStop DecodeBody(BitReader<Source>& br, const BlockCodes& codes, Out& out, uint64_t maxSymbols, uint64_t& symbolStart) {
  const PrefixCode& literals = codes.Literals();
  const PrefixCode& distances = codes.Distances();
  const uint64_t limit = br.in->Bits();
  for (uint64_t n = 0; n < maxSymbols; ++n) {
    if (out.Paused()) return BodyStop::Paused;
    symbolStart = br.Position();
    br.Refill();
    const CodeEntry e = literals.Decode(br.bits);
    if (e.kind != kSymbol) return BodyStop::Error;
    br.Drop(e.bits);
    if (e.value < 256) {
      if constexpr (Records<Out>()) {
        if (br.Position() > limit) return BodyStop::Overrun;
        if (!out.Literal(static_cast<unsigned char>(e.value), SymbolBits{symbolStart, br.Position(), e.bits})) return BodyStop::Error;
      } else {
        out.Literal(static_cast<unsigned char>(e.value));
        if (br.Position() > limit) {
          out.Undo(1);
          return BodyStop::Overrun;
        }
      }
      continue;
    }
    if (e.value == 256) return br.Position() > limit ? BodyStop::Overrun : BodyStop::EndOfBlock;
    const unsigned lengthCode = e.value - 257u;
    if (lengthCode >= 29) return BodyStop::Error;
    const unsigned length = kLengthBase[lengthCode] + br.Take(kLengthExtra[lengthCode]);
    [[maybe_unused]] const uint64_t distanceAt = br.Position();
    const CodeEntry d = distances.Decode(br.bits);
    if (d.kind != kSymbol || d.value >= 30) return BodyStop::Error;
    br.Drop(d.bits);
    const unsigned distance = kDistanceBase[d.value] + br.Take(kDistanceExtra[d.value]);
    if (br.Position() > limit) return BodyStop::Overrun;
    if constexpr (Records<Out>()) {
      const SymbolBits where{symbolStart, br.Position(), e.bits, distanceAt, d.bits, static_cast<uint8_t>(d.value)};
      if (!out.Copy(length, distance, where)) return BodyStop::Error;
    } else {
      if (!out.Copy(length, distance)) return BodyStop::Error;
    }
  }
  return BodyStop::SymbolLimit;
}

// ---- a whole stream in memory, recorded ----

// Decodes the raw deflate stream in data[0, size) from its first bit, telling `out` of every
// block and every symbol with where its bits lie. `out` records symbols (see Records) and has:
//   bool Block(headerStart, headerEnd, header, lengths)  each block, once its header is read
//                                                       (lengths: a Huffman block's)
//   bool Stored(bytes, length, bit)                      a stored block's bytes, the first at `bit`
//   bool Paused()                                        false
// each of which may refuse, which ends the decoding. Returns the bit just past the final block,
// or none when the stream is not valid deflate, runs past the data's end, or `out` refused.
template <class Out>
std::optional<uint64_t> DecodeRecorded(const unsigned char* data, size_t size, Out& out) {
  static_assert(Records<Out>(), "told where each symbol lies");
  MemoryBytes source(data, size);
  BitReader<const MemoryBytes> br{&source};
  br.Seek(0);
  BlockCodes codes;
  CodeLengths lengths;
  for (bool final = false; !final;) {
    const uint64_t start = br.Position();
    BlockHeader header;
    if (!ReadBlockHeader(br, header, codes, &lengths) || br.Position() > source.Bits()) return std::nullopt;
    final = header.final;
    if (!out.Block(start, br.Position(), header, lengths)) return std::nullopt;
    if (header.type == BlockType::Stored) {
      const uint64_t at = br.Position();
      const uint64_t end = at + uint64_t{header.storedLength} * 8;
      if (end > source.Bits() || !out.Stored(data + at / 8, header.storedLength, at)) return std::nullopt;
      br.Seek(end);
      continue;
    }
    uint64_t symbolStart = start;
    if (DecodeBody(br, codes, out, UINT64_MAX, symbolStart) != BodyStop::EndOfBlock) return std::nullopt;
  }
  return br.Position();
}

}  // namespace flate
