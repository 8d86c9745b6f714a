// Runs the resuming decoder over one raw deflate stream from a file and prints its gaps: for
// looking into a damaged entry by hand.
//   resume_probe STREAM [SIZE] [ORIGINAL] [NAMED_OFFSET REWIND_BYTES]
// With ORIGINAL (the entry's true content), every known byte is compared with it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "deflate/resume_inflate.h"

namespace {

class Compare : public flate::ResumeSink {
 public:
  explicit Compare(const std::string& original) : m_original(original) {}
  void Known(const unsigned char* data, size_t length) override {
    for (size_t i = 0; i < length; ++i, ++m_at) {
      ++known;
      if (m_placed && !m_original.empty() && (m_at >= m_original.size() || m_original[m_at] != static_cast<char>(data[i]))) {
        if (wrong++ < 5) std::printf("  wrong byte at %llu\n", static_cast<unsigned long long>(m_at));
      }
    }
  }
  void Unknown(uint64_t length) override { unknown += length; m_at += length; }
  void Lost(std::optional<uint64_t> resumeAt) override {
    if (lost++ < 8) std::printf("  lost at %llu, resumes at %s\n", static_cast<unsigned long long>(m_at),
                resumeAt ? std::to_string(*resumeAt).c_str() : "(unplaced)");
    m_placed = resumeAt.has_value();
    if (resumeAt) m_at = *resumeAt;
  }
  uint64_t known = 0, unknown = 0, wrong = 0, lost = 0;

 private:
  const std::string& m_original;
  uint64_t m_at = 0;
  bool m_placed = true;
};

std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string stream = Slurp(argv[1]);
  const std::string original = argc > 3 ? Slurp(argv[3]) : std::string();
  flate::ResumeOptions o;
  o.compressedSize = stream.size();
  if (argc > 2) o.uncompressedSize = o.maxOutput = std::stoull(argv[2]);
  if (argc > 5) {
    o.damageAtSinkOffsets = {std::stoull(argv[4])};
    o.namedDamageRewindBytes = std::stoull(argv[5]);
  }
  Compare sink(original);
  const flate::CompressedReader read = [&](uint64_t at, unsigned char* d, size_t n) -> size_t {
    if (at >= stream.size()) return 0;
    const size_t k = std::min<size_t>(n, stream.size() - at);
    std::copy_n(stream.data() + at, k, d);
    return k;
  };
  const flate::ResumeResult r = flate::ResumeInflatePlaced(read, o, sink);
  std::printf("end %d at bit %llu; known %llu unknown %llu wrong %llu; work %llu\n", static_cast<int>(r.end),
              static_cast<unsigned long long>(r.endBit), static_cast<unsigned long long>(sink.known),
              static_cast<unsigned long long>(sink.unknown), static_cast<unsigned long long>(sink.wrong),
              static_cast<unsigned long long>(r.searchWork));
  for (const auto& g : r.gaps)
    std::printf("gap: damage bit %llu resumed %d inBlock %d at bit %llu (+%lld bits) sink %llu tried %llu\n",
                static_cast<unsigned long long>(g.damageBit), g.resumed, g.inBlock, static_cast<unsigned long long>(g.resumeBit),
                static_cast<long long>(g.resumeBit - g.damageBit), static_cast<unsigned long long>(g.sinkOffset),
                static_cast<unsigned long long>(g.bitsTried));
  return 0;
}
