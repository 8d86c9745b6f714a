// Random damage against the resuming deflate decoder, many cases: random sheet XML, zlib level,
// strategy and flushes; one damage (a flipped bit, 16 inverted bytes, a zeroed stretch, random
// bytes); decoded as the salvage path would (damage that decodes without error named where the
// content first goes wrong, a few bytes late). Counts the cases where anything after the first
// gap is wrong: a resume at a false place, or a tail placed at the wrong offset.
//   resume_stress [cases] [first seed] [--default-only] [--small]   (--default-only: level 1-9,
//   default strategy, no flush, as office producers write; --small: parts of 300 B to 40 KB)
// RESUME_STRESS_VERBOSE=1 shows the gaps, the block boundaries near the damage and the start of
// what followed the first gap for each wrong case.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/deflate/deflate_fixture.h"

using namespace deflate_fixture;

namespace {

void Explain(const RandomDamage& c) {
  for (const flate::DeflateGap& g : c.result.gaps)
    std::printf("  gap: damage bit %llu, resumed %d in block %d at bit %llu, sink %llu\n", static_cast<unsigned long long>(g.damageBit), g.resumed,
                g.inBlock, static_cast<unsigned long long>(g.resumeBit), static_cast<unsigned long long>(g.sinkOffset));
  std::printf("  damage bits %zu..%zu; blocks at", c.at * 8, (c.at + c.length) * 8);
  for (uint64_t b : BlockStarts(RawDeflate(c.xml, c.settings)))
    if (b + 80000 > c.at * 8 && b < (c.at + c.length) * 8 + 80000) std::printf(" %llu", static_cast<unsigned long long>(b));
  std::printf("\n");
  if (c.out.runs.size() < 2) return;
  const Run& run = c.out.runs[1];
  std::printf("  after the gap:  ");
  for (size_t k = 0; k < std::min<size_t>(run.bytes.size(), 90); ++k)
    std::printf("%c", run.known[k] ? (std::isprint(static_cast<unsigned char>(run.bytes[k])) ? run.bytes[k] : '#') : '?');
  std::printf("\n");
  if (run.start) std::printf("  original there: %.90s\n", c.xml.c_str() + std::min<size_t>(*run.start, c.xml.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 300;
  const unsigned first = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1000;
  bool defaultOnly = false, small = false;
  for (int i = 3; i < argc; ++i) {
    defaultOnly = defaultOnly || std::strcmp(argv[i], "--default-only") == 0;
    small = small || std::strcmp(argv[i], "--small") == 0;
  }
  const bool verbose = std::getenv("RESUME_STRESS_VERBOSE") != nullptr;
  int wrongCases = 0;
  double knownShare = 0;
  for (int i = 0; i < cases; ++i) {
    const unsigned seed = first + static_cast<unsigned>(i);
    const RandomDamage c = RunRandomDamage(seed, defaultOnly, small);
    if (!c.damaged) continue;
    if (c.wrongAfterGap) {
      ++wrongCases;
      std::printf("case %d (seed %u): level %d strategy %d flush %d every %zu, harm %d at byte %zu (+%zu): wrong bytes after a gap\n", i, seed,
                  c.settings.level, c.settings.strategy, c.settings.flush, c.settings.flushEvery, c.harm, c.at, c.length);
      if (verbose) Explain(c);
    }
    knownShare += static_cast<double>(c.known) / static_cast<double>(c.xml.size());
  }
  std::printf("%d cases, %d with wrong bytes after a gap, %.1f %% of bytes known on average\n", cases, wrongCases, 100 * knownShare / cases);
  return 0;
}
