// One flipped bit found from the CRC-32 (the method is described in the header).
#include "deflate/bit_flip_search.h"

#include <zlib.h>

#include <array>
#include <vector>

#include "deflate/crc32.h"
#include "deflate/prefix_code.h"
#include "limits/run_control.h"

namespace flate {

namespace {

uint32_t Crc(const std::vector<unsigned char>& bytes) { return Crc32(0, bytes.data(), bytes.size()); }

// ---- a decoding that records every symbol ----

// One output symbol: a literal (length 0, a byte of a stored block included) or a copy, with
// where its code lies: the literal's code, or the copy's distance code (its extra bits follow).
struct Symbol {
  uint32_t at;        // output offset
  uint32_t bit;       // stream offset of the literal's or the distance's code
  uint16_t length;    // 0: a literal
  uint16_t distance;  // minus one
  uint8_t codeLength; // 0: a byte of a stored block
  uint8_t value;      // the literal, or the distance symbol
  uint16_t block;     // index into the code lengths of Huffman blocks
};

struct Decoded {
  std::vector<Symbol> symbols;
  std::vector<CodeLengths> codes;  // per Huffman block
  std::vector<unsigned char> out;
  uint32_t crc = 0;
  uint64_t symbolCount = 0;
};

// Where the decoding's symbols go: into the record, or (record false) only counted. Refuses
// what would pass the bounds.
class Recorder {
 public:
  static constexpr bool kRecords = true;
  Recorder(Decoded& d, uint64_t expectedSize, bool record) : m_d(d), m_expected(expectedSize), m_record(record) {}

