// Test fixtures for ZIP packages: a small hand-written writer that can produce exactly the
// byte layouts real writers emit (and the damage real files suffer), Office package builders,
// a private temp folder and whole-file helpers. Everything is in memory and deterministic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "port/fs_path.h"

namespace testsupport {

// Layout of the data descriptor that follows an entry written with general-purpose flag bit 3.
enum class Descriptor {
  None,      // sizes and CRC in the local header, no descriptor
  Plain12,   // crc, compressed, uncompressed (32-bit), no signature
  Signed16,  // signature 50 4B 07 08, then the 12-byte layout (LibreOffice, Java, Go)
  Signed24,  // signature, crc, 64-bit compressed and uncompressed sizes (ZIP64 streaming writers)
  Plain20,   // crc, 64-bit compressed and uncompressed sizes, no signature
};

// One entry to write. `data` is the uncompressed content; the writer compresses it.
struct ZipEntry {
  std::string name;
  std::string data;
  uint16_t method = 8;             // 0 stored, 8 deflate; any other value stores `data` unchanged
  Descriptor descriptor = Descriptor::None;
  bool zip64 = false;              // header sizes 0xFFFFFFFF, real sizes in a ZIP64 extra field
  std::string extra;               // further extra-field bytes, written after any ZIP64 field
  int level = 6;                   // deflate level (0 writes stored blocks inside the stream)
};

// Where one entry landed in the built bytes.
struct EntryLocation {
  std::string name;
  uint64_t headerOffset = 0;  // first byte of the local header signature
  uint64_t dataOffset = 0;    // first byte of the entry's (compressed) data
  uint64_t dataSize = 0;      // compressed data length
  uint64_t endOffset = 0;     // one past the data and any descriptor
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
};

// Bytes of a package plus the map of where everything is; mutators keep the map in step.
struct BuiltPackage {
  std::string bytes;
  std::vector<EntryLocation> entries;
  bool hasCentralDirectory = false;
  uint64_t centralOffset = 0;  // first central directory record (== eocdOffset when empty)
  uint64_t eocdOffset = 0;     // end-of-central-directory record
};

// Collects entries and writes them as one package in the order added.
class PackageWriter {
 public:
  // Adds an entry as given.
  PackageWriter& Add(ZipEntry entry);
  // Adds a file entry with the given content and method.
  PackageWriter& AddFile(const std::string& name, const std::string& data, uint16_t method = 8);
  // Adds a folder entry (stored, no data); a trailing "/" is added when missing.
  PackageWriter& AddFolder(const std::string& name);
  // Whether Build writes a central directory and end record (default true).
  PackageWriter& CentralDirectory(bool on);
  // Writes the package.
  BuiltPackage Build() const;
  // The entries added so far, for callers that tweak them before building.
  std::vector<ZipEntry>& Entries() { return m_entries; }

