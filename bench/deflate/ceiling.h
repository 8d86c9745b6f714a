// What is physically recoverable from a damaged deflate stream, worked out with the original in
// hand: decode the original, mark the output bytes that the damage makes unknowable, and carry
// unknown-ness through every later copy. Two ceilings:
//   - symbol ceiling: only the symbols whose bits overlap the damage are lost (a damaged block
//     header loses its whole block, since nothing in it can be read without its codes);
//   - block ceiling: everything from the first symbol the damage touches to the first block
//     boundary at or after its end is lost.
// A small bit-at-a-time decoder of our own: it must see every symbol's bit span.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace deflate_ceiling {

struct Ceilings {
  std::string output;              // the original's decoded bytes
  std::vector<uint8_t> symbolKnown;  // per output byte, 1 = recoverable under the symbol ceiling
  std::vector<uint8_t> blockKnown;   // the same under the block ceiling
};

namespace detail {

struct BitIn {
  const std::string& data;
  uint64_t pos = 0;
  unsigned Bit() {
    if (pos / 8 >= data.size()) throw std::runtime_error("stream ends early");
    const unsigned b = (static_cast<unsigned char>(data[pos / 8]) >> (pos % 8)) & 1u;
    ++pos;
    return b;
  }
  unsigned Bits(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
};

struct Code {
  std::vector<uint16_t> count = std::vector<uint16_t>(16, 0);
  std::vector<uint16_t> symbols;
  Code() = default;
  Code(const uint8_t* lengths, unsigned n) {
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    std::vector<uint16_t> offset(16, 0);
    for (unsigned len = 1; len < 16; ++len) offset[len] = static_cast<uint16_t>(offset[len - 1] + count[len - 1]);
    symbols.assign(n, 0);
    for (unsigned i = 0; i < n; ++i)
      if (lengths[i]) symbols[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  unsigned Decode(BitIn& in) const {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; ++len) {
      code |= static_cast<int>(in.Bit());
      const int n = count[len];
      if (code - n < first) return symbols[static_cast<size_t>(index + (code - first))];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    throw std::runtime_error("invalid code");
  }
};

constexpr uint16_t kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Symbol {
  uint64_t firstBit, endBit;  // bit span
  uint64_t outStart;          // first output byte
  uint32_t length;            // bytes produced
  uint32_t distance;          // 0 for a literal
  size_t block;
};

}  // namespace detail

// damage: compressed byte range [first, end). Throws on a stream that is not valid deflate.
inline Ceilings Compute(const std::string& stream, uint64_t damageFirst, uint64_t damageEnd) {
  using namespace detail;
  BitIn in{stream};
  Ceilings c;
  std::vector<Symbol> symbols;
  std::vector<std::pair<uint64_t, uint64_t>> blocks;  // header start, block end (bits)
  std::vector<uint64_t> headerEnd;
  for (bool last = false; !last;) {
    const uint64_t start = in.pos;
    last = in.Bit() != 0;
    const unsigned type = in.Bits(2);
    const size_t block = blocks.size();
    if (type == 0) {
      in.pos = (in.pos + 7) / 8 * 8;
      const unsigned len = in.Bits(16);
      if ((in.Bits(16) ^ 0xffffu) != len) throw std::runtime_error("bad stored length");
      headerEnd.push_back(in.pos);
      for (unsigned i = 0; i < len; ++i) {
        const uint64_t at = in.pos;
        c.output += static_cast<char>(in.Bits(8));
        symbols.push_back({at, in.pos, c.output.size() - 1, 1, 0, block});
      }
      blocks.push_back({start, in.pos});
      continue;
    }
    if (type == 3) throw std::runtime_error("bad block type");
    Code literals, distances;
    if (type == 1) {
      uint8_t lengths[288 + 30];
      for (int i = 0; i < 144; ++i) lengths[i] = 8;
      for (int i = 144; i < 256; ++i) lengths[i] = 9;
      for (int i = 256; i < 280; ++i) lengths[i] = 7;
      for (int i = 280; i < 288; ++i) lengths[i] = 8;
      for (int i = 0; i < 30; ++i) lengths[288 + i] = 5;
      literals = Code(lengths, 288);
      distances = Code(lengths + 288, 30);
    } else {
      const unsigned nlen = in.Bits(5) + 257, ndist = in.Bits(5) + 1, ncode = in.Bits(4) + 4;
      static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      uint8_t lengths[320] = {};
      for (unsigned i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<uint8_t>(in.Bits(3));
      const Code lengthCode(lengths, 19);
      std::fill(lengths, lengths + 320, 0);
      for (unsigned n = 0; n < nlen + ndist;) {
        const unsigned sym = lengthCode.Decode(in);
        if (sym < 16) {
          lengths[n++] = static_cast<uint8_t>(sym);
          continue;
        }
        const uint8_t value = sym == 16 ? lengths[n - 1] : 0;
        const unsigned repeat = sym == 16 ? 3 + in.Bits(2) : sym == 17 ? 3 + in.Bits(3) : 11 + in.Bits(7);
        for (unsigned i = 0; i < repeat; ++i) lengths[n++] = value;
      }
      literals = Code(lengths, nlen);
      distances = Code(lengths + nlen, ndist);
    }
    headerEnd.push_back(in.pos);
    for (;;) {
      const uint64_t at = in.pos;
      const unsigned sym = literals.Decode(in);
      if (sym == 256) break;
      if (sym < 256) {
        c.output += static_cast<char>(sym);
        symbols.push_back({at, in.pos, c.output.size() - 1, 1, 0, block});
        continue;
      }
      const unsigned length = kLengthBase[sym - 257] + in.Bits(kLengthExtra[sym - 257]);
      const unsigned d = distances.Decode(in);
      const unsigned distance = kDistanceBase[d] + in.Bits(kDistanceExtra[d]);
      if (distance > c.output.size()) throw std::runtime_error("distance too far");
      const uint64_t outStart = c.output.size();
      for (unsigned i = 0; i < length; ++i) c.output += c.output[c.output.size() - distance];
      symbols.push_back({at, in.pos, outStart, length, distance, block});
    }
    blocks.push_back({start, in.pos});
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
