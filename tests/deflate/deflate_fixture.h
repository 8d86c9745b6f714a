// Deflate streams built with zlib for the resuming decoder's tests: block boundaries, damage,
// and a sink that lays the recovered output out against the original.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "deflate/resume_inflate.h"
#include "xml/xml_fault.h"

namespace deflate_fixture {

// Sheet-like XML whose every 32-byte stretch is (almost surely) unique, so a recovered piece
// can be told apart from any other place in it.
inline std::string SheetXml(size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s = "<?xml version=\"1.0\"?><worksheet><sheetData>";
  for (unsigned row = 1; s.size() < size; ++row) {
    s += "<row r=\"" + std::to_string(row) + "\">";
    for (char col = 'A'; col <= 'F'; ++col)
      s += "<c r=\"" + std::string(1, col) + std::to_string(row) + "\" t=\"n\"><v>" + std::to_string(rng() % 100000) + "</v></c>";
    s += "</row>";
  }
  s.resize(size);
  return s;
}

struct DeflateSettings {
  const char* label;
  int level;
  int strategy;
  int flush;           // Z_NO_FLUSH, or the flush made every flushEvery input bytes
  size_t flushEvery;
};

inline std::string RawDeflate(const std::string& data, const DeflateSettings& s) {
  z_stream zs{};
  if (deflateInit2(&zs, s.level, Z_DEFLATED, -MAX_WBITS, 8, s.strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  size_t fed = 0;
  int flush = Z_NO_FLUSH;
  do {
    const size_t piece = s.flush == Z_NO_FLUSH ? data.size() - fed : std::min(s.flushEvery, data.size() - fed);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    zs.avail_in = static_cast<uInt>(piece);
    fed += piece;
    flush = fed == data.size() ? Z_FINISH : s.flush;
    do {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// zlib's decoding of a raw stream: the reference the searches and decoders are judged by.
// `keep` false discards the output (for timing zlib alone).
struct ZlibDecoding {
  bool clean = false;  // ended at the data's end without error
  std::string out;
};

inline ZlibDecoding ZlibInflate(const std::string& stream, bool keep = true) {
  ZlibDecoding d;
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> buffer(1 << 16);
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (keep) d.out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
  }
  d.clean = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return d;
}

// Bit offsets of every block header, found with zlib's own decoder stopping at each block.
inline std::vector<uint64_t> BlockStarts(const std::string& stream) {
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> sink(1 << 16);
  std::vector<uint64_t> starts{0};
  for (;;) {
    zs.next_out = sink.data();
    zs.avail_out = static_cast<uInt>(sink.size());
    const int rc = inflate(&zs, Z_BLOCK);
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    // At a block's end, before the next header: bit 7 set, bit 6 clear (not the last block).
    if ((zs.data_type & 128) && !(zs.data_type & 64) && zs.avail_out != 0) {
      const uint64_t bit = zs.total_in * 8 - static_cast<uint64_t>(zs.data_type & 7);
      if (bit != starts.back()) starts.push_back(bit);
    }
  }
  inflateEnd(&zs);
  return starts;
}

inline flate::CompressedReader Reader(const std::string& stream) {
  return [&stream](uint64_t offset, unsigned char* destination, size_t length) -> size_t {
    if (offset >= stream.size()) return 0;
    const size_t n = std::min<uint64_t>(length, stream.size() - offset);
    std::copy_n(stream.data() + offset, n, destination);
    return n;
  };
}

// The recovered output as runs: each run has a place in the entry when known, and bytes that
// are known or not.
struct Run {
  std::optional<uint64_t> start;
  std::string bytes;
  std::vector<bool> known;
};

class Layout : public flate::ResumeSink {
 public:
  Layout() { runs.push_back(Run{0, {}, {}}); }
  void Known(const unsigned char* data, size_t length) override {
    runs.back().bytes.append(reinterpret_cast<const char*>(data), length);
    runs.back().known.insert(runs.back().known.end(), length, true);
    knownCalls.push_back(length);
  }
  void Unknown(uint64_t length) override {
    runs.back().bytes.append(length, '?');
    runs.back().known.insert(runs.back().known.end(), length, false);
  }
  void Lost(std::optional<uint64_t> resumeAt) override { runs.push_back(Run{resumeAt, {}, {}}); }

  std::vector<Run> runs;
  std::vector<size_t> knownCalls;
};

// Where a run's known bytes all match the original: its own place when it has one, otherwise
// any place its first long known stretch occurs. nullopt: nowhere (a wrong byte).
inline std::optional<uint64_t> MatchAt(const Run& run, const std::string& original) {
  auto matches = [&](uint64_t at) {
    if (at + run.bytes.size() > original.size()) return false;
    for (size_t i = 0; i < run.bytes.size(); ++i)
      if (run.known[i] && run.bytes[i] != original[at + i]) return false;
    return true;
  };
  if (run.start) return matches(*run.start) ? run.start : std::nullopt;
  size_t first = 0;
  while (first + 32 <= run.bytes.size()) {
    size_t n = 0;
    while (n < 32 && run.known[first + n]) ++n;
    if (n == 32) break;
    first += n + 1;
  }
  if (first + 32 > run.bytes.size()) {
    // Too little known to place it: it is wrong unless it occurs at all.
    for (uint64_t at = 0; at + run.bytes.size() <= original.size(); ++at)
      if (matches(at)) return at;
    return run.bytes.empty() ? std::optional<uint64_t>(0) : std::nullopt;
  }
  const std::string probe = run.bytes.substr(first, 32);
  for (size_t hit = original.find(probe); hit != std::string::npos; hit = original.find(probe, hit + 1))
    if (hit >= first && matches(hit - first)) return hit - first;
  return std::nullopt;
}

inline uint64_t KnownCount(const Run& run) {
  uint64_t n = 0;
  for (bool k : run.known) n += k;
  return n;
}

// One case of random damage, as the stress bench draws it from a seed: random sheet XML, zlib
// level, strategy and flushes (or, defaultOnly, level 1-9 with the default strategy as office
// producers write), one damage (a flipped bit, 16 inverted bytes, a zeroed stretch, random
// bytes). Decoded as the salvage path would: damage that decodes without an error is named
// where the content first goes wrong, a few bytes late.
struct RandomDamage {
  std::string xml;
  DeflateSettings settings{"random", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0};
  int harm = 0;  // 0 flipped bit, 1 inverted bytes, 2 zeroed stretch, 3 random bytes
  size_t at = 0, length = 0;
  bool damaged = false;  // the damage changed the stream
  Layout out;
  flate::ResumeResult result;
  bool wrongAfterGap = false;  // a known byte after a gap differs from the original's at its place
  uint64_t known = 0;
};

// Whole tags the known bytes after a close restart must show (the extraction's figure).
inline unsigned kJudgedTags = 4;

// small: parts of the sizes real files have (300 B to 40 KB of XML) instead of up to 300 KB.
inline RandomDamage RunRandomDamage(unsigned seed, bool defaultOnly, bool small = false) {
  RandomDamage c;
  std::mt19937 rng(seed);
  // The sheet's seed is drawn first, as the cases of the recorded seeds were.
  const unsigned sheetSeed = rng();
  const size_t size = small ? 300 + rng() % 40000 : 1000 + rng() % 300000;
  c.xml = SheetXml(size, sheetSeed);
  const int levels[] = {1, 6, 9, 0};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
  const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
  c.settings = {"random", levels[rng() % 4], strategies[rng() % 5], flushes[rng() % 4], 1000 + rng() % 50000};
  if (defaultOnly) c.settings = {"default", levels[rng() % 3], Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0};
  const std::string intact = RawDeflate(c.xml, c.settings);
  std::string stream = intact;
  c.harm = static_cast<int>(rng() % 4);
  c.at = rng() % stream.size();
  c.length = c.harm == 0 ? 1 : c.harm == 1 ? 16 : c.harm == 2 ? 512 + rng() % 4096 : 1 + rng() % 200;
  for (size_t k = 0; k < c.length && c.at + k < stream.size(); ++k) {
    if (c.harm == 0) stream[c.at] = static_cast<char>(stream[c.at] ^ (1 << (rng() % 8)));
    else if (c.harm == 1) stream[c.at + k] = static_cast<char>(~stream[c.at + k]);
    else if (c.harm == 2) stream[c.at + k] = 0;
    else stream[c.at + k] = static_cast<char>(rng());
  }
  c.damaged = stream != intact;
  if (!c.damaged) return c;
  flate::ResumeOptions options;
  options.compressedSize = stream.size();
  if (rng() % 4) options.uncompressedSize = c.xml.size();
  // Restarts close to the damage judged as the extraction judges a worksheet's.
  options.checkRestart = [](const unsigned char* data, const unsigned char* unknown, size_t length) {
    return xml::KnownRunsHoldAsXml(data, unknown, length, true, kJudgedTags);
  };
  const size_t lag = rng() % 200;
  for (int pass = 0; pass < 5; ++pass) {
    c.out = Layout();
    c.result = flate::ResumeInflatePlaced(Reader(stream), options, c.out);
    const std::string& head = c.out.runs[0].bytes;
    size_t wrong = 0;
    while (wrong < head.size() && wrong < c.xml.size() && head[wrong] == c.xml[wrong]) ++wrong;
    if (wrong == head.size()) break;
    options.damageAtSinkOffsets.push_back(wrong + lag);
    std::sort(options.damageAtSinkOffsets.begin(), options.damageAtSinkOffsets.end());
  }
  for (size_t r = 0; r < c.out.runs.size(); ++r) {
    c.known += KnownCount(c.out.runs[r]);
    if (r > 0 && !MatchAt(c.out.runs[r], c.xml)) c.wrongAfterGap = true;
  }
  return c;
}

}  // namespace deflate_fixture
