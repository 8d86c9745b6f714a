// Runs the resuming decoder over one raw deflate stream from a file and prints its gaps: for
// looking into a damaged entry by hand.
//   resume_probe STREAM [SIZE] [ORIGINAL] [NAMED_OFFSET REWIND_BYTES]
// With ORIGINAL (the entry's true content), every known byte is compared with it.
// RESUME_PROBE_MAP=FILE writes the output as placed, '?' for bytes of unknown value and '~' for
// lost ones; RESUME_PROBE_JUDGE=1 (2 for a worksheet) judges restarts close to the damage as the
// extraction does, and RESUME_PROBE_SHOW=1 prints what each judged restart decoded.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "deflate/resume_inflate.h"
#include "xml/xml_fault.h"

namespace {

class Compare : public flate::ResumeSink {
 public:
  explicit Compare(const std::string& original) : m_original(original) {}
  void Known(const unsigned char* data, size_t length) override {
    for (size_t i = 0; i < length; ++i, ++m_at) {
      ++known;
      Mark(static_cast<char>(data[i]));
      if (m_placed && !m_original.empty() && (m_at >= m_original.size() || m_original[m_at] != static_cast<char>(data[i]))) {
        if (wrong++ < 5) std::printf("  wrong byte at %llu\n", static_cast<unsigned long long>(m_at));
      }
    }
  }
  void Unknown(uint64_t length) override {
    unknown += length;
    for (uint64_t i = 0; i < length; ++i, ++m_at) Mark('?');
  }
  void Lost(std::optional<uint64_t> resumeAt) override {
    if (lost++ < 8) std::printf("  lost at %llu, resumes at %s\n", static_cast<unsigned long long>(m_at),
                resumeAt ? std::to_string(*resumeAt).c_str() : "(unplaced)");
    m_placed = resumeAt.has_value();
    if (resumeAt) m_at = *resumeAt;
  }
  uint64_t known = 0, unknown = 0, wrong = 0, lost = 0;
  // The output as placed: '?' for bytes of unknown value, '~' for bytes lost (RESUME_PROBE_MAP).
  std::string map;

 private:
  void Mark(char c) {
    if (!m_placed) return;
    if (map.size() <= m_at) map.resize(m_at + 1, '~');
    map[m_at] = c;
  }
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
  // RESUME_PROBE_JUDGE=1 (=2 for a worksheet): restarts close to the damage judged as the
  // extraction judges them.
  if (const char* judge = std::getenv("RESUME_PROBE_JUDGE")) {
    const bool worksheet = std::string(judge) == "2";
    o.checkRestart = [worksheet](const unsigned char* data, const unsigned char* unknown, size_t length) {
      const std::optional<size_t> holds = xml::KnownRunsHoldAsXml(data, unknown, length, worksheet, 4);
      if (std::getenv("RESUME_PROBE_SHOW")) {
        std::printf("judged %zu bytes: %s\n  ", length, holds ? "holds" : "breaks");
        for (size_t i = 0; i < std::min<size_t>(length, 300); ++i) std::printf("%c", unknown[i] ? '?' : static_cast<char>(data[i]));
        std::printf("\n");
      }
      return holds;
    };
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
  if (const char* path = std::getenv("RESUME_PROBE_MAP")) std::ofstream(path, std::ios::binary) << sink.map;
  return 0;
}
