// The fast way through deflate data that is expected to be whole: a decoder about twice as fast
// as zlib, whose result counts only when it is exactly what the header promised (the stream ends
// at the recorded compressed size, gives the recorded size, and its CRC-32 matches). Anything
// else, damage included, is decoded again from the start by the tolerant decoder, so that what a
// damaged entry gives never depends on which decoder saw it first.
#pragma once

#include <cstdint>

#include "ziplib/entry_writer.h"
#include "ziplib/package_reader.h"

namespace cratekit {

// Decodes the `compressedSize` bytes at `offset` into `out`. True when they are one deflate
// stream ending at their last byte that gives exactly `size` bytes with CRC-32 `crc`; false
// otherwise, and what was handed to `out` is then not the entry's content (see Rewind).
bool InflateVerified(const PackageReader& package, uint64_t offset, uint64_t compressedSize, uint64_t size, uint32_t crc,
                     OutputFile& out);

}  // namespace cratekit
