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

}  // namespace

struct FinishedSources::Reading {
  port::FileHandle package = port::kNoFile;
  zip_error_t error{};
  const Span* open = nullptr;  // the span libzip reads now, from `position`
  uint64_t position = 0;
  std::unique_ptr<unsigned char[]> ahead;  // from the first read on, for every span
  uint64_t aheadStart = 0;                 // position of ahead[0] in the open span
  size_t aheadLength = 0;
};

namespace {

// Where a span's bytes lie, and what they are.
FinishedData DataOf(const FinishedSources::Span& span) {
  if (span.written) return *span.written;
  FinishedData data;
  data.fd = span.reading->package;
  data.offset = span.origin->dataOffset;
  data.compressedSize = span.origin->compressedSize;
  data.size = span.origin->uncompressedSize;
  data.crc = span.origin->crc;
  data.method = span.origin->method;
  data.mtime = span.mtime;
  return data;
}

zip_int64_t Callback(void* state, void* out, zip_uint64_t length, zip_source_cmd_t command) {
  const auto* span = static_cast<const FinishedSources::Span*>(state);
  FinishedSources::Reading& reading = *span->reading;
  switch (command) {
    case ZIP_SOURCE_OPEN:
      reading.open = span;
      reading.position = 0;
      reading.aheadLength = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Only one source is read at a time; another one's read would find the wrong bytes.
      if (reading.open != span) {
        zip_error_set(&reading.error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      // libzip writes the archive as it reads its sources: a stop ends the write here.
      if (limits::StopRequested()) {
        zip_error_set(&reading.error, ZIP_ER_CANCELLED, 0);
        return -1;
      }
      const FinishedData data = DataOf(*span);
      const uint64_t left = data.compressedSize - reading.position;
      const uint64_t want = std::min<uint64_t>(length, left);
      if (want == 0) return 0;
      const bool inAhead = reading.position >= reading.aheadStart && reading.position < reading.aheadStart + reading.aheadLength;
      if (!inAhead) {
        if (!reading.ahead) reading.ahead.reset(new unsigned char[kReadAhead]);
        reading.aheadLength = 0;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kReadAhead, left));
        errno = 0;
        const size_t got = port::ReadFileAt(data.fd, data.offset + reading.position, reading.ahead.get(), piece);
        if (got < piece) {
          // The span was there when the entry was recorded; a file that shrank since is an error.
          zip_error_set(&reading.error, ZIP_ER_READ, errno != 0 ? errno : EIO);
          return -1;
        }
        reading.aheadStart = reading.position;
        reading.aheadLength = got;
      }
      const size_t at = static_cast<size_t>(reading.position - reading.aheadStart);
      const size_t done = static_cast<size_t>(std::min<uint64_t>(want, reading.aheadLength - at));
      std::memcpy(out, reading.ahead.get() + at, done);
      reading.position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      // The span is the table's; nothing of it is libzip's to free.
      if (reading.open == span) reading.open = nullptr;
      return 0;
    case ZIP_SOURCE_STAT: {
      const FinishedData data = DataOf(*span);
      auto* st = static_cast<zip_stat_t*>(out);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
      st->size = data.size;
      st->comp_size = data.compressedSize;
      st->comp_method = data.method;
      st->crc = data.crc;
      st->mtime = static_cast<time_t>(data.mtime);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&reading.error, out, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&reading.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

FinishedSources::FinishedSources(size_t capacity) : m_reading(std::make_unique<Reading>()) {
  m_spans.reserve(capacity);
  zip_error_init(&m_reading->error);
}

FinishedSources::~FinishedSources() { zip_error_fini(&m_reading->error); }

zip_source_t* FinishedSources::AddSpan(zip_t* archive, const Span& span) {
  if (m_spans.size() == m_spans.capacity()) return nullptr;
  m_spans.push_back(span);
  zip_source_t* source = zip_source_function(archive, Callback, &m_spans.back());
  if (!source) m_spans.pop_back();
  return source;
}

zip_source_t* FinishedSources::AddOriginal(zip_t* archive, const RawOrigin& origin, port::FileHandle package, int64_t mtime) {
  m_reading->package = package;
  return AddSpan(archive, {&origin, nullptr, mtime, m_reading.get()});
}

zip_source_t* FinishedSources::Add(zip_t* archive, const FinishedData& data) {
  if (m_spans.size() == m_spans.capacity()) return nullptr;
  m_written.push_back(data);
  zip_source_t* source = AddSpan(archive, {nullptr, &m_written.back(), data.mtime, m_reading.get()});
  if (!source) m_written.pop_back();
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
  const bool ok = DigestOpenFile(fd, digest);
  port::CloseFile(fd);
  return ok;
}

bool DigestOpenFile(port::FileHandle fd, FileDigest* digest) {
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
  if (!ok) ok = port::SeekFile(fd, 0) && DigestToEnd(fd, &d);
  if (ok && digest) *digest = d;
  return ok;
}

}  // namespace cratekit
