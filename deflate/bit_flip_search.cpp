// One flipped bit found from the CRC-32 (the method is described in the header).
#include "deflate/bit_flip_search.h"

#include <zlib.h>

#include <array>
#include <vector>

#include "limits/run_control.h"

namespace flate {

namespace {

// CRC-32 arithmetic in zlib's reflected form: bit 31 holds x^0.
constexpr uint32_t kPolynomial = 0xedb88320u;
constexpr uint32_t kXToThe0 = 0x80000000u;

// v * x^8 mod P: what one more byte of zeros does to the CRC's register (zlib's table).
uint32_t TimesX8(uint32_t v) {
  static const z_crc_t* const table = get_crc_table();
  return (v >> 8) ^ static_cast<uint32_t>(table[v & 0xff]);
}

uint32_t Crc(const std::vector<unsigned char>& bytes) {
  return static_cast<uint32_t>(crc32_z(crc32(0, nullptr, 0), bytes.data(), bytes.size()));
}

// ---- a plain decoder that records every symbol ----

struct Huffman {
  std::array<uint16_t, 16> count{};
  std::array<uint16_t, 288> symbol{};
  std::array<uint16_t, 16> offset{};  // index in symbol of the first code of each length
  std::array<uint32_t, 16> first{};   // canonical value of the first code of each length
};

// False when the lengths over-subscribe the code. An incomplete one is accepted: its missing
// codes simply decode as none.
bool Build(Huffman& h, const uint8_t* lengths, int n) {
  h.count.fill(0);
  for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
  if (h.count[0] == n) return true;
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  uint32_t code = 0;
  uint16_t index = 0;
  for (int len = 1; len < 16; ++len) {
    h.first[len] = code;
    h.offset[len] = index;
    code = (code + h.count[len]) << 1;
    index = static_cast<uint16_t>(index + h.count[len]);
  }
  std::array<uint16_t, 16> next = h.offset;
  for (int s = 0; s < n; ++s)
    if (lengths[s] != 0) h.symbol[next[lengths[s]]++] = static_cast<uint16_t>(s);
  return true;
}

class Bits {
 public:
  Bits(const std::vector<unsigned char>& data) : m_data(data), m_limit(static_cast<uint64_t>(data.size()) * 8) {}
  bool Need(uint64_t n) const { return m_pos + n <= m_limit; }
  // At most 16 bits; the caller has checked Need(n).
  uint32_t Get(int n) {
    const uint32_t v = Peek() & ((1u << n) - 1);
    m_pos += static_cast<uint64_t>(n);
    return v;
  }
  // -1: no code (or the data ended).
  int Decode(const Huffman& h, int& length) {
    const uint32_t window = Peek();
    uint32_t code = 0;
    for (length = 1; length < 16; ++length) {
      if (!Need(static_cast<uint64_t>(length))) return -1;
      code |= (window >> (length - 1)) & 1;
      const uint32_t index = code - h.first[length];
      if (code >= h.first[length] && index < h.count[length]) {
        m_pos += static_cast<uint64_t>(length);
        return h.symbol[h.offset[length] + index];
      }
      code <<= 1;
    }
    return -1;
  }
  uint64_t Position() const { return m_pos; }
  void AlignToByte() { m_pos = (m_pos + 7) & ~uint64_t{7}; }

