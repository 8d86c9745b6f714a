// Building prefix-code tables (the decoding is in the header, inlined where it runs).
#include "deflate/prefix_code.h"

namespace flate {
namespace {

constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i)
      if (b & (1u << i)) table[b] |= static_cast<uint8_t>(0x80u >> i);
  return table;
}();

// The low `len` bits of code in reverse order: canonical codes are read first bit first.
unsigned Reverse(unsigned code, unsigned len) {
  // Both bytes are swapped and mirrored as one 16-bit value, then the shift drops the unused low
  // bits: code 011 of length 3 becomes 0xC000, and shifted by 13 gives 110.
  const unsigned r = (unsigned{kReversedBytes[code & 0xff]} << 8) | kReversedBytes[(code >> 8) & 0xff];
  return r >> (16 - len);
}

uint32_t Packed(const CodeEntry& e) {
  static_assert(sizeof(CodeEntry) == sizeof(uint32_t));
  uint32_t word;
  std::memcpy(&word, &e, sizeof word);
  return word;
}

}  // namespace

bool PrefixCode::Build(const uint8_t* lengths, unsigned count, unsigned primaryBits, bool allowIncomplete) {
  std::array<unsigned, 16> perLength{};
  unsigned longest = 0;
  unsigned codes = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] == 0) continue;
    ++perLength[lengths[i]];
    longest = std::max<unsigned>(longest, lengths[i]);
    ++codes;
  }
  // `left` counts the codes of the current length still free. Lengths 1, 2, 2 give 1 then 0, a
  // complete code; three codes of length 1 give -1, over-subscribed.
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(perLength[len]);
    if (left < 0) return false;
  }
  if (left > 0 && !(allowIncomplete && longest <= 1)) return false;

  m_primary = primaryBits;
  // Every rejection comes before this, so a failed build leaves the previous table intact. Zero
  // words read as kNoCode.
  m_table.assign(size_t{1} << primaryBits, 0);
  std::array<unsigned, 16> nextCode{};
  unsigned code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + perLength[len - 1]) << 1;
    nextCode[len] = code;
  }
  const unsigned subBits = longest > primaryBits ? longest - primaryBits : 0;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned len = lengths[symbol];
    if (len == 0) continue;
    const unsigned reversed = Reverse(nextCode[len]++, len);
    const uint32_t entry = Packed({static_cast<uint16_t>(symbol), static_cast<uint8_t>(len), kSymbol});
    if (len <= primaryBits) {
      // Every index whose low `len` bits are the code gets the entry: a 3-bit code in a 10-bit
      // table fills 128 slots.
      for (unsigned i = reversed; i < (1u << primaryBits); i += 1u << len) m_table[i] = entry;
      continue;
    }
    const unsigned prefix = reversed & ((1u << primaryBits) - 1);
    if (At(prefix).kind != kSubTable) {
      // The sub-table starts at the current end of the table, so its offset is taken before the
      // resize. All sub-tables have the size the longest code needs.
      m_table[prefix] = Packed({static_cast<uint16_t>(m_table.size()), static_cast<uint8_t>(subBits), kSubTable});
      m_table.resize(m_table.size() + (size_t{1} << subBits));
    }
    const unsigned base = At(prefix).value;
    for (unsigned i = reversed >> primaryBits; i < (1u << subBits); i += 1u << (len - primaryBits)) m_table[base + i] = entry;
  }
  return true;
}

FixedCodes::FixedCodes() {
  static constexpr CodeLengths kFixed = FixedCodeLengths();
  literals.Build(kFixed.literals.data(), 288, 10, false);
  // All 32 symbols are needed: 32 codes of 5 bits are exactly complete, while 30 would be
  // rejected.
  distances.Build(kFixed.distances.data(), 32, 8, false);
}

}  // namespace flate
