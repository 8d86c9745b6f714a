// Benchmark of the resuming deflate decoder:
//   1. speed on an intact 50 MB XML stream, beside zlib's inflate;
//   2. recovery after damage in the middle half of a 4 MB sheet-like part (flip one bit, change
//      16 bytes, zero an aligned 4 KiB sector, 64 random bytes; several seeds), beside the
//      bytes a prefix-only decoder keeps and the two ceilings of what is physically recoverable.
// Damage that decodes without an error is named at the first wrong byte plus a lag, as a check
// of the content after a CRC mismatch would. Run by hand:
//   resume_inflate_bench [--quick] [--verbose] [--named-rewind BITS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench/deflate/ceiling.h"
#include "deflate/resume_inflate.h"
#include "tests/deflate/deflate_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace deflate_fixture;

// Times two decoders on one intact stream, then damages copies of another stream and counts the
// bytes that come back in their right place. The sink here adds up lengths for the timing, where
// content does not matter; the recovery part collects runs in a Layout so that they can be
// compared with the original XML. Recovery decodes a damaged copy repeatedly, feeding the first
// wrong offset of one pass into the next, then adds its counts to a tally per kind of harm. The
// options must be parsed before recovery starts, since it reads two globals that they set.
class Discard : public flate::ResumeSink {
 public:
  void Known(const unsigned char*, size_t length) override { bytes += length; }
  void Unknown(uint64_t length) override { bytes += length; }
  void Lost(std::optional<uint64_t>) override {}
  uint64_t bytes = 0;
};

