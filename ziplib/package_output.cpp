// The package output: a zip_source_function that libzip treats as a new, empty archive file.
#include "ziplib/package_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "port/file_attributes.h"
#include "port/file_io.h"
#include "port/text.h"

namespace cratekit {
namespace {

constexpr size_t kOutputBuffer = 1u << 20;

struct PackageOutput {
  std::string path;
  port::FileHandle file = port::kNoFile;
  std::unique_ptr<unsigned char[]> buffer{new unsigned char[kOutputBuffer]};
  uint64_t bufferStart = 0;  // where the buffered bytes go in the file
  size_t buffered = 0;
  uint64_t offset = 0;       // where the next write goes
  uint64_t length = 0;       // of the file with what is buffered
  zip_error_t error{};

  bool Flush() {
    if (buffered == 0) return true;
    if (!port::SeekFile(file, bufferStart) || port::WriteToFile(file, buffer.get(), buffered) != buffered) {
      zip_error_set(&error, ZIP_ER_WRITE, errno != 0 ? errno : EIO);
      return false;
    }
    // The package goes to disk while the rest is packed, so that syncing it at the end (as
    // publishing does) waits for little more than its last piece.
    port::StartWriteback(file, bufferStart, buffered);
    buffered = 0;
    return true;
  }

  zip_int64_t Write(const unsigned char* data, uint64_t size) {
    // A header written again once its entry's data is known: while it is still buffered it is
    // changed there. Sending the buffer first would cost two writes and two write-backs per entry,
    // which for a package of a hundred thousand small parts is most of the packing.
    if (buffered > 0 && offset >= bufferStart && offset - bufferStart <= buffered && size <= buffered - (offset - bufferStart)) {
      std::memcpy(buffer.get() + (offset - bufferStart), data, static_cast<size_t>(size));
      offset += size;
      return static_cast<zip_int64_t>(size);
    }
    // Any other write that does not follow the buffered bytes sends them first.
    if (buffered > 0 && offset != bufferStart + buffered && !Flush()) return -1;
    if (buffered == 0) bufferStart = offset;
    for (uint64_t done = 0; done < size;) {
      if (buffered == kOutputBuffer) {
        if (!Flush()) return -1;
        bufferStart = offset;
      }
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, kOutputBuffer - buffered));
      std::memcpy(buffer.get() + buffered, data + done, piece);
      buffered += piece;
      done += piece;
      offset += piece;
    }
    length = std::max(length, offset);
    return static_cast<zip_int64_t>(size);
  }
};

zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t command) {
  auto* out = static_cast<PackageOutput*>(state);
  switch (command) {
    case ZIP_SOURCE_STAT:
      // No archive is there to read: libzip starts a new one.
      zip_error_set(&out->error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_READ:
      return 0;
    case ZIP_SOURCE_SEEK:
      return 0;
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      out->bufferStart = out->offset = out->length = 0;
      out->buffered = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      errno = 0;
      return out->Write(static_cast<const unsigned char*>(data), len);
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t to = zip_source_seek_compute_offset(out->offset, out->length, data, len, &out->error);
      if (to < 0) return -1;
      out->offset = static_cast<uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out->offset);
    case ZIP_SOURCE_COMMIT_WRITE:
      errno = 0;
      if (!out->Flush()) return -1;
      if (!port::SetFileSize(out->file, out->length)) {
        zip_error_set(&out->error, ZIP_ER_WRITE, errno != 0 ? errno : EIO);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // What was written is no archive: the target is left empty, as it was before the write.
      out->buffered = 0;
      port::SetFileSize(out->file, 0);
      return 0;
    case ZIP_SOURCE_REMOVE:
      port::CloseFile(out->file);
      out->file = port::kNoFile;
      if (std::remove(out->path.c_str()) != 0) {
        zip_error_set(&out->error, ZIP_ER_REMOVE, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out->error, data, len);
    case ZIP_SOURCE_FREE:
      port::CloseFile(out->file);
      zip_error_fini(&out->error);
      delete out;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* MakePackageOutput(const std::string& targetPath) {
  auto out = std::make_unique<PackageOutput>();
  out->path = targetPath;
  // The package is a new file: a hidden or system file of that name it replaces leaves it none
  // of those bits (Windows would refuse to write over it, wine and Linux would pass them on).
  // A read-only one still refuses.
  const std::u16string wide = port::WidePath(targetPath);
  const uint32_t existing = port::GetFileAttributes(wide);
  constexpr uint32_t kCarried = port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_SYSTEM;
  if (existing != port::INVALID_FILE_ATTRIBUTES && !(existing & (port::FILE_ATTRIBUTE_DIRECTORY | port::FILE_ATTRIBUTE_REPARSE_POINT |
                                                                 port::FILE_ATTRIBUTE_READONLY)) &&
      (existing & kCarried))
    port::SetFileAttributes(wide, existing & ~kCarried);
  out->file = port::CreateFileForWriting(wide);
  if (out->file == port::kNoFile) return nullptr;
  zip_error_init(&out->error);
  zip_source_t* source = zip_source_function_create(Callback, out.get(), nullptr);
  if (!source) {
    port::CloseFile(out->file);
    zip_error_fini(&out->error);
    return nullptr;
  }
  out.release();
  return source;
}

}  // namespace cratekit
