// libFuzzer target for the resuming deflate decoder. The first four bytes choose the options
// (named damage, entry size, whether the compressed size is exact); the rest is the stream.
// Whenever zlib decodes the stream cleanly to its last byte, the output must be zlib's, with
// no gap; otherwise the decoder must only end, within its bounds.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "deflate/resume_inflate.h"

namespace {

constexpr uint64_t kMaxOutput = 1u << 20;

// The output as runs (a new one after each lost stretch), each with its place when known.
class Collect : public flate::ResumeSink {
 public:
  struct Run {
    std::optional<uint64_t> start;
    std::string bytes;
    std::string known;  // '1' known, '0' not
  };
  Collect() { runs.push_back(Run{0, {}, {}}); }
  void Known(const unsigned char* data, size_t length) override {
    runs.back().bytes.append(reinterpret_cast<const char*>(data), length);
    runs.back().known.append(length, '1');
    total += length;
  }
  void Unknown(uint64_t length) override {
    if (length > kMaxOutput) abort();
    runs.back().bytes.append(length, '?');
    runs.back().known.append(length, '0');
    total += length;
  }
  void Lost(std::optional<uint64_t> resumeAt) override { runs.push_back(Run{resumeAt, {}, {}}); }
  std::vector<Run> runs;
  uint64_t total = 0;
};

// zlib's output when it reaches the stream's end using exactly `size` bytes, else false.
bool ZlibDecodes(const unsigned char* data, size_t size, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(size);
  unsigned char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= kMaxOutput) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  const bool clean = rc == Z_STREAM_END && zs.avail_in == 0 && out.size() <= kMaxOutput;
  inflateEnd(&zs);
  return clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const uint16_t named = static_cast<uint16_t>(data[1] | (data[2] << 8));
  const uint8_t sizeHint = data[3];
  data += 4;
  size -= 4;
  const std::string stream(reinterpret_cast<const char*>(data), size);
  const flate::CompressedReader read = [&stream](uint64_t offset, unsigned char* destination, size_t length) -> size_t {
    if (offset >= stream.size()) return 0;
    const size_t n = std::min<uint64_t>(length, stream.size() - offset);
    std::memcpy(destination, stream.data() + offset, n);
    return n;
  };

  std::string reference;
  const bool clean = ZlibDecodes(data, size, reference);

  flate::ResumeOptions options;
  options.compressedSize = size;
  options.compressedSizeExact = (flags & 1) == 0;
  options.maxOutput = kMaxOutput;
  if (flags & 2) options.damageAtSinkOffsets = {named};
  if (flags & 4) options.uncompressedSize = clean ? reference.size() : uint64_t{sizeHint} << (flags >> 4);
  Collect out;
  const flate::ResumeResult r = (flags & 8) ? flate::ResumeInflatePlaced(read, options, out) : flate::ResumeInflate(read, options, out);

  if (out.total != r.knownBytes + r.unknownBytes || out.total > kMaxOutput) abort();
  if (out.runs.size() != r.gaps.size() + 1) abort();
  if (r.searchWork > flate::kMaxSearchWorkPerEntry + flate::kMaxTrialSymbols) abort();
  for (const flate::DeflateGap& g : r.gaps)
    if (g.bitsTried > flate::kMaxSearchBitsPerGap + flate::kResumeWindowBits) abort();
  if (!clean) return 0;
  if (!(flags & 2) && options.compressedSizeExact) {
    // An intact stream: exactly zlib's bytes, no gap.
    if (r.end != flate::ResumeEnd::StreamEnd || !r.gaps.empty() || out.runs[0].bytes != reference) abort();
  }
  // The stream is intact, so wherever decoding goes on after a named place, every byte it calls
  // known and places must be zlib's byte there; before the first gap, all bytes are known.
  if (out.runs[0].known.find('0') != std::string::npos) abort();
  for (const Collect::Run& run : out.runs) {
    if (!run.start) continue;
    if (*run.start + run.bytes.size() > reference.size()) abort();
    for (size_t i = 0; i < run.bytes.size(); ++i)
      if (run.known[i] == '1' && run.bytes[i] != reference[*run.start + i]) abort();
  }
  return 0;
}
