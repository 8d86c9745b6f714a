// Block-parallel deflate. Every block but the first starts with the previous block's last
// 32 KiB as its dictionary, so matches reach across block edges as in a one-thread stream; each
// block ends on a sync flush (byte-aligned, not final), and one empty final block closes the
// stream. CRC-32s of the blocks are combined in order.
#include "ziplib/part_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace cratekit {
namespace {

constexpr size_t kBlock = 256u << 10;
constexpr size_t kWindow = 32u << 10;

struct Block {
  std::vector<unsigned char> in;
  size_t inSize = 0;
  std::vector<unsigned char> out;
  size_t outSize = 0;
  uint32_t crc = 0;
  bool ok = false;
};

size_t ReadFull(port::FileHandle fd, unsigned char* data, size_t size, bool* failed) {
  return port::ReadFromFile(fd, data, size, failed);
}

bool WriteFull(port::FileHandle fd, const unsigned char* data, size_t size) { return port::WriteToFile(fd, data, size) == size; }

class Worker {
 public:
  explicit Worker(int level) { m_ready = deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Worker() {
    if (m_ready) deflateEnd(&m_stream);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Compresses `block` with `dictionary` (the bytes just before it) in front.
  void Compress(Block& block, const unsigned char* dictionary, size_t dictionarySize) {
    block.ok = false;
    block.crc = libdeflate_crc32(0, block.in.data(), block.inSize);
    if (!m_ready || deflateReset(&m_stream) != Z_OK) return;
    if (dictionarySize && deflateSetDictionary(&m_stream, dictionary, static_cast<uInt>(dictionarySize)) != Z_OK) return;
    const size_t bound = deflateBound(&m_stream, block.inSize) + 64;
    if (block.out.size() < bound) block.out.resize(bound);
    m_stream.next_in = block.in.data();
    m_stream.avail_in = static_cast<uInt>(block.inSize);
    m_stream.next_out = block.out.data();
    m_stream.avail_out = static_cast<uInt>(block.out.size());
    const int rc = deflate(&m_stream, Z_SYNC_FLUSH);
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || m_stream.avail_in != 0 || m_stream.avail_out == 0) return;
    block.outSize = block.out.size() - m_stream.avail_out;
    block.ok = true;
  }

 private:
  z_stream m_stream{};
  bool m_ready = false;
};

}  // namespace

DeflatedPart DeflateWhole(port::FileHandle inFd, port::FileHandle outFd, size_t expected) {
  DeflatedPart result;
  // One byte more than expected: a file that grew since is read to its end all the same.
  std::vector<unsigned char> in(expected + 1);
  bool failed = false;
  size_t size = ReadFull(inFd, in.data(), in.size(), &failed);
  while (!failed && size == in.size()) {
    in.resize(in.size() * 2);
    size += ReadFull(inFd, in.data() + size, in.size() - size, &failed);
  }
  if (failed) return result;
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kWholePartLevel);
  if (!compressor) return result;
  std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, size));
  const size_t written = libdeflate_deflate_compress(compressor, in.data(), size, out.data(), out.size());
  libdeflate_free_compressor(compressor);
  if (written == 0 || !WriteFull(outFd, out.data(), written)) return result;
  result.size = size;
  result.compressedSize = written;
  result.crc = libdeflate_crc32(0, in.data(), size);
  result.ok = true;
  return result;
}

DeflatedPart DeflatePart(port::FileHandle inFd, port::FileHandle outFd) {
  const std::optional<uint64_t> size = port::OpenFileSize(inFd);
  if (size && *size <= kLargestWholePart) return DeflateWhole(inFd, outFd, static_cast<size_t>(*size));
  return DeflateBlocks(inFd, outFd);
}

DeflatedPart DeflateBlocks(port::FileHandle inFd, port::FileHandle outFd, int level, unsigned threads) {
  DeflatedPart result;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // A small part gets buffers of its own size: most parts of a package are a few kilobytes.
  const uint64_t expected = port::OpenFileSize(inFd).value_or(kBlock * 64);
  const size_t blockSize = static_cast<size_t>(std::clamp<uint64_t>(expected + 1, 4096, kBlock));
  // A batch keeps every thread busy while the slowest block of it finishes.
  const size_t batch = static_cast<size_t>(std::clamp<uint64_t>(expected / blockSize + 1, 1, static_cast<uint64_t>(threads) * 2));
  std::vector<Block> blocks(batch);
  std::vector<unsigned char> carried;  // last window of the previous batch
  bool readFailed = false;
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  for (;;) {
    size_t filled = 0;
    bool ended = false;
    while (filled < batch && !ended) {
      Block& b = blocks[filled];
      if (b.in.size() < blockSize) b.in.resize(blockSize);
      b.inSize = ReadFull(inFd, b.in.data(), blockSize, &readFailed);
      if (readFailed) return result;
      if (b.inSize < blockSize) ended = true;
      if (b.inSize > 0) ++filled;
    }
    if (filled > 0) {
      auto dictionaryOf = [&](size_t i, const unsigned char** data) -> size_t {
        if (i == 0) {
          *data = carried.data();
          return carried.size();
        }
        const Block& previous = blocks[i - 1];
        const size_t n = std::min(kWindow, previous.inSize);
        *data = previous.in.data() + previous.inSize - n;
        return n;
      };
      std::atomic<size_t> next{0};
      auto work = [&] {
        Worker worker(level);
        for (size_t i = next++; i < filled; i = next++) {
          const unsigned char* dictionary = nullptr;
          const size_t dictionarySize = dictionaryOf(i, &dictionary);
          worker.Compress(blocks[i], dictionary, dictionarySize);
        }
      };
      const unsigned helpers = static_cast<unsigned>(std::min<size_t>(threads, filled)) - 1;
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
      work();
      for (auto& t : pool) t.join();
      for (size_t i = 0; i < filled; ++i) {
        const Block& b = blocks[i];
        if (!b.ok || !WriteFull(outFd, b.out.data(), b.outSize)) return result;
        crc = static_cast<uint32_t>(crc32_combine(crc, b.crc, static_cast<z_off_t>(b.inSize)));
        result.size += b.inSize;
        result.compressedSize += b.outSize;
      }
      // A block shorter than the window can only be the input's last, after which no block needs it.
      const Block& last = blocks[filled - 1];
      const size_t keep = std::min(kWindow, last.inSize);
      carried.assign(last.in.data() + last.inSize - keep, last.in.data() + last.inSize);
    }
    if (ended) break;
  }
  // The empty final block: BFINAL set, fixed Huffman codes, end-of-block, padded to a byte.
  const unsigned char finalBlock[2] = {0x03, 0x00};
  if (!WriteFull(outFd, finalBlock, sizeof finalBlock)) return result;
  result.compressedSize += sizeof finalBlock;
  result.crc = crc;
  result.ok = true;
  return result;
}

}  // namespace cratekit
