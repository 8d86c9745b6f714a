// Hand-written ZIP writer and mutators for test fixtures (see package_writer.h).
#include "tests/support/package_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include "port/file_attributes.h"
#include "port/fs_path.h"
#include "port/remove_tree.h"
#include "port/temp_path.h"
#include "port/text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

// ZIP fields are little-endian, and shifting the bytes out makes the result independent of the
// machine's byte order: PutU32 of 0x04034b50 writes 50 4B 03 04.
void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool HasHighBytes(const std::string& s) {
  // Where char is signed, a byte such as 0xC3 is negative and would never reach 0x80 without the
  // cast.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, so fixtures are byte-stable

// Keeps what the central directory has to repeat about an entry, since those records are written
// only after the last local one.
struct Written {
  EntryLocation where;
  uint16_t flags = 0;
  uint16_t method = 0;
  bool zip64 = false;
  bool folder = false;
};

// Moves each recorded offset that is at or past `from` and leaves the earlier ones: with from 100
// and delta -40, 100 becomes 60 and 99 stays. Only the bookkeeping changes; offsets stored inside
// the package bytes keep their values.
void ShiftFrom(BuiltPackage& pkg, uint64_t from, int64_t delta) {
  auto shift = [&](uint64_t& v) {
    if (v >= from) v = static_cast<uint64_t>(static_cast<int64_t>(v) + delta);
  };
  for (auto& e : pkg.entries) {
    shift(e.headerOffset);
    shift(e.dataOffset);
    shift(e.endOffset);
  }
  shift(pkg.centralOffset);
  shift(pkg.eocdOffset);
}

}  // namespace

