// libFuzzer target for the search of one flipped bit. The first two bytes choose a bit to flip;
// the rest is a raw deflate stream. When zlib decodes the stream cleanly, the bit is flipped and
// the searches (weighed from one decoding; for small streams also by trial) are asked for the
// original's size and CRC-32: whatever bit they name, turning it back must give exactly that
// size and CRC. Otherwise the search runs on the stream as it is, with a
// size and CRC taken from the input, and must only end.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deflate/bit_flip_search.h"

namespace {

constexpr size_t kMaxOutput = 1u << 20;

// zlib's decoding, when it ends cleanly in the stream's last byte within kMaxOutput.
bool Inflate(const std::string& stream, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> buffer(1 << 16);
  int rc = Z_OK;
  out.clear();
  while (rc == Z_OK && out.size() <= kMaxOutput) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
  }
  const bool clean = rc == Z_STREAM_END && zs.avail_in == 0 && out.size() <= kMaxOutput;
  inflateEnd(&zs);
  return clean;
}

uint32_t Crc(const std::string& s) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))); }

flate::CompressedReader Reader(const std::string& s) {
  return [&s](uint64_t at, unsigned char* d, size_t n) -> size_t {
    if (at >= s.size()) return 0;
    const size_t k = std::min<size_t>(n, s.size() - at);
    std::memcpy(d, s.data() + at, k);
    return k;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
  // As an extraction of a package of this size would bound it.
  limits::SearchBudget budget = limits::SearchBudget::ForInput(size);
  std::string original;
  if (!Inflate(stream, original)) {
    (void)flate::FindFlippedBit(Reader(stream), stream.size(), data[0] * 97u, data[1] * 0x01000193u, budget);
    return 0;
  }
  const uint64_t flip = (uint64_t{data[0]} << 8 | data[1]) % (stream.size() * 8);
  stream[flip / 8] = static_cast<char>(stream[flip / 8] ^ (1 << (flip % 8)));
  std::optional<uint64_t> named = flate::FindFlippedBit(Reader(stream), stream.size(), original.size(), Crc(original), budget).bit;
  // Small streams also go through the trial of every bit (each trial decodes the whole stream).
  if (!named && stream.size() <= 2048)
    named = flate::FindFlippedBitByTrial(Reader(stream), stream.size(), original.size(), Crc(original), budget).bit;
  if (!named) return 0;
  if (*named >= stream.size() * 8) abort();
  stream[*named / 8] = static_cast<char>(stream[*named / 8] ^ (1 << (*named % 8)));
  std::string mended;
  if (!Inflate(stream, mended) || mended.size() != original.size() || Crc(mended) != Crc(original)) abort();
  return 0;
}
