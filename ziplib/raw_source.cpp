// The finished-data source: positioned reads from a shared descriptor, so that any number of
// entries can point into the same package or the same scratch file without one descriptor each.
#include "ziplib/raw_source.h"

#include <fcntl.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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
      uint64_t done = 0;
      auto* out = static_cast<char*>(data);
      while (done < want) {
        const ssize_t n = pread(source->data.fd, out + done, want - done, static_cast<off_t>(source->data.offset + source->position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // The span was there when the entry was recorded; a file that shrank since is an error.
          zip_error_set(&source->error, ZIP_ER_READ, n < 0 ? errno : EIO);
          return -1;
        }
        done += static_cast<uint64_t>(n);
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buffer(1u << 20);
  FileDigest d;
  d.crc = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    d.crc = libdeflate_crc32(d.crc, buffer.data(), static_cast<size_t>(n));
    d.size += static_cast<uint64_t>(n);
  }
  close(fd);
  if (ok && digest) *digest = d;
  return ok;
}

}  // namespace cratekit