  bool Paused() const { return false; }
  bool Block(uint64_t, uint64_t, const BlockHeader& header, const CodeLengths& lengths) {
    if (header.type == BlockType::Stored) return true;
    if (m_blocks > UINT16_MAX) return false;
    if (m_record) m_d.codes.push_back(lengths);
    m_block = static_cast<uint16_t>(m_blocks++);
    return true;
  }
  bool Stored(const unsigned char* bytes, uint32_t length, uint64_t bit) {
    if (!Room(length)) return false;
    for (uint32_t i = 0; i < length; ++i) {
      if (m_record) m_d.symbols.push_back({static_cast<uint32_t>(m_made), static_cast<uint32_t>(bit + uint64_t{i} * 8), 0, 0, 0, bytes[i], 0});
      if (m_record) m_d.out.push_back(bytes[i]);
      ++m_symbols;
      ++m_made;
    }
    return true;
  }
  bool Literal(unsigned char value, const SymbolBits& where) {
    if (!Room(1)) return false;
    if (m_record) {
      m_d.symbols.push_back({static_cast<uint32_t>(m_made), static_cast<uint32_t>(where.start), 0, 0, where.codeLength, value, m_block});
      m_d.out.push_back(value);
    }
    ++m_symbols;
    ++m_made;
    return true;
  }
  bool Copy(unsigned length, unsigned distance, const SymbolBits& where) {
    if (distance > m_made || !Room(length)) return false;
    if (m_record) {
      m_d.symbols.push_back({static_cast<uint32_t>(m_made), static_cast<uint32_t>(where.distanceAt), static_cast<uint16_t>(length),
                             static_cast<uint16_t>(distance - 1), where.distanceLength, where.distanceSymbol, m_block});
      std::vector<unsigned char>& out = m_d.out;
      for (unsigned i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
    ++m_symbols;
    m_made += length;
    return true;
  }

  uint64_t Made() const { return m_made; }
  uint64_t Symbols() const { return m_symbols; }

 private:
  bool Room(uint64_t more) const { return m_symbols < kMaxFlipSearchSymbols && m_made + more <= m_expected; }

  Decoded& m_d;
  const uint64_t m_expected;
  const bool m_record;
  uint64_t m_made = 0;  // output bytes
  uint64_t m_symbols = 0;
  size_t m_blocks = 0;  // Huffman blocks
  uint16_t m_block = 0;
};

// Decodes the whole stream, recording its symbols; false on any error, on data left after the
// final block's last byte, or past the bounds. Without `record`, the same decoding only counts
// them (symbolCount): what a part needs is then known before any record of it is held.
bool DecodeRecording(const std::vector<unsigned char>& data, uint64_t expectedSize, Decoded& d, bool record = true) {
  if (record) d.out.reserve(static_cast<size_t>(expectedSize));
  if (record && d.symbolCount > 0) d.symbols.reserve(static_cast<size_t>(d.symbolCount));
  Recorder recorder(d, expectedSize, record);
  const std::optional<uint64_t> end = DecodeRecorded(data.data(), data.size(), recorder);
  if (!end) return false;
  d.symbolCount = recorder.Symbols();
  if (record) d.crc = Crc(d.out);
  return recorder.Made() == expectedSize && (*end + 7) / 8 == data.size();
}

std::optional<std::vector<unsigned char>> Load(const CompressedReader& read, uint64_t length) {
  if (length > kMaxFlipSearchCompressed) return std::nullopt;
  std::vector<unsigned char> data(static_cast<size_t>(length));
  if (read(0, data.data(), data.size()) != data.size()) return std::nullopt;
  return data;
}

// How a change of one byte moves the CRC: byte bit b (least significant first) stands for
// x^(7-b) and the CRC register holds the message times x^32, so a change e at a place whose
// reach is R moves it by the sum over e's bits of R * x^(39-b).
struct ByteWeights {
  std::array<uint32_t, 8> w{};
  explicit ByteWeights(uint32_t reach) {
    uint32_t v = reach;
    for (int i = 0; i < 4; ++i) v = Crc32TimesX8(v);
    for (int b = 7; b >= 0; --b) {
      w[b] = v;
      v = Crc32TimesX(v);
    }
  }
  uint32_t Of(unsigned change) const {
    uint32_t sum = 0;
    for (int b = 0; b < 8; ++b)
      if (change & (1u << b)) sum ^= w[b];
    return sum;
  }
};

// The one flip among those weighed whose change of the CRC is the one needed.
class Matches {
 public:
  explicit Matches(uint32_t needed) : m_needed(needed) {}
  // False once the bound on candidates is passed.
  bool Weigh(uint64_t bit, uint32_t change) {
    if (++m_weighed > kMaxFlipCandidates) return false;
    if (change == m_needed) {
      ++m_found;
      m_bit = bit;
    }
    return true;
  }
  std::optional<uint64_t> One() const { return m_found == 1 ? std::optional<uint64_t>(m_bit) : std::nullopt; }

 private:
  const uint32_t m_needed;
  uint64_t m_weighed = 0;
  uint64_t m_found = 0;
  uint64_t m_bit = 0;
};

// The codes of one block, to tell which symbol a flipped code reads as: the code's bits as the
// stream holds them, one of them flipped, looked up.
class FlipCodes {
 public:
  explicit FlipCodes(const std::vector<unsigned char>& data) : m_data(data) {}
  void Use(const CodeLengths& lengths) {
    m_literal.Build(lengths.literals.data(), 288, 10, true);
    m_distance.Build(lengths.distances.data(), 32, 8, true);
  }
  // The `length` bits at `bit`, the first read lowest.
  uint32_t Read(uint64_t bit, int length) const {
    const size_t at = static_cast<size_t>(bit / 8);
    uint32_t v = 0;
    for (size_t i = 0; i < 3 && at + i < m_data.size(); ++i) v |= static_cast<uint32_t>(m_data[at + i]) << (8 * i);
    return (v >> (bit % 8)) & ((1u << length) - 1);
  }
  // The symbol whose code is `code` (as Read gives it, `length` bits) with its k-th bit read
  // flipped, when that code has the same length; -1 otherwise.
  int LiteralFlip(uint32_t code, int length, int k) const { return Flip(m_literal, code, length, k); }
  int DistanceFlip(uint32_t code, int length, int k) const { return Flip(m_distance, code, length, k); }

 private:
  // Codes are prefix-free: the flipped bits are a code of this length exactly when the lookup
  // finds one of this length there.
  static int Flip(const PrefixCode& code, uint32_t bits, int length, int k) {
    const CodeEntry e = code.Decode(bits ^ (1u << k));
    return e.kind == kSymbol && e.bits == length ? e.value : -1;
  }
  const std::vector<unsigned char>& m_data;
  PrefixCode m_literal, m_distance;
};
// Weighs every flip that keeps the stream in step and its output's length: one literal into
// another of the same code length (every bit of a stored byte), and a copy's distance changed
// in its extra bits or into another distance code of the same length and extra bits. The
// symbols are walked backwards, so that what reaches each place through later copies is known
// when its symbol is weighed.
std::optional<uint64_t> WeighFlips(const std::vector<unsigned char>& data, const Decoded& d, uint32_t needed) {
  Matches matches(needed);
  FlipCodes codes(data);
  int inUse = -1;
  // Sums of x^(8 * bytes after) over the places each of the last 64 KiB reaches through copies
  // already walked; a copy reaches back at most 32 KiB.
  std::vector<uint32_t> pending(1u << 16, 0);
  uint32_t power = kCrc32One;  // x^(8 * bytes after the current place)
  std::vector<ByteWeights> weights;
  std::vector<uint32_t> powers;
  std::array<unsigned char, 258> changed{};
  for (size_t s = d.symbols.size(); s-- > 0;) {
    if (s % 65536 == 0 && limits::StopRequested()) return std::nullopt;
    const Symbol& symbol = d.symbols[s];
    if (symbol.codeLength != 0 && symbol.block != inUse) {
      codes.Use(d.codes[symbol.block]);
      inUse = symbol.block;
    }
    if (symbol.length == 0) {
      const size_t slot = symbol.at & 0xffff;
      const ByteWeights w(pending[slot] ^ power);
      pending[slot] = 0;
      power = Crc32TimesX8(power);
      if (symbol.codeLength == 0) {
        for (int k = 0; k < 8; ++k)
          if (!matches.Weigh(uint64_t{symbol.bit} + static_cast<uint64_t>(k), w.Of(1u << k))) return std::nullopt;
        continue;
      }
      const uint32_t code = codes.Read(symbol.bit, symbol.codeLength);
      for (int k = 0; k < symbol.codeLength; ++k) {
        const int other = codes.LiteralFlip(code, symbol.codeLength, k);
        if (other < 0 || other >= 256) continue;
        if (!matches.Weigh(uint64_t{symbol.bit} + static_cast<uint64_t>(k), w.Of(static_cast<unsigned>(other) ^ symbol.value))) return std::nullopt;
      }
      continue;
    }
    // A copy: what reaches each of its bytes from later symbols, before its own bytes (which
    // copy each other when the distance is short) are walked.
    const uint32_t at = symbol.at;
    const unsigned length = symbol.length;
    const uint32_t distance = uint32_t{symbol.distance} + 1;
    weights.clear();
    powers.assign(length, 0);
    for (unsigned i = length; i-- > 0;) {
      powers[i] = power;
      power = Crc32TimesX8(power);
    }
    for (unsigned i = 0; i < length; ++i) weights.emplace_back(pending[(at + i) & 0xffff] ^ powers[i]);
    auto weigh = [&](uint64_t bit, uint32_t other) {
      if (other == distance || other > at) return true;
      uint32_t change = 0;
      for (unsigned i = 0; i < length; ++i) {
        const unsigned char was = i >= other ? changed[i - other] : d.out[at + i - other];
        changed[i] = was;
        change ^= weights[i].Of(static_cast<unsigned>(was ^ d.out[at + i]));
      }
      return matches.Weigh(bit, change);
    };
    const unsigned extra = kDistanceExtra[symbol.value];
    const uint32_t extraValue = distance - kDistanceBase[symbol.value];
    for (unsigned k = 0; k < extra; ++k)
      if (!weigh(uint64_t{symbol.bit} + symbol.codeLength + k, kDistanceBase[symbol.value] + (extraValue ^ (1u << k)))) return std::nullopt;
    const uint32_t code = codes.Read(symbol.bit, symbol.codeLength);
    for (int k = 0; k < symbol.codeLength; ++k) {
      const int other = codes.DistanceFlip(code, symbol.codeLength, k);
      if (other < 0 || other > 29 || kDistanceExtra[other] != extra) continue;
      if (!weigh(uint64_t{symbol.bit} + static_cast<uint64_t>(k), kDistanceBase[other] + extraValue)) return std::nullopt;
    }
    for (unsigned i = length; i-- > 0;) {
      const uint32_t sum = pending[(at + i) & 0xffff] ^ powers[i];
      pending[(at + i) & 0xffff] = 0;
      pending[(at + i - distance) & 0xffff] ^= sum;
    }
  }
  return matches.One();
}

}  // namespace

FlipSearch FindFlippedBit(const CompressedReader& read, uint64_t compressedSize, uint64_t size, uint32_t crc, limits::SearchBudget& budget) {
  FlipSearch found;
  if (size > kMaxFlipSearchOutput || compressedSize > kMaxFlipSearchCompressed || size + compressedSize > kMaxFlipSearchMemory) return found;
  // The decoding and the weighing are linear in the data: what they cost is known before.
  const uint64_t cost = (compressedSize + size) * kFlipWeighUnitsPerByte;
  if (!budget.Allows(cost)) {
    found.cutShort = true;
    return found;
  }
  budget.Spend(cost);
  const std::optional<std::vector<unsigned char>> data = Load(read, compressedSize);
  if (!data) return found;
  Decoded d;
  // A part whose record may not fit is counted first: one that would not goes before its
  // record is held, and one that does gets its record in one piece.
  auto held = [&](uint64_t symbols) { return symbols * sizeof(Symbol) + size + compressedSize; };
  if (size > kMaxFlipSearchSymbols || held(size) > kMaxFlipSearchMemory) {
    if (!DecodeRecording(*data, size, d, false) || held(d.symbolCount) > kMaxFlipSearchMemory) return found;
  }
  if (!DecodeRecording(*data, size, d) || d.crc == crc) return found;
  found.bit = WeighFlips(*data, d, d.crc ^ crc);
  return found;
}

namespace {

struct Trial {
  bool whole = false;     // ended in the data's last byte with the size and CRC wanted
  uint64_t failedAt = 0;  // bytes read when decoding failed or overran the size
};

// One decoding by zlib, its output only counted and checked. `spent` grows by the bytes it read
// and made, `charged` by the budget units they cost.
Trial Decode(const std::vector<unsigned char>& data, uint64_t size, uint32_t crc, std::vector<unsigned char>& scratch, uint64_t& spent,
             uint64_t& charged) {
  Trial t;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return t;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  uint64_t produced = 0;
  uint32_t sum = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = scratch.size() - zs.avail_out;
    produced += got;
    if (produced > size) break;
    sum = Crc32(sum, scratch.data(), got);
    if (rc == Z_BUF_ERROR && got == 0) break;
  }
  t.whole = rc == Z_STREAM_END && zs.avail_in == 0 && produced == size && sum == crc;
  t.failedAt = zs.total_in;
  spent += zs.total_in + produced;
  charged += zs.total_in * kFlipTrialUnitsPerInputByte + produced;
  inflateEnd(&zs);
  return t;
}

}  // namespace

FlipSearch FindFlippedBitByTrial(const CompressedReader& read, uint64_t compressedSize, uint64_t size, uint32_t crc, limits::SearchBudget& budget) {
  FlipSearch found;
  if (compressedSize == 0 || compressedSize > kMaxFlipSearchCompressed || size > kMaxFlipTrialSize) return found;
  if (budget.Exhausted()) {
    found.cutShort = true;
    return found;
  }
  std::optional<std::vector<unsigned char>> data = Load(read, compressedSize);
  if (!data) return found;
  std::vector<unsigned char> scratch(1u << 16);
  uint64_t spent = 0, charged = 0;
  const Trial as = Decode(*data, size, crc, scratch, spent, charged);
  budget.Spend(charged);
  if (as.whole) return found;
  // Bits past the place decoding failed never made it fail there.
  const uint64_t last = std::min<uint64_t>(data->size(), as.failedAt + 1) * 8;
  for (uint64_t bit = last; bit-- > 0;) {
    // The bound per part is the search's own (it is for small parts); only the package's budget
    // running out cuts it short.
    if (spent >= kMaxFlipTrialBytes || limits::StopRequested()) break;
    if (budget.Exhausted()) {
      found.cutShort = true;
      break;
    }
    unsigned char& byte = (*data)[bit / 8];
    byte ^= static_cast<unsigned char>(1u << (bit % 8));
    const uint64_t before = charged;
    const bool whole = Decode(*data, size, crc, scratch, spent, charged).whole;
    budget.Spend(charged - before);
    byte ^= static_cast<unsigned char>(1u << (bit % 8));
    if (whole) {
      found.bit = bit;
      break;
    }
  }
  return found;
}

FlipSearch FindFlippedStoredBit(const CompressedReader& read, uint64_t size, uint32_t crc, limits::SearchBudget& budget) {
  FlipSearch found;
  if (size > kMaxFlipSearchCompressed) return found;
  const uint64_t cost = size * kFlipStoredUnitsPerByte;
  if (!budget.Allows(cost)) {
    found.cutShort = true;
    return found;
  }
  budget.Spend(cost);
  const std::optional<std::vector<unsigned char>> data = Load(read, size);
  if (!data) return found;
  const uint32_t actual = Crc(*data);
  if (actual == crc) return found;
  Matches matches(actual ^ crc);
  uint32_t power = kCrc32One;
  for (uint64_t j = data->size(); j-- > 0;) {
    const ByteWeights w(power);
    for (int k = 0; k < 8; ++k)
      if (!matches.Weigh(j * 8 + static_cast<uint64_t>(k), w.w[k])) return found;
    power = Crc32TimesX8(power);
  }
  found.bit = matches.One();
  return found;
}

}  // namespace flate