 private:
  // The next 17 bits or more from the current place, least significant first; zero past the
  // data's end. The whole stream is read bit by bit: one load per symbol rather than per bit.
  uint32_t Peek() const {
    const size_t at = static_cast<size_t>(m_pos >> 3);
    uint32_t v = 0;
    for (size_t i = 0; i < 3 && at + i < m_data.size(); ++i) v |= static_cast<uint32_t>(m_data[at + i]) << (8 * i);
    return v >> (m_pos & 7);
  }
  const std::vector<unsigned char>& m_data;
  const uint64_t m_limit;
  uint64_t m_pos = 0;
};

constexpr uint16_t kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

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
  std::vector<std::array<uint8_t, 320>> codes;  // literal/length (288) and distance (32) code lengths per Huffman block
  std::vector<unsigned char> out;
  uint32_t crc = 0;
  uint64_t symbolCount = 0;
};

constexpr size_t kDistanceLengths = 288;

// Decodes the whole stream, recording its symbols; false on any error, on data left after the
// final block's last byte, or past the bounds. Without `record`, the same decoding only counts
// them (symbolCount): what a part needs is then known before any record of it is held.
bool DecodeRecording(const std::vector<unsigned char>& data, uint64_t expectedSize, Decoded& d, bool record = true) {
  Bits bits(data);
  if (record) d.out.reserve(static_cast<size_t>(expectedSize));
  if (record && d.symbolCount > 0) d.symbols.reserve(static_cast<size_t>(d.symbolCount));
  std::vector<unsigned char>& out = d.out;
  uint64_t made = 0;  // output bytes
  uint64_t symbols = 0;
  size_t blocks = 0;
  auto room = [&](uint64_t more) { return symbols < kMaxFlipSearchSymbols && made + more <= expectedSize; };
  bool last = false;
  while (!last) {
    if (!bits.Need(3)) return false;
    last = bits.Get(1) != 0;
    const uint32_t type = bits.Get(2);
    if (type == 0) {
      bits.AlignToByte();
      if (!bits.Need(32)) return false;
      const uint32_t length = bits.Get(16);
      if ((bits.Get(16) ^ 0xffffu) != length || !bits.Need(uint64_t{length} * 8) || !room(length)) return false;
      for (uint32_t i = 0; i < length; ++i) {
        const auto at = static_cast<uint32_t>(bits.Position());
        const auto byte = static_cast<unsigned char>(bits.Get(8));
        if (record) d.symbols.push_back({static_cast<uint32_t>(made), at, 0, 0, 0, byte, 0});
        if (record) out.push_back(byte);
        ++symbols;
        ++made;
      }
      continue;
    }
    if (type == 3) return false;
    std::array<uint8_t, 320> lengths{};
    if (type == 1) {
      for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      for (int s = 0; s < 30; ++s) lengths[kDistanceLengths + s] = 5;
    } else {
      if (!bits.Need(14)) return false;
      const int literalCount = static_cast<int>(bits.Get(5)) + 257;
      const int distanceCount = static_cast<int>(bits.Get(5)) + 1;
      const int codeCount = static_cast<int>(bits.Get(4)) + 4;
      if (literalCount > 286 || distanceCount > 30) return false;
      static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::array<uint8_t, 19> codeLengths{};
      if (!bits.Need(uint64_t(codeCount) * 3)) return false;
      for (int i = 0; i < codeCount; ++i) codeLengths[kOrder[i]] = static_cast<uint8_t>(bits.Get(3));
      Huffman lengthCode;
      if (!Build(lengthCode, codeLengths.data(), 19)) return false;
      std::array<uint8_t, 320> read{};
      for (int i = 0; i < literalCount + distanceCount;) {
        int codeLength = 0;
        const int s = bits.Decode(lengthCode, codeLength);
        if (s < 0) return false;
        if (s < 16) {
          read[i++] = static_cast<uint8_t>(s);
          continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (!bits.Need(7)) return false;
        if (s == 16) {
          if (i == 0) return false;
          value = read[i - 1];
          repeat = 3 + static_cast<int>(bits.Get(2));
        } else {
          repeat = s == 17 ? 3 + static_cast<int>(bits.Get(3)) : 11 + static_cast<int>(bits.Get(7));
        }
        if (i + repeat > literalCount + distanceCount) return false;
        while (repeat-- > 0) read[i++] = value;
      }
      if (read[256] == 0) return false;
      std::copy_n(read.begin(), literalCount, lengths.begin());
      std::copy_n(read.begin() + literalCount, distanceCount, lengths.begin() + kDistanceLengths);
    }
    Huffman literalCode, distanceCode;
    if (!Build(literalCode, lengths.data(), 288) || !Build(distanceCode, lengths.data() + kDistanceLengths, 30)) return false;
    if (blocks > UINT16_MAX) return false;
    if (record) d.codes.push_back(lengths);
    const auto block = static_cast<uint16_t>(blocks++);
    while (true) {
      const auto at = static_cast<uint32_t>(bits.Position());
      int codeLength = 0;
      const int s = bits.Decode(literalCode, codeLength);
      if (s < 0) return false;
      if (s < 256) {
        if (!room(1)) return false;
        if (record) d.symbols.push_back({static_cast<uint32_t>(made), at, 0, 0, static_cast<uint8_t>(codeLength), static_cast<uint8_t>(s), block});
        if (record) out.push_back(static_cast<unsigned char>(s));
        ++symbols;
        ++made;
        continue;
      }
      if (s == 256) break;
      if (s > 285) return false;
      if (!bits.Need(kLengthExtra[s - 257])) return false;
      const uint32_t length = kLengthBase[s - 257] + bits.Get(kLengthExtra[s - 257]);
      const auto distanceAt = static_cast<uint32_t>(bits.Position());
      int distanceLength = 0;
      const int ds = bits.Decode(distanceCode, distanceLength);
      if (ds < 0 || ds > 29 || !bits.Need(kDistanceExtra[ds])) return false;
      const uint32_t distance = kDistanceBase[ds] + bits.Get(kDistanceExtra[ds]);
      if (distance > made || !room(length)) return false;
      if (record) {
        d.symbols.push_back({static_cast<uint32_t>(made), distanceAt, static_cast<uint16_t>(length), static_cast<uint16_t>(distance - 1),
                             static_cast<uint8_t>(distanceLength), static_cast<uint8_t>(ds), block});
        for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
      }
      ++symbols;
      made += length;
    }
  }
  d.symbolCount = symbols;
  if (record) d.crc = Crc(out);
  return made == expectedSize && (bits.Position() + 7) / 8 == data.size();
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
    for (int i = 0; i < 4; ++i) v = TimesX8(v);
    for (int b = 7; b >= 0; --b) {
      w[b] = v;
      v = v & 1 ? (v >> 1) ^ kPolynomial : v >> 1;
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

// Canonical codes of one block, to tell which symbol a flipped code reads as.
class BlockCodes {
 public:
  void Use(const std::array<uint8_t, 320>& lengths) {
    Build(m_literal, lengths.data(), 288);
    Build(m_distance, lengths.data() + kDistanceLengths, 30);
    Index(m_literal, m_literalCode);
    Index(m_distance, m_distanceCode);
  }
  // The symbol whose code is the one of `symbol` with its k-th bit read flipped, when that code
  // has the same length; -1 otherwise.
  int LiteralFlip(unsigned symbol, int length, int k) const { return Flip(m_literal, m_literalCode[symbol], length, k); }
  int DistanceFlip(unsigned symbol, int length, int k) const { return Flip(m_distance, m_distanceCode[symbol], length, k); }

 private:
  template <size_t N>
  static void Index(const Huffman& h, std::array<uint32_t, N>& codeOf) {
    for (int len = 1; len < 16; ++len)
      for (uint32_t r = 0; r < h.count[len]; ++r) codeOf[h.symbol[h.offset[len] + r]] = h.first[len] + r;
  }
  // The k-th bit read is the code's most significant but k.
  static int Flip(const Huffman& h, uint32_t code, int length, int k) {
    const uint32_t flipped = code ^ (1u << (length - 1 - k));
    if (flipped < h.first[length] || flipped - h.first[length] >= h.count[length]) return -1;
    return h.symbol[h.offset[length] + (flipped - h.first[length])];
  }
  Huffman m_literal, m_distance;
  std::array<uint32_t, 288> m_literalCode{};
  std::array<uint32_t, 30> m_distanceCode{};
};

// Weighs every flip that keeps the stream in step and its output's length: one literal into
// another of the same code length (every bit of a stored byte), and a copy's distance changed
// in its extra bits or into another distance code of the same length and extra bits. The
// symbols are walked backwards, so that what reaches each place through later copies is known
// when its symbol is weighed.
std::optional<uint64_t> WeighFlips(const Decoded& d, uint32_t needed) {
  Matches matches(needed);
  BlockCodes codes;
  int inUse = -1;
  // Sums of x^(8 * bytes after) over the places each of the last 64 KiB reaches through copies
  // already walked; a copy reaches back at most 32 KiB.
  std::vector<uint32_t> pending(1u << 16, 0);
  uint32_t power = kXToThe0;  // x^(8 * bytes after the current place)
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
      power = TimesX8(power);
      if (symbol.codeLength == 0) {
        for (int k = 0; k < 8; ++k)
          if (!matches.Weigh(uint64_t{symbol.bit} + static_cast<uint64_t>(k), w.Of(1u << k))) return std::nullopt;
        continue;
      }
      for (int k = 0; k < symbol.codeLength; ++k) {
        const int other = codes.LiteralFlip(symbol.value, symbol.codeLength, k);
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
      power = TimesX8(power);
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
    for (int k = 0; k < symbol.codeLength; ++k) {
      const int other = codes.DistanceFlip(symbol.value, symbol.codeLength, k);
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
  found.bit = WeighFlips(d, d.crc ^ crc);
  return found;
}

namespace {

struct Trial {
  bool whole = false;     // ended in the data's last byte with the size and CRC wanted
  uint64_t failedAt = 0;  // bytes read when decoding failed or overran the size
};

// One decoding by zlib, its output only counted and checked. `spent` grows by the bytes it read
// and made.
Trial Decode(const std::vector<unsigned char>& data, uint64_t size, uint32_t crc, std::vector<unsigned char>& scratch, uint64_t& spent) {
  Trial t;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return t;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  uint64_t produced = 0;
  uLong sum = crc32(0, nullptr, 0);
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = scratch.size() - zs.avail_out;
    produced += got;
    if (produced > size) break;
    sum = crc32(sum, scratch.data(), static_cast<uInt>(got));
    if (rc == Z_BUF_ERROR && got == 0) break;
  }
  t.whole = rc == Z_STREAM_END && zs.avail_in == 0 && produced == size && sum == crc;
  t.failedAt = zs.total_in;
  spent += zs.total_in + produced;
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
  uint64_t spent = 0;
  const Trial as = Decode(*data, size, crc, scratch, spent);
  budget.Spend(spent);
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
    const uint64_t before = spent;
    const bool whole = Decode(*data, size, crc, scratch, spent).whole;
    budget.Spend(spent - before);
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
  uint32_t power = kXToThe0;
  for (uint64_t j = data->size(); j-- > 0;) {
    const ByteWeights w(power);
    for (int k = 0; k < 8; ++k)
      if (!matches.Weigh(j * 8 + static_cast<uint64_t>(k), w.w[k])) return found;
    power = TimesX8(power);
  }
  found.bit = matches.One();
  return found;
}

}  // namespace flate
