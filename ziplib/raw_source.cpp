// The finished-data source: positioned reads from a shared descriptor, so that any number of
// entries can point into the same package or the same scratch file without one descriptor each.
#include "ziplib/raw_source.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "deflate/crc32.h"
#include "limits/run_control.h"
#include "port/text.h"

namespace cratekit {
namespace {

// libzip asks for 8 KiB at a time; the span is read ahead in pieces this large while the
// source is open, one read per piece instead of one per request.
constexpr size_t kReadAhead = 256u << 10;

struct FinishedSource {
  FinishedData data;
  uint64_t position = 0;
  zip_error_t error{};
  std::unique_ptr<unsigned char[]> ahead;  // while open
  uint64_t aheadStart = 0;                 // span position of ahead[0]
  size_t aheadLength = 0;
};

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FinishedSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      source->aheadLength = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // libzip writes the archive as it reads its sources: a stop ends the write here.
      if (limits::StopRequested()) {
        zip_error_set(&source->error, ZIP_ER_CANCELLED, 0);
        return -1;
      }
      const uint64_t left = source->data.compressedSize - source->position;
      const uint64_t want = std::min<uint64_t>(length, left);
      if (want == 0) return 0;
      const bool inAhead = source->position >= source->aheadStart && source->position < source->aheadStart + source->aheadLength;
      if (!inAhead) {
        if (!source->ahead) source->ahead.reset(new unsigned char[kReadAhead]);
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kReadAhead, left));
        errno = 0;
        const size_t got = port::ReadFileAt(source->data.fd, source->data.offset + source->position, source->ahead.get(), piece);
        if (got < piece) {
          // The span was there when the entry was recorded; a file that shrank since is an error.
          zip_error_set(&source->error, ZIP_ER_READ, errno != 0 ? errno : EIO);
          return -1;
        }
        source->aheadStart = source->position;
        source->aheadLength = got;
      }
      const size_t at = static_cast<size_t>(source->position - source->aheadStart);
      const size_t done = static_cast<size_t>(std::min<uint64_t>(want, source->aheadLength - at));
      std::memcpy(data, source->ahead.get() + at, done);
      source->position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      source->ahead.reset();
      source->aheadLength = 0;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
      st->size = source->data.size;
      st->comp_size = source->data.compressedSize;
      st->comp_method = source->data.method;
      st->crc = source->data.crc;
      st->mtime = source->data.mtime;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* MakeFinishedSource(zip_t* archive, const FinishedData& data) {
  auto* state = new FinishedSource{data, 0, {}};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function(archive, Callback, state);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

namespace {

// A large file is digested in pieces on several threads at once; below this per piece, a
// thread costs more than it saves.
constexpr uint64_t kDigestPiece = 16u << 20;
constexpr unsigned kMostDigestThreads = 4;

struct PieceDigest {
  uint64_t read = 0;
  uint32_t crc = 0;
};

// Reads of a size that stays in the processor's cache between the read and the CRC-32, into a
// buffer few enough pages to fault in.
constexpr size_t kDigestRead = 256u << 10;

PieceDigest DigestRange(port::FileHandle fd, uint64_t start, uint64_t end) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kDigestRead]);
  PieceDigest d;
  while (start + d.read < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestRead, end - start - d.read));
    const size_t n = port::ReadFileAt(fd, start + d.read, buffer.get(), want);
    d.crc = flate::Crc32(d.crc, buffer.get(), n);
    d.read += n;
    if (n < want) break;
  }
  return d;
}

// The whole file read to its end from the start, whatever its length (positioned reads leave
// the file's position where opening put it).
bool DigestToEnd(port::FileHandle fd, FileDigest* digest) {
  std::vector<unsigned char> buffer(1u << 20);
  FileDigest d;
  for (;;) {
    bool failed = false;
    const size_t n = port::ReadFromFile(fd, buffer.data(), buffer.size(), &failed);
    if (failed) return false;
    d.crc = flate::Crc32(d.crc, buffer.data(), n);
    d.size += n;
    if (n < buffer.size()) break;
  }
  *digest = d;
  return true;
}

}  // namespace

bool DigestFile(const std::string& path, FileDigest* digest) {
  const port::FileHandle fd = port::OpenFileForReading(port::WidePath(path));
  if (fd == port::kNoFile) return false;
  const std::optional<uint64_t> size = port::OpenFileSize(fd);
  FileDigest d;
  bool ok = false;
  if (size) {
    const unsigned pieces = static_cast<unsigned>(std::clamp<uint64_t>(*size / kDigestPiece, 1, kMostDigestThreads));
    const uint64_t piece = (*size + pieces - 1) / pieces;
    std::vector<PieceDigest> digests(pieces);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < pieces; ++i) {
      auto work = [&, i] { digests[i] = DigestRange(fd, i * piece, std::min<uint64_t>(*size, (i + 1) * piece)); };
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        work();
      }
    }
    digests[0] = DigestRange(fd, 0, std::min<uint64_t>(*size, piece));
    for (std::thread& t : threads) t.join();
    ok = true;
    for (unsigned i = 0; i < pieces; ++i) {
      const uint64_t length = std::min<uint64_t>(*size, (i + 1) * piece) - std::min<uint64_t>(*size, i * piece);
      if (digests[i].read != length) ok = false;
      if (ok) d.crc = i == 0 ? digests[i].crc : flate::Crc32Combine(d.crc, digests[i].crc, length);
    }
    d.size = *size;
    // Nothing past the length it had when opened: a file that grew or shrank is read whole.
    unsigned char past = 0;
    if (ok && port::ReadFileAt(fd, *size, &past, 1) != 0) ok = false;
  }
  if (!ok) ok = DigestToEnd(fd, &d);
  port::CloseFile(fd);
  if (ok && digest) *digest = d;
  return ok;
}

}  // namespace cratekit