 private:
  std::vector<ZipEntry> m_entries;
  bool m_centralDirectory = true;
};

// Raw deflate (no zlib header) of `data` at the given level.
std::string Deflate(const std::string& data, int level = 6);
// CRC-32 of `data`.
uint32_t Crc32(const std::string& data);
// Writes a little-endian 16-bit value at `offset`, growing nothing (offset must be inside).
void PatchU16(std::string& bytes, uint64_t offset, uint16_t value);
// Writes a little-endian 32-bit value at `offset` (offset must be inside).
void PatchU32(std::string& bytes, uint64_t offset, uint32_t value);

// ---- mutators: each changes pkg.bytes and keeps pkg's offsets pointing at the same things ----

// Removes the central directory and the end record (the file ends after the last entry).
void DropCentralDirectory(BuiltPackage& pkg);
// Overwrites the central directory and the end record with zero bytes.
void ZeroCentralDirectory(BuiltPackage& pkg);
// Keeps the first `fraction` (0..1) of the bytes.
void TruncateFraction(BuiltPackage& pkg, double fraction);
// Keeps the first `size` bytes.
void TruncateTo(BuiltPackage& pkg, uint64_t size);
// Inverts `count` bytes starting at `offset` (clipped to the end).
void FlipBytes(BuiltPackage& pkg, uint64_t offset, uint64_t count = 1);
// Inverts `count` bytes starting `offsetInData` bytes into entry `index`'s compressed data.
void FlipEntryData(BuiltPackage& pkg, size_t index, uint64_t offsetInData, uint64_t count = 1);
// Puts `junk` before the first byte; every recorded offset moves with it.
void PrependJunk(BuiltPackage& pkg, const std::string& junk);
// Puts `junk` after the last byte.
void AppendJunk(BuiltPackage& pkg, const std::string& junk);
// Cuts entry `index`'s local header, data and descriptor out; the central directory keeps
// describing it (now wrong), as when a part of a file is lost.
void RemoveEntry(BuiltPackage& pkg, size_t index);
// Rewrites the compressed and uncompressed sizes in entry `index`'s local header.
void SetLocalSizes(BuiltPackage& pkg, size_t index, uint32_t compressedSize, uint32_t uncompressedSize);
// Rewrites the compression method in entry `index`'s local header.
void SetLocalMethod(BuiltPackage& pkg, size_t index, uint16_t method);

// ---- Office packages ----

struct XlsxOptions {
  int sheets = 1;                  // worksheets, named Sheet1..N
  int rows = 10;                   // rows per sheet
  int columns = 3;                 // numeric columns per row; one shared-string column follows
  bool sharedStrings = true;       // false: no shared strings part and no text column
  int distinctStrings = 16;        // size of the shared string table
  uint16_t method = 8;             // method of every part
  Descriptor descriptor = Descriptor::None;  // descriptor layout of every part
};

// The parts of a minimal workbook that openpyxl and LibreOffice open. Cell (r, c) of sheet s
// (all 1-based, numeric columns) holds r * 1000 + c + s * 1000000; the text column holds
// shared string (r - 1) % distinctStrings, whose text is "text-" + index.
std::vector<ZipEntry> XlsxParts(const XlsxOptions& options = {});
// XlsxParts written as one package with a central directory.
BuiltPackage BuildXlsx(const XlsxOptions& options = {});
// The parts of a minimal document with one paragraph per line of `paragraphs`.
std::vector<ZipEntry> DocxParts(const std::vector<std::string>& paragraphs = {"Hello"});
// The parts of a minimal presentation with `slides` empty slides.
std::vector<ZipEntry> PptxParts(int slides = 1);
// Writes parts as one package with a central directory.
BuiltPackage BuildPackage(const std::vector<ZipEntry>& parts);

// ---- files ----

// A fresh private folder (Linux: mkdtemp under $TMPDIR or /tmp; Windows: a private folder in
// GetTempPathW's), removed with its content on scope exit.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "sheetmend-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder's path.
  const std::filesystem::path& Path() const { return m_path; }
  // The folder's path with a trailing "/", as the extraction interfaces expect it.
  std::string Slash() const { return port::FsPathText(m_path) + "/"; }
  // Slash() as UTF-16.
  std::u16string Slash16() const;
  // Path() / relative.
  std::filesystem::path operator/(const std::string& relative) const { return m_path / port::FsPath(relative); }

 private:
  std::filesystem::path m_path;
};

// The whole content of a file ("" when it can't be read).
std::string ReadFile(const std::filesystem::path& path);
// Creates or replaces a file with `bytes` (parent folders are created); false on failure.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Relative paths of everything under `root`, sorted, folders with a trailing "/".
std::vector<std::string> ListTree(const std::filesystem::path& root);
// A path as UTF-16 (for the library's wide interfaces).
std::u16string Wide(const std::string& utf8);
std::u16string WidePathOf(const std::filesystem::path& path);
// Makes a file read-only the way each system keeps it: the mode on Linux, the word on Windows.
void MakeReadOnly(const std::filesystem::path& path);

}  // namespace testsupport
