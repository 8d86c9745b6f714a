// Packing the recorded entries with libzip, which writes the container. The entry data is
// handed over finished: an entry that extraction verified and whose file is still what it
// decoded to keeps its original compressed bytes, and every other file is deflated here,
// across all cores, into one scratch file that the sources read from while libzip writes.
#include "ziplib/zip_packer.h"

#include <zip.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "deflate/part_deflate.h"
#include "limits/run_control.h"
#include "port/file_io.h"
#include "port/path_separators.h"
#include "port/text.h"
#include "ziplib/entry_record.h"
#include "ziplib/package_output.h"
#include "ziplib/raw_source.h"

namespace cratekit {
namespace {

// A recorded path that opens for reading as a regular file; anything else is not packed.
bool OpensAsFile(const std::string& path, time_t* mtime) {
  const port::FileHandle file = port::OpenFileForReading(port::WidePath(path));
  if (file == port::kNoFile) return false;
  const std::optional<int64_t> modified = port::GetModifiedTime(file);
  port::CloseFile(file);
  *mtime = static_cast<time_t>(modified.value_or(0));
  return true;
}

// Handles the sources read from; they must outlive the archive's close.
class OpenFiles {
 public:
  OpenFiles() = default;
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  ~OpenFiles() {
    for (auto& [path, file] : m_packages) port::CloseFile(file);
    port::CloseFile(m_scratch);
  }

  port::FileHandle Package(const std::string& path) {
    auto found = m_packages.find(path);
    if (found != m_packages.end()) return found->second;
    return m_packages[path] = port::OpenFileForReading(port::WidePath(path));
  }

  // A scratch file beside the target (it goes where the package goes, and vanishes with its
  // handle whatever happens); the temp folder when that file system has none.
  port::FileHandle Scratch(const std::string& targetPath) {
    if (m_scratch != port::kNoFile) return m_scratch;
    m_scratch = port::CreateScratchFile(port::WidePath(port::FolderOf(targetPath)));
    return m_scratch;
  }

 private:
  std::map<std::string, port::FileHandle> m_packages;
  port::FileHandle m_scratch = port::kNoFile;
};

// The original bytes of a verified entry, when its file still holds exactly what they decode
// to: same size and same CRC-32, read now rather than assumed.
bool OriginalData(const RawOrigin& origin, const std::string& packagePath, const std::string& path, OpenFiles& files, FinishedData* data) {
  if (origin.method != ZIP_CM_DEFLATE && origin.method != ZIP_CM_STORE) return false;
  if (origin.method == ZIP_CM_STORE && origin.compressedSize != origin.uncompressedSize) return false;
  FileDigest digest;
  if (!DigestFile(path, &digest) || digest.size != origin.uncompressedSize || digest.crc != origin.crc) return false;
  const port::FileHandle fd = files.Package(packagePath);
  const std::optional<uint64_t> size = fd == port::kNoFile ? std::nullopt : port::OpenFileSize(fd);
  if (!size || origin.dataOffset > *size || origin.compressedSize > *size - origin.dataOffset) return false;
  data->fd = fd;
  data->offset = origin.dataOffset;
  data->compressedSize = origin.compressedSize;
  data->method = origin.method;
  data->size = origin.uncompressedSize;
  data->crc = origin.crc;
  return true;
}

// The file deflated onto the end of the scratch file.
bool DeflatedData(const std::string& path, const std::string& targetPath, OpenFiles& files, FinishedData* data) {
  const port::FileHandle scratch = files.Scratch(targetPath);
  if (scratch == port::kNoFile) return false;
  const std::optional<uint64_t> start = port::SeekToEnd(scratch);
  const port::FileHandle in = port::OpenFileForReading(port::WidePath(path));
  if (!start || in == port::kNoFile) {
    port::CloseFile(in);
    return false;
  }
  const flate::DeflatedPart part = flate::DeflatePart(in, scratch);
  port::CloseFile(in);
  if (!part.ok) return false;
  data->fd = scratch;
  data->offset = *start;
  data->compressedSize = part.compressedSize;
  data->method = ZIP_CM_DEFLATE;
  data->size = part.size;
  data->crc = part.crc;
  return true;
}

// The new archive at the target, emptied first so that nothing of an older archive there
// survives: written straight into the target where it opens as a plain file, else by libzip
// through a temporary file of its own. Null when the target can't be created.
zip_t* OpenTarget(const char* targetPath) {
  if (zip_source_t* output = MakePackageOutput(targetPath)) {
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (archive) return archive;
    zip_source_free(output);
  }
  FILE* target = port::OpenStdioFile(port::WidePath(targetPath), "wb");
  if (!target) return nullptr;
  std::fclose(target);
  // libzip refuses an empty file as an archive unless asked to create one.
  int error = 0;
  zip_t* archive = zip_open(targetPath, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive && error != 0) {
    zip_discard(archive);
    return nullptr;
  }
  return archive;
}

}  // namespace

bool PackEntries(const EntryRecord& record, const char* targetPath) {
  if (!targetPath) return false;
  zip_t* archive = OpenTarget(targetPath);
  if (!archive) return false;
  OpenFiles files;
  const std::vector<RecordedEntry>& entries = record.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (limits::StopRequested()) {
      zip_discard(archive);
      return false;
    }
    const RecordedEntry& entry = entries[i];
    const std::string path = port::NarrowPath(record.PathOf(i));
    const std::string name = port::ToUtf8(entry.Name());
    // Only folder entries of the package pack as folders: a part that a repair step removed is
    // gone from the package, never turned into a folder of its name.
    if (entry.folder) {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    FinishedData data;
    if (!OpensAsFile(path, &data.mtime)) continue;
    const bool original = entry.origin && OriginalData(*entry.origin, record.PackagePath(), path, files, &data);
    if (!original && !DeflatedData(path, targetPath, files, &data)) {
      // A file that could not be read in full must not go in as a whole part.
      zip_discard(archive);
      return false;
    }
    zip_source_t* source = MakeFinishedSource(archive, data);
    if (!source) continue;
    // A name recorded twice: the first stays, the second add is refused (no overwrite).
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    // Asked for nothing, libzip deflates what the source calls stored; stored it stays.
    if (data.method == ZIP_CM_STORE) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // A package that could not be written must not pass for a repaired one.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace cratekit
