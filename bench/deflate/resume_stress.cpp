// Random damage against the resuming deflate decoder, many cases: random sheet XML, zlib level,
// strategy and flushes; one damage (a flipped bit, 16 inverted bytes, a zeroed stretch, random
// bytes); decoded as the salvage path would (damage that decodes without error named where the
// content first goes wrong, a few bytes late). Counts the cases where anything after the first
// gap is wrong: a resume at a false place, or a tail placed at the wrong offset.
//   resume_stress [cases] [first seed] [--default-only]   (--default-only: level 1-9, default
//   strategy, no flush, as office producers write)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/ziplib/deflate_fixture.h"

using namespace deflate_fixture;

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 300;
  const unsigned first = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1000;
  const bool defaultOnly = argc > 3 && std::strcmp(argv[3], "--default-only") == 0;
  int wrongCases = 0;
  double knownShare = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 rng(first + static_cast<unsigned>(i));
    const std::string xml = SheetXml(1000 + rng() % 300000, rng());
    const int levels[] = {1, 6, 9, 0};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
    DeflateSettings settings{"random", levels[rng() % 4], strategies[rng() % 5], flushes[rng() % 4], 1000 + rng() % 50000};
    if (defaultOnly) settings = {"default", levels[rng() % 3], Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0};
    const std::string intact = RawDeflate(xml, settings);
    std::string stream = intact;
    const int harm = static_cast<int>(rng() % 4);
    const size_t at = rng() % stream.size();
    const size_t length = harm == 0 ? 1 : harm == 1 ? 16 : harm == 2 ? 512 + rng() % 4096 : 1 + rng() % 200;
    for (size_t k = 0; k < length && at + k < stream.size(); ++k) {
      if (harm == 0) stream[at] = static_cast<char>(stream[at] ^ (1 << (rng() % 8)));
      else if (harm == 1) stream[at + k] = static_cast<char>(~stream[at + k]);
      else if (harm == 2) stream[at + k] = 0;
      else stream[at + k] = static_cast<char>(rng());
    }
    if (stream == intact) continue;
    cratekit::ResumeOptions options;
    options.compressedSize = stream.size();
    if (rng() % 4) options.uncompressedSize = xml.size();
    const size_t lag = rng() % 200;
    Layout out;
    for (int pass = 0; pass < 5; ++pass) {
      out = Layout();
      cratekit::ResumeInflatePlaced(Reader(stream), options, out);
      const std::string& head = out.runs[0].bytes;
      size_t wrong = 0;
      while (wrong < head.size() && wrong < xml.size() && head[wrong] == xml[wrong]) ++wrong;
      if (wrong == head.size()) break;
      options.damageAtSinkOffsets.push_back(wrong + lag);
      std::sort(options.damageAtSinkOffsets.begin(), options.damageAtSinkOffsets.end());
    }
    uint64_t known = 0;
    bool wrong = false;
    for (size_t r = 0; r < out.runs.size(); ++r) {
      known += KnownCount(out.runs[r]);
      if (r > 0 && !MatchAt(out.runs[r], xml)) wrong = true;
    }
    if (wrong) {
      ++wrongCases;
      std::printf("case %d (seed %u): level %d strategy %d flush %d every %zu, harm %d at byte %zu (+%zu): wrong bytes after a gap\n", i,
                  first + static_cast<unsigned>(i), settings.level, settings.strategy, settings.flush, settings.flushEvery, harm, at, length);
    }
    knownShare += static_cast<double>(known) / static_cast<double>(xml.size());
  }
  std::printf("%d cases, %d with wrong bytes after a gap, %.1f %% of bytes known on average\n", cases, wrongCases, 100 * knownShare / cases);
  return 0;
}
