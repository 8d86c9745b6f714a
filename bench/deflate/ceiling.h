// What is physically recoverable from a damaged deflate stream, worked out with the original in
// hand: decode the original, mark the output bytes that the damage makes unknowable, and carry
// unknown-ness through every later copy. Two ceilings:
//   - symbol ceiling: only the symbols whose bits overlap the damage are lost (a damaged block
//     header loses its whole block, since nothing in it can be read without its codes);
//   - block ceiling: everything from the first symbol the damage touches to the first block
//     boundary at or after its end is lost.
// The stream is decoded by deflate/prefix_code.h, which tells every symbol's bit span.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "deflate/prefix_code.h"

namespace deflate_ceiling {

struct Ceilings {
  std::string output;              // the original's decoded bytes
  std::vector<uint8_t> symbolKnown;  // per output byte, 1 = recoverable under the symbol ceiling
  std::vector<uint8_t> blockKnown;   // the same under the block ceiling
};

namespace detail {

struct Symbol {
  uint64_t firstBit, endBit;  // bit span
  uint64_t outStart;          // first output byte
  uint32_t length;            // bytes produced
  uint32_t distance;          // 0 for a literal
  size_t block;
};

// The original's decoding: its output, every symbol, and where each block's header begins and
// ends (a block ends where the next begins).
struct Recording {
  static constexpr bool kRecords = true;
  std::string output;
  std::vector<Symbol> symbols;
  std::vector<std::pair<uint64_t, uint64_t>> headers;

  bool Paused() const { return false; }
  bool Block(uint64_t start, uint64_t end, const flate::BlockHeader&, const flate::CodeLengths&) {
    headers.push_back({start, end});
    return true;
  }
  bool Stored(const unsigned char* bytes, uint32_t length, uint64_t bit) {
    for (uint32_t i = 0; i < length; ++i) {
      output += static_cast<char>(bytes[i]);
      symbols.push_back({bit + 8 * i, bit + 8 * (i + 1), output.size() - 1, 1, 0, headers.size() - 1});
    }
    return true;
  }
  bool Literal(unsigned char value, const flate::SymbolBits& where) {
    output += static_cast<char>(value);
    symbols.push_back({where.start, where.end, output.size() - 1, 1, 0, headers.size() - 1});
    return true;
  }
  bool Copy(unsigned length, unsigned distance, const flate::SymbolBits& where) {
    if (distance > output.size()) return false;
    const uint64_t outStart = output.size();
    for (unsigned i = 0; i < length; ++i) output += output[output.size() - distance];
    symbols.push_back({where.start, where.end, outStart, length, distance, headers.size() - 1});
    return true;
  }
};

}  // namespace detail

// damage: compressed byte range [first, end). Throws on a stream that is not valid deflate.
inline Ceilings Compute(const std::string& stream, uint64_t damageFirst, uint64_t damageEnd) {
  using namespace detail;
  Recording r;
  const std::optional<uint64_t> end = flate::DecodeRecorded(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), r);
  if (!end) throw std::runtime_error("not a valid deflate stream");
  Ceilings c;
  c.output = std::move(r.output);
  const std::vector<Symbol>& symbols = r.symbols;
  std::vector<std::pair<uint64_t, uint64_t>> blocks;  // header start, block end (bits)
  std::vector<uint64_t> headerEnd;
  for (size_t i = 0; i < r.headers.size(); ++i) {
    blocks.push_back({r.headers[i].first, i + 1 < r.headers.size() ? r.headers[i + 1].first : *end});
    headerEnd.push_back(r.headers[i].second);
  }

  const uint64_t d0 = damageFirst * 8, d1 = damageEnd * 8;
  // The first block boundary at or after the damage's end.
  uint64_t boundary = UINT64_MAX;
  for (const auto& b : blocks)
    if (b.second >= d1) {
      boundary = b.second;
      break;
    }
  auto overlaps = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; };
  c.symbolKnown.assign(c.output.size(), 1);
  c.blockKnown.assign(c.output.size(), 1);
  for (const Symbol& s : symbols) {
    const bool headerHit = overlaps(blocks[s.block].first, headerEnd[s.block], d0, d1);
    const bool symbolLost = headerHit || overlaps(s.firstBit, s.endBit, d0, d1);
    const bool blockLost = symbolLost || (s.endBit > d0 && s.firstBit < boundary);
    for (uint32_t i = 0; i < s.length; ++i) {
      const uint64_t at = s.outStart + i;
      if (s.distance == 0) {
        c.symbolKnown[at] = !symbolLost;
        c.blockKnown[at] = !blockLost;
      } else {
        c.symbolKnown[at] = !symbolLost && c.symbolKnown[at - s.distance];
        c.blockKnown[at] = !blockLost && c.blockKnown[at - s.distance];
      }
    }
  }
  return c;
}

// Runs of 1 in mask as [start, end) pairs.
inline std::vector<std::pair<uint64_t, uint64_t>> Ranges(const std::vector<uint8_t>& mask) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t i = 0; i < mask.size();) {
    if (!mask[i]) {
      ++i;
      continue;
    }
    uint64_t j = i;
    while (j < mask.size() && mask[j]) ++j;
    out.push_back({i, j});
    i = j;
  }
  return out;
}

}  // namespace deflate_ceiling
