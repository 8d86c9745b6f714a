// Block-parallel deflate. Every block but the first starts with the previous block's last
// 32 KiB as its dictionary, so matches reach across block edges as in a one-thread stream; each
// block ends on a sync flush (byte-aligned, not final), and one empty final block closes the
// stream. CRC-32s of the blocks are combined in order.
#include "deflate/part_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "deflate/crc32.h"
#include "limits/run_control.h"

namespace flate {
namespace {

constexpr size_t kBlock = 256u << 10;
constexpr size_t kWindow = 32u << 10;

struct Block {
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

  // Compresses block.inSize bytes at `input` into `block` with `dictionary` (the bytes just
  // before them) in front.
  void Compress(Block& block, const unsigned char* input, const unsigned char* dictionary, size_t dictionarySize) {
    block.ok = false;
    block.crc = Crc32(0, input, block.inSize);
    if (!m_ready || deflateReset(&m_stream) != Z_OK) return;
    if (dictionarySize && deflateSetDictionary(&m_stream, dictionary, static_cast<uInt>(dictionarySize)) != Z_OK) return;
    const size_t bound = deflateBound(&m_stream, block.inSize) + 64;
    if (block.out.size() < bound) block.out.resize(bound);
    m_stream.next_in = const_cast<unsigned char*>(input);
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

// libdeflate compresses each block as a stream of its own, several times faster than zlib at a
// smaller size, but it takes no dictionary and always ends its stream with a final block. The
// stream is read back once with zlib, which stops at every block boundary and tells the bit
// there: the final block's flag is cleared, and an empty stored block after its end-of-block
// code brings the block to a byte boundary, as zlib's sync flush does. Blocks so ended join
// into one stream like zlib's.
class SplicingWorker {
 public:
  explicit SplicingWorker(int level) : m_compressor(libdeflate_alloc_compressor(level)) {
    m_ready = m_compressor && inflateInit2(&m_reader, -15) == Z_OK;
  }
  ~SplicingWorker() {
    if (m_compressor) libdeflate_free_compressor(m_compressor);
    inflateEnd(&m_reader);
  }
  SplicingWorker(const SplicingWorker&) = delete;
  SplicingWorker& operator=(const SplicingWorker&) = delete;

  void Compress(Block& block, const unsigned char* input, const unsigned char*, size_t) {
    block.ok = false;
    block.crc = Crc32(0, input, block.inSize);
    if (!m_ready) return;
    const size_t bound = libdeflate_deflate_compress_bound(m_compressor, block.inSize) + 8;
    if (block.out.size() < bound) block.out.resize(bound);
    const size_t written = libdeflate_deflate_compress(m_compressor, input, block.inSize, block.out.data(), bound - 8);
    if (written == 0) return;
    // Where the final block's header and its end-of-block code lie, in bits.
    if (inflateReset(&m_reader) != Z_OK) return;
    m_sink.resize(block.inSize + 1);
    m_reader.next_in = block.out.data();
    m_reader.avail_in = static_cast<uInt>(written);
    m_reader.next_out = m_sink.data();
    m_reader.avail_out = static_cast<uInt>(m_sink.size());
    uint64_t lastHeader = 0, end = UINT64_MAX;
    for (;;) {
      const int rc = inflate(&m_reader, Z_BLOCK);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK) return;
      if (m_reader.data_type & 128) {
        const uint64_t at = static_cast<uint64_t>(written - m_reader.avail_in) * 8 - (m_reader.data_type & 7);
        if (m_reader.data_type & 64) end = at;
        else lastHeader = at;
      }
    }
    if (end == UINT64_MAX || m_reader.total_out != block.inSize || !(block.out[lastHeader / 8] & (1u << (lastHeader % 8)))) return;
    block.out[lastHeader / 8] &= static_cast<unsigned char>(~(1u << (lastHeader % 8)));
    // Past the end-of-block code: a stored block's header (three zero bits), zeros to the byte
    // boundary, and its lengths 0 and ~0.
    block.out[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
    const size_t aligned = static_cast<size_t>((end + 3 + 7) / 8);
    std::fill(block.out.begin() + static_cast<std::ptrdiff_t>(end / 8 + 1), block.out.begin() + static_cast<std::ptrdiff_t>(aligned), 0);
    const unsigned char lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::copy(lengths, lengths + 4, block.out.begin() + static_cast<std::ptrdiff_t>(aligned));
    block.outSize = aligned + 4;
    block.ok = true;
  }

 private:
  libdeflate_compressor* m_compressor;
  z_stream m_reader{};
  std::vector<unsigned char> m_sink;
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
  result.crc = Crc32(0, in.data(), size);
  result.ok = true;
  return result;
}

DeflatedPart DeflatePart(port::FileHandle inFd, port::FileHandle outFd) {
  const std::optional<uint64_t> size = port::OpenFileSize(inFd);
  if (size && *size <= kLargestWholePart) return DeflateWhole(inFd, outFd, static_cast<size_t>(*size));
  return DeflateBlocks(inFd, outFd);
}

DeflatedPart DeflateBlocks(port::FileHandle inFd, port::FileHandle outFd, int level, unsigned threads, BlockCoder coder) {
  DeflatedPart result;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // A small part gets buffers of its own size: most parts of a package are a few kilobytes.
  const std::optional<uint64_t> known = port::OpenFileSize(inFd);
  if (!known) return result;  // blocks are read where they lie: only a regular file has places
  const uint64_t expected = *known;
  const size_t blockSize = static_cast<size_t>(std::clamp<uint64_t>(expected + 1, 4096, kBlock));
  threads = static_cast<unsigned>(std::clamp<uint64_t>(expected / blockSize + 1, 1, threads));
  // Blocks done and waiting to be written: enough that no thread waits for the slowest one.
  const size_t ahead = static_cast<size_t>(threads) * 2;

  // The threads stay for the whole part and each reads its own block where it lies, with the
  // window before it; this thread writes the blocks in order as they are done, so reading,
  // compressing and writing overlap instead of taking turns batch by batch.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<size_t, Block> done;
  // Output buffers of blocks written, for the blocks still to come: a fresh one would be
  // zero-filled and faulted in page by page for every block.
  std::vector<std::vector<unsigned char>> spare;
  size_t next = 0, taken = 0;
  size_t lastBlock = SIZE_MAX;  // the first block found shorter than a whole one
  bool stop = false;
  auto work = [&] {
    std::unique_ptr<Worker> zlibWorker;
    std::unique_ptr<SplicingWorker> splicingWorker;
    if (coder == BlockCoder::Zlib) zlibWorker = std::make_unique<Worker>(level);
    else splicingWorker = std::make_unique<SplicingWorker>(level);
    auto compress = [&](Block& b, const unsigned char* input, const unsigned char* dictionary, size_t dictionarySize) {
      if (zlibWorker) zlibWorker->Compress(b, input, dictionary, dictionarySize);
      else splicingWorker->Compress(b, input, dictionary, dictionarySize);
    };
    std::vector<unsigned char> window;
    for (;;) {
      size_t i;
      Block b;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next > lastBlock || next < taken + ahead; });
        if (stop || next > lastBlock) return;
        i = next++;
        if (!spare.empty()) {
          b.out = std::move(spare.back());
          spare.pop_back();
        }
      }
      const uint64_t start = static_cast<uint64_t>(i) * blockSize;
      const size_t dictionarySize = i == 0 || coder != BlockCoder::Zlib ? 0 : std::min(kWindow, blockSize);
      window.resize(dictionarySize + blockSize);
      const size_t got = port::ReadFileAt(inFd, start - dictionarySize, window.data(), window.size());
      if (got >= dictionarySize) {
        b.inSize = got - dictionarySize;
        if (b.inSize > 0) compress(b, window.data() + dictionarySize, window.data(), dictionarySize);
        else b.ok = true;
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (b.inSize < blockSize) lastBlock = std::min(lastBlock, i);
      done.emplace(i, std::move(b));
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  uint32_t crc = 0;
  bool ok = true;
  std::vector<unsigned char> written;
  for (size_t i = 0;; ++i) {
    Block b;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!written.empty()) spare.push_back(std::move(written));
      changed.wait(lock, [&] { return done.count(i) > 0; });
      b = std::move(done[i]);
      done.erase(i);
      taken = i + 1;
      changed.notify_all();
    }
    ok = b.ok && !limits::StopRequested() && (b.inSize == 0 || WriteFull(outFd, b.out.data(), b.outSize));
    if (!ok) break;
    if (b.inSize > 0) crc = Crc32Combine(crc, b.crc, b.inSize);
    result.size += b.inSize;
    result.compressedSize += b.inSize > 0 ? b.outSize : 0;
    written = std::move(b.out);
    if (b.inSize < blockSize) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (auto& t : pool) t.join();
  // A read that came short of the file's end failed: the part would go in cut short.
  if (!ok || port::OpenFileSize(inFd) != result.size) return DeflatedPart{};
  // The empty final block: BFINAL set, fixed Huffman codes, end-of-block, padded to a byte.
  const unsigned char finalBlock[2] = {0x03, 0x00};
  if (!WriteFull(outFd, finalBlock, sizeof finalBlock)) return DeflatedPart{};
  result.compressedSize += sizeof finalBlock;
  result.crc = crc;
  result.ok = true;
  return result;
}

}  // namespace flate
