// Speed of the flipped-bit search weighed from one decoding, beside zlib inflating the same
// stream (the search decodes the whole stream once, recording every symbol, then walks the
// record backwards). Parts of a few hundred bytes and a few KB, as most parts are, and a large
// one near the search's bounds. Times are CPU seconds of this thread, best of several runs, so
// that other work on the machine counts less. Run by hand:
//   flip_search_bench [--quick]
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "deflate/bit_flip_search.h"
#include "tests/deflate/deflate_fixture.h"

namespace {

using namespace deflate_fixture;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint32_t Crc(const std::string& s) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))); }

// zlib's decoding of the whole stream, its output discarded.
void Inflate(const std::string& stream) { deflate_fixture::ZlibInflate(stream, false); }

// zlib's decoding into `out`, when it ends cleanly in the stream's last byte.
bool TryInflate(const std::string& stream, std::string& out) {
  deflate_fixture::ZlibDecoding d = deflate_fixture::ZlibInflate(stream);
  out = std::move(d.out);
  return d.clean;
}

// A stream of `size` bytes of sheet XML whose bit in the middle, flipped, still decodes to the
// same size: the case the search is for.
struct Damaged {
  std::string stream;
  size_t size = 0;
  uint32_t crc = 0;
};

Damaged Make(size_t size, unsigned seed) {
  const std::string xml = SheetXml(size, seed);
  Damaged d;
  d.size = xml.size();
  d.crc = Crc(xml);
  d.stream = RawDeflate(xml, {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  for (size_t bit = d.stream.size() * 4;; ++bit) {
    std::string flipped = d.stream;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    std::string out;
    if (TryInflate(flipped, out) && out.size() == xml.size() && out != xml) {
      d.stream = flipped;
      return d;
    }
  }
}

void Row(const char* label, size_t size, int parts, int rounds) {
  std::vector<Damaged> damaged;
  for (int i = 0; i < parts; ++i) damaged.push_back(Make(size, 100u + static_cast<unsigned>(i)));
  double search = 1e9, zlib = 1e9;
  int found = 0;
  for (int r = 0; r < rounds; ++r) {
    found = 0;
    double t0 = ThreadSeconds();
    for (const Damaged& d : damaged) {
      limits::SearchBudget budget = limits::SearchBudget::Unlimited();
      found += flate::FindFlippedBit(Reader(d.stream), d.stream.size(), d.size, d.crc, budget).bit.has_value();
    }
    search = std::min(search, ThreadSeconds() - t0);
    t0 = ThreadSeconds();
    for (const Damaged& d : damaged) Inflate(d.stream);
    zlib = std::min(zlib, ThreadSeconds() - t0);
  }
  const double bytes = static_cast<double>(size) * parts;
  std::printf("  %-22s %5d parts  search %8.1f MB/s  zlib %8.1f MB/s  ratio %5.1fx  (found %d)\n", label, parts, bytes / search / 1e6, bytes / zlib / 1e6,
              search / zlib, found);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::printf("flipped-bit search weighed from one decoding, MB/s of output (thread CPU time, best of %d):\n", quick ? 2 : 5);
  Row("300 B parts", 300, quick ? 200 : 1000, quick ? 2 : 5);
  Row("4 KB parts", 4000, quick ? 100 : 500, quick ? 2 : 5);
  Row("256 KB part", 256000, quick ? 4 : 20, quick ? 2 : 5);
  Row("12 MB part", 12000000, 1, quick ? 2 : 5);
  return 0;
}
