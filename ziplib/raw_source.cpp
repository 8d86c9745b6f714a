// The finished-data source: positioned reads from a shared descriptor, so that any number of
// entries can point into the same package or the same scratch file without one descriptor each.
#include "ziplib/raw_source.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "port/text.h"

namespace cratekit {
namespace {

struct FinishedSource {
  FinishedData data;
  uint64_t position = 0;
  zip_error_t error{};
};

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FinishedSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const uint64_t left = source->data.compressedSize - source->position;
      const uint64_t want = std::min<uint64_t>(length, left);
      errno = 0;
      const uint64_t done = port::ReadFileAt(source->data.fd, source->data.offset + source->position, data, static_cast<size_t>(want));
      if (done < want) {
        // The span was there when the entry was recorded; a file that shrank since is an error.
        zip_error_set(&source->error, ZIP_ER_READ, errno != 0 ? errno : EIO);
        return -1;
      }
      source->position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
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

bool DigestFile(const std::string& path, FileDigest* digest) {
  const port::FileHandle fd = port::OpenFileForReading(port::WidePath(path));
  if (fd == port::kNoFile) return false;
  std::vector<unsigned char> buffer(1u << 20);
  FileDigest d;
  d.crc = 0;
  bool ok = true;
  for (;;) {
    bool failed = false;
    const size_t n = port::ReadFromFile(fd, buffer.data(), buffer.size(), &failed);
    if (failed) ok = false;
    d.crc = libdeflate_crc32(d.crc, buffer.data(), n);
    d.size += n;
    if (failed || n < buffer.size()) break;
  }
  port::CloseFile(fd);
  if (ok && digest) *digest = d;
  return ok;
}

}  // namespace cratekit
