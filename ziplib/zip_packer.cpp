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

// The original bytes of a verified entry, when its file (open as `in`) still holds exactly
// what they decode to: same size and same CRC-32, read now rather than assumed.
bool OriginalData(const RawOrigin& origin, const std::string& packagePath, port::FileHandle in, uint64_t inSize, OpenFiles& files,
                  FinishedData* data) {
  if (origin.method != ZIP_CM_DEFLATE && origin.method != ZIP_CM_STORE) return false;
  if (origin.method == ZIP_CM_STORE && origin.compressedSize != origin.uncompressedSize) return false;
  if (inSize != origin.uncompressedSize) return false;
  FileDigest digest;
  if (!DigestOpenFile(in, &digest) || digest.size != origin.uncompressedSize || digest.crc != origin.crc) return false;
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

// The file (open as `in`, read from its start) deflated onto the end of the scratch file.
bool DeflatedData(port::FileHandle in, const std::string& targetPath, OpenFiles& files, FinishedData* data) {
  const port::FileHandle scratch = files.Scratch(targetPath);
  if (scratch == port::kNoFile || !port::SeekFile(in, 0)) return false;
  const std::optional<uint64_t> start = port::SeekToEnd(scratch);
  if (!start) return false;
  const flate::DeflatedPart part = flate::DeflatePart(in, scratch);
  if (!part.ok) return false;
  data->fd = scratch;
  data->offset = *start;
  data->compressedSize = part.compressedSize;
  data->method = ZIP_CM_DEFLATE;
  data->size = part.size;
  data->crc = part.crc;
  return true;
}

// What the entry's file holds, in its final form: its original bytes (`*original`) or its
// deflated ones. False when it is not a regular file that opens (left out), with `*failed` set
// when it opened but could not be read in full.
bool EntryData(const RecordedEntry& entry, const std::string& path, const std::string& packagePath, const char* targetPath,
               OpenFiles& files, FinishedData* data, bool* original, bool* failed) {
  uint64_t size = 0;
  const port::FileHandle in = port::OpenFileForReading(port::WidePath(path), &size);
  if (in == port::kNoFile) return false;
  data->mtime = port::GetModifiedTime(in).value_or(0);
  *original = entry.origin && OriginalData(*entry.origin, packagePath, in, size, files, data);
  *failed = !*original && !DeflatedData(in, targetPath, files, data);
  port::CloseFile(in);
  return !*failed;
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
  const std::vector<RecordedEntry>& entries = record.Entries();
  OpenFiles files;
  // Declared after the files they read and before nothing libzip outlives: the archive is
  // closed or discarded below, while both are there.
  FinishedSources sources(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (limits::StopRequested()) {
      zip_discard(archive);
      return false;
    }
    const RecordedEntry& entry = entries[i];
    const std::string name = port::ToUtf8(entry.Name());
    // Only folder entries of the package pack as folders: a part that a repair step removed is
    // gone from the package, never turned into a folder of its name.
    if (entry.folder) {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    FinishedData data;
    bool original = false, failed = false;
    if (!EntryData(entry, port::NarrowPath(record.PathOf(i)), record.PackagePath(), targetPath, files, &data, &original, &failed)) {
      // A file that could not be read in full must not go in as a whole part.
      if (failed) {
        zip_discard(archive);
        return false;
      }
      continue;
    }
    zip_source_t* source = original ? sources.AddOriginal(archive, *entry.origin, data.fd, data.mtime) : sources.Add(archive, data);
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
