// One part compressed every way the packer could: zlib in one thread (what libzip does),
// libdeflate on the whole buffer, and the packer's block-parallel zlib at several levels and
// thread counts. Prints the median time of the rounds, throughput, output size and the memory
// each way holds. Every block-parallel output is inflated again and compared.
// Usage: compress_bench <file> [rounds]
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "deflate/part_deflate.h"

namespace {

// Loads the part once, times each way of compressing it through Time, and prints one table row per
// combination. The first two ways work from memory to memory, while the block-parallel one reads
// and writes files through descriptors, so its times include that I/O. Its output is then read
// back and checked outside the timed section. A file that can't be opened reads as an empty
// string, which main answers with exit status 1.
std::string ReadAll(const char* path) {
  std::string data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  std::fclose(f);
  return data;
}

// Expects raw deflate without a zlib header, hence the negative window bits. The buffer has one
// byte to spare, so a stream that yields too much either fails the length comparison or never
// reaches its end. Lengths pass through uInt, so they must stay below 4 GiB.
bool InflatesTo(const std::string& deflated, const std::string& original) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  std::string out(original.size() + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  const size_t produced = zs.total_out;
  inflateEnd(&zs);
  return rc == Z_STREAM_END && produced == original.size() && out.compare(0, produced, original) == 0;
}

struct Figure {
  double seconds;
  size_t size;
};

// Returns the middle time, or the upper of the two middle ones for an even count (the third
// smallest of four), and the size from the last run. It needs at least one round.
Figure Time(int rounds, const std::function<size_t()>& run) {
  std::vector<double> times;
  size_t size = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    size = run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], size};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: compress_bench <file> [rounds]\n");
    return 2;
  }
  // Text that isn't a number parses as 0 and so becomes 3 rounds.
  const int rounds = std::max(3, argc > 2 ? std::atoi(argv[2]) : 3);
  const std::string data = ReadAll(argv[1]);
  if (data.empty()) return 1;
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("%s: %.1f MB, medians of %d\n", argv[1], mb, rounds);
  std::printf("| way | level | threads | seconds | MB/s | output MB | memory held |\n|---|---|---|---|---|---|---|\n");
  auto print = [&](const char* way, int level, unsigned threads, Figure f, const char* memory) {
    // Throughput counts input bytes: 100 MB compressed in 0.5 s shows as 200 MB/s, however small
    // the output.
    std::printf("| %s | %d | %u | %.3f | %.0f | %.2f | %s |\n", way, level, threads, f.seconds, mb / f.seconds,
                static_cast<double>(f.size) / 1e6, memory);
    std::fflush(stdout);
  };

  for (int level : {5, 6}) {
    Figure f = Time(rounds, [&] {
      z_stream zs{};
      deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      // One 64 KiB buffer is overwritten on each pass and only the byte count is kept, so the
      // output is never held whole.
      std::vector<unsigned char> out(1 << 16);
      size_t total = 0;
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      zs.avail_in = static_cast<uInt>(data.size());
      int rc;
      // With Z_FINISH, deflate keeps returning Z_OK or Z_BUF_ERROR while it lacks output space;
      // Z_STREAM_END ends the loop.
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&zs, Z_FINISH);
        total += out.size() - zs.avail_out;
      } while (rc == Z_OK || rc == Z_BUF_ERROR);
      deflateEnd(&zs);
      return total;
    });
    print("zlib, one stream", level, 1, f, "window only");
  }
  for (int level : {1, 4, 6}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The compressor and a buffer sized for the worst case are made once, outside the timing, and
    // reused by every round.
    std::vector<char> out(libdeflate_deflate_compress_bound(c, data.size()));
    Figure f = Time(rounds, [&] { return libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()); });
    libdeflate_free_compressor(c);
    print("libdeflate, whole buffer", level, 1, f, "whole part in and out");
  }
  const std::string input = std::string(argv[1]);
  // The process id keeps runs at the same time from writing to one file.
  const std::string temporary = "/tmp/compress_bench_" + std::to_string(getpid());
  for (flate::BlockCoder coder : {flate::BlockCoder::Zlib, flate::BlockCoder::Libdeflate}) {
    const std::string way = coder == flate::BlockCoder::Zlib ? "zlib, parallel blocks" : "libdeflate, parallel blocks joined";
    for (int level : {1, 3, 4, 5, 6}) {
      for (unsigned threads : {1u, 4u, 8u}) {
        // Declared outside the lambda so that the last round's result is still there for the
        // check.
        flate::DeflatedPart part;
        Figure f = Time(rounds, [&] {
          const int in = open(input.c_str(), O_RDONLY);
          // O_TRUNC matters because all combinations reuse this file: a longer earlier output
          // would otherwise leave its tail behind.
          const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          part = flate::DeflateBlocks(in, out, level, threads, coder);
          close(in);
          close(out);
          return static_cast<size_t>(part.compressedSize);
        });
        // Checks the last round only, cheapest test first: the reported status, then the checksum
        // of the input, then a full inflate and comparison. A mismatch marks the row and the run
        // goes on.
        const bool same = part.ok && part.crc == crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())) &&
                          InflatesTo(ReadAll(temporary.c_str()), data);
        print((same ? way : way + " (WRONG OUTPUT)").c_str(), level, threads, f, "2 blocks of 256 KiB per thread");
      }
    }
  }
  unlink(temporary.c_str());
  return 0;
}
