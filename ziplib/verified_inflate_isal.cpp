// The fast decoder of whole deflate data: ISA-L's inflate, fed in chunks, decoding straight into
// the writing side's buffers.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>

#include "ziplib/verified_inflate.h"

namespace cratekit {
namespace {

constexpr size_t kInputChunk = 256u << 10;

}  // namespace

bool InflateVerified(const PackageReader& package, uint64_t offset, uint64_t compressedSize, uint64_t size, uint32_t crc,
                     OutputFile& out) {
  // Kept for the worker's next entry, like the tolerant decoder's input; not zero-filled.
  thread_local std::unique_ptr<unsigned char[]> in(new unsigned char[kInputChunk]);
  // 85 KiB of decoder state, kept for the worker's next entry too: packages of many small parts
  // would otherwise spend more on clearing fresh state than on decoding.
  thread_local std::unique_ptr<inflate_state> state(new inflate_state);
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;
  uint64_t fed = 0;
  uint64_t handedOver = 0;
  unsigned char* decoded = out.Space();
  size_t filled = 0;
  bool whole = false;
  while (!out.FailedSoFar()) {
    if (state->avail_in == 0 && fed < compressedSize) {
      const size_t got = package.ReadAt(offset + fed, in.get(), static_cast<size_t>(std::min<uint64_t>(kInputChunk, compressedSize - fed)));
      if (got == 0) break;
      fed += got;
      state->next_in = in.get();
      state->avail_in = static_cast<uint32_t>(got);
    }
    if (filled == kWriteChunk) {
      out.Commit(filled);
      handedOver += filled;
      filled = 0;
      decoded = out.Space();
    }
    // Room for one byte more than promised: a stream that gives it is not the entry's.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(kWriteChunk - filled, size + 1 - handedOver - filled));
    if (room == 0) break;
    state->next_out = decoded + filled;
    state->avail_out = static_cast<uint32_t>(room);
    const uint32_t inBefore = state->avail_in;
    const int rc = isal_inflate(state.get());
    const size_t produced = room - state->avail_out;
    filled += produced;
    if (rc != ISAL_DECOMP_OK || (produced == 0 && state->avail_in == inBefore && state->block_state != ISAL_BLOCK_FINISH)) break;
    if (state->block_state == ISAL_BLOCK_FINISH) {
      whole = true;
      break;
    }
    // All input used and room left over: the stream is cut short.
    if (state->avail_in == 0 && fed >= compressedSize && state->avail_out > 0) break;
  }
  out.Commit(filled);
  if (!whole) return false;
  // The decoder reads ahead; the bits it holds unused belong after the stream.
  const uint64_t consumed = fed - state->avail_in - static_cast<uint64_t>(state->read_in_length / 8);
  return consumed == compressedSize && out.Written() == size && !out.Failed() && out.Crc() == crc;
}

}  // namespace cratekit