// The clock also covers zlib's set-up and the allocation of the 1 MiB output buffer, which is
// overwritten on each turn, so the output is counted but not kept.
double ZlibSeconds(const std::string& stream, uint64_t& produced) {
  const auto t0 = Clock::now();
  z_stream zs{};
  // Negative window bits tell zlib to expect raw deflate, without a zlib header or checksum.
  inflateInit2(&zs, -MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> out(1 << 20);
  produced = 0;
  int rc = Z_OK;
  // Z_STREAM_END ends the loop, but so does any error, so a failed decoding shows up only as a
  // smaller produced count.
  while (rc == Z_OK) {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += out.size() - zs.avail_out;
  }
  inflateEnd(&zs);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double ResumeSeconds(const std::string& stream, uint64_t& produced) {
  const auto t0 = Clock::now();
  Discard sink;
  flate::ResumeOptions o;
  o.compressedSize = stream.size();
  flate::ResumeInflate(Reader(stream), o, sink);
  produced = sink.bytes;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Speed(size_t size) {
  const std::string xml = SheetXml(size, 11);
  const std::string stream = RawDeflate(xml, {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  double zlibBest = 1e9, resumeBest = 1e9;
  uint64_t a = 0, b = 0;
  for (int i = 0; i < 3; ++i) {
    zlibBest = std::min(zlibBest, ZlibSeconds(stream, a));
    resumeBest = std::min(resumeBest, ResumeSeconds(stream, b));
  }
  // The byte counts printed below come from the last round and show whether both decoders
  // delivered the same amount, without which the speeds do not compare.
  std::printf("speed, intact %.0f MB XML (%.1f MB compressed, level 6), best of 3, MB/s of output:\n", size / 1e6, stream.size() / 1e6);
  std::printf("  zlib inflate      %7.0f MB/s  (%llu bytes)\n", a / zlibBest / 1e6, static_cast<unsigned long long>(a));
  std::printf("  resuming decoder  %7.0f MB/s  (%llu bytes)\n\n", b / resumeBest / 1e6, static_cast<unsigned long long>(b));
}

// The numeric value goes into the random seed in Recovery, so reordering these changes which
// damage is drawn.
enum class Harm { FlipBit, Change16, ZeroSector, Random64 };
const char* Name(Harm h) {
  switch (h) {
    case Harm::FlipBit: return "flip one bit";
    case Harm::Change16: return "change 16 bytes";
    case Harm::ZeroSector: return "zero 4 KiB sector";
    case Harm::Random64: return "64 random bytes";
  }
  return "";
}

// Sums of bytes over all seeds of one harm, so the printed percentages are ratios of sums; wrong
// counts cases, not bytes.
struct Tally {
  double prefix = 0, recovered = 0, symbol = 0, block = 0, total = 0;
  int wrong = 0, cases = 0;
};

bool g_verbose = false;
uint64_t g_namedRewind = flate::kResumeRewindBits;

void Recovery(size_t size, int seeds) {
  const std::string xml = SheetXml(size, 12);
  const DeflateSettings level6{"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0};
  const std::string intact = RawDeflate(xml, level6);
  std::printf("recovery, %.0f MB sheet XML (%.2f MB compressed, %zu blocks), damage in the middle half, %d seeds, named rewind %llu bits:\n",
              size / 1e6, intact.size() / 1e6, BlockStarts(intact).size(), seeds, static_cast<unsigned long long>(g_namedRewind));
  std::printf("  %-18s %8s %8s %8s %8s %10s %10s %6s\n", "damage", "prefix", "back", "symbol", "block", "of symbol", "of block", "wrong");
  for (Harm harm : {Harm::FlipBit, Harm::Change16, Harm::ZeroSector, Harm::Random64}) {
    Tally t;
    for (int seed = 1; seed <= seeds; ++seed) {
      std::mt19937 rng(static_cast<unsigned>(seed) * 7919u + static_cast<unsigned>(harm));
      std::string stream = intact;
      // Starts in the middle half: for a 600000-byte stream, from 150000 to 449999. The quarter
      // left behind it must have room for the longest damage, 4096 bytes.
      uint64_t first = intact.size() / 4 + rng() % (intact.size() / 2);
      uint64_t count = 1;
      switch (harm) {
        case Harm::FlipBit: stream[first] = static_cast<char>(stream[first] ^ (1 << (rng() % 8))); break;
        case Harm::Change16:
          count = 16;
          // Inverting guarantees that all 16 bytes differ, which random values would not.
          for (uint64_t i = 0; i < count; ++i) stream[first + i] = static_cast<char>(~stream[first + i]);
          break;
        // Rounding moves the start down by up to 4095 bytes: 10000 becomes 10100 / 4096 * 4096 -
        // 100 = 8092. The start must be at least 3996, or the unsigned subtraction wraps.
        case Harm::ZeroSector:
          // Aligned as in a file whose entry data began at offset 100.
          first = (first + 100) / 4096 * 4096 - 100;
          count = 4096;
          std::memset(&stream[first], 0, count);
          break;
        case Harm::Random64:
          count = 64;
          for (uint64_t i = 0; i < count; ++i) stream[first + i] = static_cast<char>(rng());
          break;
      }
      // The ceilings work on whole bytes of the intact stream, so a single flipped bit counts as
      // eight damaged bits.
      const deflate_ceiling::Ceilings ceiling = deflate_ceiling::Compute(intact, first, first + count);
      // What decodes before the first wrong byte or the first error: today's result.
      flate::ResumeOptions o;
      o.compressedSize = stream.size();
      o.uncompressedSize = xml.size();
      o.namedDamageRewindBits = g_namedRewind;
      uint64_t prefix = 0;
      Layout out;
      // Each pass decodes from scratch with the offsets named so far. Pass 0 has none, so it
      // yields the prefix figure. If the first run matches the XML for 5000 bytes and then
      // differs, 5064 is named for the next pass; a first run without a wrong byte ends the loop.
      // After four passes the last result stands, wrong bytes included.
      for (int pass = 0; pass < 4; ++pass) {
        out = Layout();
        flate::ResumeInflatePlaced(Reader(stream), o, out);
        const std::string& head = out.runs[0].bytes;
        size_t wrong = 0;
        while (wrong < head.size() && wrong < xml.size() && head[wrong] == xml[wrong]) ++wrong;
        if (pass == 0) prefix = wrong;
        if (wrong == head.size()) break;
        o.damageAtSinkOffsets.push_back(wrong + 64);
        std::sort(o.damageAtSinkOffsets.begin(), o.damageAtSinkOffsets.end());
      }
      uint64_t back = 0;
      bool wrongByte = false;
      for (size_t r = 0; r < out.runs.size(); ++r) {
        const Run& run = out.runs[r];
        if (!run.start) continue;  // not placed: not counted as back
        uint64_t wrongHere = 0, firstWrong = 0;
        for (size_t i = 0; i < run.bytes.size(); ++i) {
          if (!run.known[i]) continue;
          // A known byte placed past the end of the XML counts as wrong too.
          if (*run.start + i >= xml.size() || run.bytes[i] != xml[*run.start + i]) {
            // The post-increment is zero just once, so firstWrong keeps the first bad index,
            // relative to the run.
            if (!wrongHere++) firstWrong = i;
          } else {
            ++back;
          }
        }
        wrongByte = wrongByte || wrongHere > 0;
        if (g_verbose && wrongHere)
          std::printf("    %s seed %d: run %zu at %llu of %zu bytes has %llu wrong from %llu\n", Name(harm), seed, r,
                      static_cast<unsigned long long>(*run.start), run.bytes.size(), static_cast<unsigned long long>(wrongHere),
                      static_cast<unsigned long long>(firstWrong));
      }
      // The named count can include an offset found in the last pass, which no decoding has used.
      if (g_verbose)
        std::printf("    %s seed %d: damage at byte %llu (+%llu), %zu runs, named %zu\n", Name(harm), seed, static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(count), out.runs.size(), o.damageAtSinkOffsets.size());
      uint64_t symbol = 0, block = 0;
      // The masks hold one 0 or 1 per output byte of the intact stream, which decodes to xml, so
      // they can be summed over its size.
      for (size_t i = 0; i < xml.size(); ++i) {
        symbol += ceiling.symbolKnown[i];
        block += ceiling.blockKnown[i];
      }
      t.prefix += static_cast<double>(prefix);
      t.recovered += static_cast<double>(back);
      t.symbol += static_cast<double>(symbol);
      t.block += static_cast<double>(block);
      t.total += static_cast<double>(xml.size());
      t.wrong += wrongByte;
      ++t.cases;
    }
    std::printf("  %-18s %7.1f%% %7.1f%% %7.1f%% %7.1f%% %9.1f%% %9.1f%% %6d\n", Name(harm), 100 * t.prefix / t.total,
                100 * t.recovered / t.total, 100 * t.symbol / t.total, 100 * t.block / t.total, 100 * t.recovered / t.symbol,
                100 * t.recovered / t.block, t.wrong);
  }
  std::printf("  (bytes of the part known and in place; 'of symbol'/'of block': share of each ceiling reached)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    g_verbose = g_verbose || std::strcmp(argv[i], "--verbose") == 0;
    // Consumes the following argument as the value; as the last argument it is ignored and the
    // default stays.
    if (std::strcmp(argv[i], "--named-rewind") == 0 && i + 1 < argc) g_namedRewind = std::strtoull(argv[++i], nullptr, 10);
  }
  Speed(quick ? 5000000 : 50000000);
  Recovery(quick ? 1000000 : 4000000, quick ? 3 : 10);
  return 0;
}