std::string Deflate(const std::string& data, int level) {
  z_stream zs{};
  // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
  // what ZIP method 8 holds.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // With room for the worst case, a single deflate call with Z_FINISH can complete the stream; the
  // string is cut to the real length at the end.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Released before the result is checked, so that the throw does not leak the stream state.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void PatchU16(std::string& bytes, uint64_t offset, uint16_t value) {
  // A field that would run past the end throws before any byte is changed.
  if (offset + 2 > bytes.size()) throw std::out_of_range("PatchU16");
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PatchU32(std::string& bytes, uint64_t offset, uint32_t value) {
  if (offset + 4 > bytes.size()) throw std::out_of_range("PatchU32");
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

PackageWriter& PackageWriter::Add(ZipEntry entry) {
  m_entries.push_back(std::move(entry));
  return *this;
}

PackageWriter& PackageWriter::AddFile(const std::string& name, const std::string& data, uint16_t method) {
  ZipEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return Add(std::move(e));
}

PackageWriter& PackageWriter::AddFolder(const std::string& name) {
  ZipEntry e;
  e.name = name;
  // The trailing slash is what marks a folder in a ZIP, and Build looks for it. An empty name
  // becomes a lone slash.
  if (e.name.empty() || e.name.back() != '/') e.name += '/';
  e.method = 0;
  return Add(std::move(e));
}

PackageWriter& PackageWriter::CentralDirectory(bool on) {
  m_centralDirectory = on;
  return *this;
}

// Writes the local records while noting where each one lies, then builds the central directory
// from those notes. The entries themselves are not changed, so it can be called again.
BuiltPackage PackageWriter::Build() const {
  BuiltPackage pkg;
  std::vector<Written> written;
  std::string& out = pkg.bytes;
  for (const auto& e : m_entries) {
    Written w;
    w.method = e.method;
    w.zip64 = e.zip64;
    // A name ending in a slash that carries data is still written with a file's attributes.
    w.folder = !e.name.empty() && e.name.back() == '/' && e.data.empty();
    // Only method 8 compresses. With any other number the data is written as it is under that
    // number, so a fixture can declare a method its payload does not use.
    std::string payload = e.method == 8 ? Deflate(e.data, e.level) : e.data;
    w.where.name = e.name;
    w.where.crc = Crc32(e.data);
    w.where.uncompressedSize = e.data.size();
    w.where.dataSize = payload.size();
    // Bit 3 tells readers that the checksum and sizes follow the data; bit 11, set below, marks
    // the name as UTF-8.
    w.flags = e.descriptor != Descriptor::None ? 0x0008 : 0;
    if (HasHighBytes(e.name)) w.flags |= 0x0800;
    const bool streamed = e.descriptor != Descriptor::None;

    std::string extra;
    // The ZIP64 block has id 1 and a body of 16 bytes, two 8-byte sizes. The uncompressed size
    // comes first here, the reverse of the order in the header.
    if (e.zip64) {
      PutU16(extra, 0x0001);
      PutU16(extra, 16);
      PutU64(extra, streamed ? 0 : e.data.size());
      PutU64(extra, streamed ? 0 : payload.size());
    }
    extra += e.extra;

    w.where.headerOffset = out.size();
    PutU32(out, 0x04034b50);
    PutU16(out, e.zip64 ? 45 : 20);
    PutU16(out, w.flags);
    PutU16(out, e.method);
    PutU16(out, 0);
    PutU16(out, kDosDate);
    PutU32(out, streamed ? 0 : w.where.crc);
    // All ones in a 32-bit size field send the reader to the ZIP64 block, so they are written even
    // for a streamed entry. A streamed entry without ZIP64 gets zeros instead.
    const uint32_t csize = e.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(payload.size());
    const uint32_t usize = e.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(e.data.size());
    PutU32(out, streamed && !e.zip64 ? 0 : csize);
    PutU32(out, streamed && !e.zip64 ? 0 : usize);
    PutU16(out, static_cast<uint16_t>(e.name.size()));
    PutU16(out, static_cast<uint16_t>(extra.size()));
    out += e.name;
    out += extra;
    w.where.dataOffset = out.size();
    out += payload;
    // The number in each name is the descriptor's length: three 4-byte fields make 12, a signature
    // makes 16, and 8-byte sizes make 20 or 24. The form is chosen independently of zip64, so the
    // two can be combined freely.
    switch (e.descriptor) {
      case Descriptor::None:
        break;
      case Descriptor::Plain12:
        PutU32(out, w.where.crc);
        PutU32(out, static_cast<uint32_t>(payload.size()));
        PutU32(out, static_cast<uint32_t>(e.data.size()));
        break;
      case Descriptor::Signed16:
        PutU32(out, 0x08074b50);
        PutU32(out, w.where.crc);
        PutU32(out, static_cast<uint32_t>(payload.size()));
        PutU32(out, static_cast<uint32_t>(e.data.size()));
        break;
      case Descriptor::Signed24:
        PutU32(out, 0x08074b50);
        PutU32(out, w.where.crc);
        PutU64(out, payload.size());
        PutU64(out, e.data.size());
        break;
      case Descriptor::Plain20:
        PutU32(out, w.where.crc);
        PutU64(out, payload.size());
        PutU64(out, e.data.size());
        break;
    }
    // Taken after the descriptor, so RemoveEntry cuts the descriptor out together with its entry.
    w.where.endOffset = out.size();
    written.push_back(w);
    pkg.entries.push_back(w.where);
  }

  // Both offsets point at the end of the entries, which is the final answer when no central
  // directory is wanted.
  pkg.centralOffset = out.size();
  pkg.eocdOffset = out.size();
  if (!m_centralDirectory) return pkg;
  pkg.hasCentralDirectory = true;
  for (const auto& w : written) {
    // The real sizes go here even for streamed entries, whose local block holds zeros. The entry's
    // own extra bytes appear only in the local header.
    std::string extra;
    if (w.zip64) {
      PutU16(extra, 0x0001);
      PutU16(extra, 16);
      PutU64(extra, w.where.uncompressedSize);
      PutU64(extra, w.where.dataSize);
    }
    PutU32(out, 0x02014b50);
    PutU16(out, 0x031E);  // made by: Unix, version 3.0
    PutU16(out, w.zip64 ? 45 : 20);
    PutU16(out, w.flags);
    PutU16(out, w.method);
    PutU16(out, 0);
    PutU16(out, kDosDate);
    PutU32(out, w.where.crc);
    PutU32(out, w.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(w.where.dataSize));
    PutU32(out, w.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(w.where.uncompressedSize));
    PutU16(out, static_cast<uint16_t>(w.where.name.size()));
    PutU16(out, static_cast<uint16_t>(extra.size()));
    PutU16(out, 0);  // comment
    PutU16(out, 0);  // disk
    PutU16(out, 0);  // internal attributes
    // The upper 16 bits hold the Unix type and mode, 040755 for a folder and 0100644 for a file;
    // 0x10 is the DOS folder bit.
    PutU32(out, w.folder ? ((040755u << 16) | 0x10) : (0100644u << 16));
    PutU32(out, static_cast<uint32_t>(w.where.headerOffset));
    out += w.where.name;
    out += extra;
  }
  // Replaces the provisional value now that the directory records are written; the difference from
  // centralOffset is the directory's size.
  pkg.eocdOffset = out.size();
  PutU32(out, 0x06054b50);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, static_cast<uint16_t>(written.size()));
  PutU16(out, static_cast<uint16_t>(written.size()));
  PutU32(out, static_cast<uint32_t>(pkg.eocdOffset - pkg.centralOffset));
  PutU32(out, static_cast<uint32_t>(pkg.centralOffset));
  PutU16(out, 0);
  return pkg;
}

void DropCentralDirectory(BuiltPackage& pkg) {
  if (!pkg.hasCentralDirectory) return;
  // Cuts everything from the directory on, junk appended after it included. The minimum matters
  // for a package already truncated below that point, which resize would otherwise pad with zeros.
  pkg.bytes.resize(std::min<uint64_t>(pkg.centralOffset, pkg.bytes.size()));
  pkg.hasCentralDirectory = false;
  pkg.eocdOffset = pkg.centralOffset;
}

void ZeroCentralDirectory(BuiltPackage& pkg) {
  if (!pkg.hasCentralDirectory) return;
  // The end record is 22 bytes long, as Build writes it without a comment. The length of the
  // package and hasCentralDirectory stay as they were.
  const uint64_t end = std::min<uint64_t>(pkg.eocdOffset + 22, pkg.bytes.size());
  for (uint64_t i = pkg.centralOffset; i < end; ++i) pkg.bytes[i] = '\0';
}

void TruncateFraction(BuiltPackage& pkg, double fraction) {
  // A fraction outside 0 to 1 empties the package or leaves it whole; half of 1001 bytes keeps
  // 500.
  fraction = std::clamp(fraction, 0.0, 1.0);
  TruncateTo(pkg, static_cast<uint64_t>(static_cast<double>(pkg.bytes.size()) * fraction));
}

// Never grows the package. Recorded offsets are left alone and may point past the new end.
void TruncateTo(BuiltPackage& pkg, uint64_t size) {
  if (size < pkg.bytes.size()) pkg.bytes.resize(size);
}

// Inverting guarantees that every byte touched really changes, and doing it twice restores it. The
// range stops at the end of the package.
void FlipBytes(BuiltPackage& pkg, uint64_t offset, uint64_t count) {
  for (uint64_t i = offset; i < offset + count && i < pkg.bytes.size(); ++i) pkg.bytes[i] = static_cast<char>(~pkg.bytes[i]);
}

void FlipEntryData(BuiltPackage& pkg, size_t index, uint64_t offsetInData, uint64_t count) {
  const auto& e = pkg.entries.at(index);
  // An entry without data always throws. The count is then cut to the entry's own data: 10 bytes
  // with offset 8 and count 5 flip only 2, leaving the next header intact.
  if (offsetInData >= e.dataSize) throw std::out_of_range("FlipEntryData");
  FlipBytes(pkg, e.dataOffset + offsetInData, std::min(count, e.dataSize - offsetInData));
}

void PrependJunk(BuiltPackage& pkg, const std::string& junk) {
  pkg.bytes.insert(0, junk);
  // The recorded offsets follow the bytes, but those written in the central directory still count
  // from the old start.
  ShiftFrom(pkg, 0, static_cast<int64_t>(junk.size()));
}

void AppendJunk(BuiltPackage& pkg, const std::string& junk) { pkg.bytes += junk; }

void RemoveEntry(BuiltPackage& pkg, size_t index) {
  // A copy, because the erase below would leave a reference pointing at the next entry or past the
  // last one.
  const EntryLocation e = pkg.entries.at(index);
  const uint64_t length = e.endOffset - e.headerOffset;
  pkg.bytes.erase(e.headerOffset, length);
  pkg.entries.erase(pkg.entries.begin() + static_cast<std::ptrdiff_t>(index));
  // The next entry starts exactly at the removed one's end, so the shift has to include that
  // offset. The central directory still lists the removed entry.
  ShiftFrom(pkg, e.endOffset, -static_cast<int64_t>(length));
}

void SetLocalSizes(BuiltPackage& pkg, size_t index, uint32_t compressedSize, uint32_t uncompressedSize) {
  const auto& e = pkg.entries.at(index);
  // Before the sizes come the signature (4), five 2-byte fields and the checksum (4), 18 bytes in
  // all. The central directory keeps the old values, so the two then disagree.
  PatchU32(pkg.bytes, e.headerOffset + 18, compressedSize);
  PatchU32(pkg.bytes, e.headerOffset + 22, uncompressedSize);
}

void SetLocalMethod(BuiltPackage& pkg, size_t index, uint16_t method) {
  PatchU16(pkg.bytes, pkg.entries.at(index).headerOffset + 8, method);
}

// The position in `parts` becomes the index the mutators take.
BuiltPackage BuildPackage(const std::vector<ZipEntry>& parts) {
  PackageWriter writer;
  for (const auto& p : parts) writer.Add(p);
  return writer.Build();
}

#ifdef _WIN32
TempDir::TempDir(const std::string& prefix) {
  std::u16string base;
  const std::u16string folder = port::CreateUniqueTempFolder(port::ToUtf16(prefix + "-"), base);
  if (folder.empty()) throw std::runtime_error("no temporary folder in " + port::ToUtf8(base));
  m_path = port::FsPath(port::NarrowPath(folder)).parent_path();
}

TempDir::~TempDir() { port::RemoveTree(port::WidePath(port::FsPathText(m_path))); }
#else
TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so it needs this
  // writable string, which then holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so the removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are passed over, since changing permissions through one would alter a folder outside
    // this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(m_path, ec);
}
#endif

std::u16string TempDir::Slash16() const { return Wide(Slash()); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one look the same to the caller; HostShell's wait under wine
  // relies on that while the status file does not exist yet.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  // The error is not looked at because a folder that could not be made shows up as a failed open.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> ListTree(const std::filesystem::path& root) {
  std::vector<std::string> result;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
#ifdef _WIN32
    std::string rel = port::FsPathText(std::filesystem::relative(it->path(), root, ec));
    std::replace(rel.begin(), rel.end(), '\\', '/');
#else
    std::string rel = std::filesystem::relative(it->path(), root, ec).generic_string();
#endif
    // Folders end in a slash, while a link to a folder is listed without one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) rel += '/';
    result.push_back(rel);
  }
  // Directory order is unspecified, so sorting is what lets two listings be compared.
  std::sort(result.begin(), result.end());
  return result;
}

std::u16string Wide(const std::string& utf8) { return port::ToUtf16(utf8); }

std::u16string WidePathOf(const std::filesystem::path& path) { return Wide(port::FsPathText(path)); }

void MakeReadOnly(const std::filesystem::path& path) {
#ifdef _WIN32
  port::SetFileAttributes(WidePathOf(path), port::FILE_ATTRIBUTE_READONLY);
#else
  chmod(path.c_str(), 0444);
#endif
}

}  // namespace testsupport
