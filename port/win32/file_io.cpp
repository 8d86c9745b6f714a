// Files by handle: CreateFileW, ReadFile at an offset, WriteFile, the end-of-file mark.
#include "port/file_io.h"

#include <algorithm>
#include <string>

#include "port/win32/windows_api.h"

#include <winioctl.h>

namespace port {

// Wraps Win32 file handles as FileHandle values that the caller owns until CloseFile. The
// functions that open or create a FileHandle return kNoFile and set errno on failure. Reads and
// writes loop in chunks of at most 1 GiB, because Win32 takes a 32-bit count, and return the bytes
// done, so a short count tells of the end or an error. ReadFileAt is given its offset, while
// ReadFromFile and WriteToFile continue from the handle's file position, which SeekFile and
// SeekToEnd move.
FileHandle OpenFileForReading(std::u16string_view path, uint64_t* size) {
  const std::wstring wide = win32::Wide(path);
  // Full sharing lets other programs write, rename or delete the file while it is being read.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    win32::SetErrnoFromLastError();
    return kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Pipes and consoles can open successfully too; they are turned away here because they have no
  // fixed size to report.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    errno = EINVAL;
    return kNoFile;
  }
  if (size != nullptr) *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return reinterpret_cast<FileHandle>(file);
}

FileHandle CreateFileForWriting(std::u16string_view path, unsigned /*mode: the folder's access list applies*/) {
  const std::wstring wide = win32::Wide(path);
  // CREATE_ALWAYS would write through a link to its target; like O_NOFOLLOW, a link refuses.
  const DWORD existing = GetFileAttributesW(wide.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ELOOP;
    return kNoFile;
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    win32::SetErrnoFromLastError();
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

// On a synchronous handle ReadFile moves the file position even when given an offset, so call
// SeekFile before going back to ReadFromFile.
size_t ReadFileAt(FileHandle file, uint64_t offset, void* destination, size_t length) {
  size_t done = 0;
  char* out = static_cast<char*>(destination);
  while (done < length) {
    OVERLAPPED at{};
    const uint64_t position = offset + done;
    // The offset travels in two halves: 6 GiB is 0x180000000, so Offset is 0x80000000 and
    // OffsetHigh is 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD got = 0;
    // With an OVERLAPPED, reading at the end of the file fails with ERROR_HANDLE_EOF. That and a
    // real error both just end the loop, and the caller sees only the short count.
    if (!ReadFile(reinterpret_cast<HANDLE>(file), out + done, chunk, &got, &at) || got == 0) break;
    done += got;
  }
  return done;
}

// `failed` is set on an error but never cleared, so the caller must start it at false. Bytes read
// before the error still count.
size_t ReadFromFile(FileHandle file, void* destination, size_t length, bool* failed) {
  size_t done = 0;
  char* out = static_cast<char*>(destination);
  while (done < length) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), out + done, chunk, &got, nullptr)) {
      win32::SetErrnoFromLastError();
      if (failed != nullptr) *failed = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t WriteToFile(FileHandle file, const void* data, size_t length) {
  size_t done = 0;
  const char* in = static_cast<const char*>(data);
  while (done < length) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD put = 0;
    // Zero bytes written also stops the loop, which could otherwise repeat forever.
    if (!::WriteFile(reinterpret_cast<HANDLE>(file), in + done, chunk, &put, nullptr) || put == 0) {
      win32::SetErrnoFromLastError();
      break;
    }
    done += put;
  }
  return done;
}

// Does nothing here, so callers must not take it as a sign that data has reached the disk.
void StartWriteback(FileHandle, uint64_t, uint64_t) {}

// Sets the end mark by value and leaves the file position alone; a smaller size cuts the file.
bool SetFileSize(FileHandle file, uint64_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  // A sparse file keeps the zeros as a hole, as ftruncate does on Linux; where the file system
  // cannot, the zeros are written out.
  DWORD ignored = 0;
  DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// The size comes from moving the position, so the handle is left at the end.
std::optional<uint64_t> SeekToEnd(FileHandle file) {
  LARGE_INTEGER none{}, end{};
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(file), none, &end, FILE_END)) return std::nullopt;
  return static_cast<uint64_t>(end.QuadPart);
}

// Unlike SeekToEnd, this leaves the position where it was; anything but a disk file gives nullopt.
std::optional<uint64_t> OpenFileSize(FileHandle file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(reinterpret_cast<HANDLE>(file)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

FileHandle CreateScratchFile(std::u16string_view folder) {
  // A unique name, opened unshared and deleted by the system when the last handle closes.
  auto createIn = [](std::wstring where) -> HANDLE {
    if (where.empty()) where = L".";
    wchar_t name[MAX_PATH + 1];
    // GetTempFileNameW needs room for the name it appends, so the folder may have at most 245
    // characters. The 0 makes it choose a unique number and create the file, which
    // TRUNCATE_EXISTING below relies on.
    if (where.size() >= MAX_PATH - 14 || GetTempFileNameW(where.c_str(), L"smd", 0, name) == 0) return INVALID_HANDLE_VALUE;
    // GetTempFileNameW made the file; it is opened again to be deleted on close.
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // No handle is open to delete the file on close, so it is removed by name.
    if (file == INVALID_HANDLE_VALUE) DeleteFileW(name);
    return file;
  };
  HANDLE file = createIn(win32::Wide(folder));
  if (file == INVALID_HANDLE_VALUE) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small;
    // neither leaves a usable path.
    if (length > 0 && length <= MAX_PATH) file = createIn(std::wstring(temp, length));
  }
  if (file == INVALID_HANDLE_VALUE) {
    win32::SetErrnoFromLastError();
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

std::optional<int64_t> GetModifiedTime(FileHandle file) {
  FILETIME when;
  if (!GetFileTime(reinterpret_cast<HANDLE>(file), nullptr, nullptr, &when)) return std::nullopt;
  const uint64_t ticks = (static_cast<uint64_t>(when.dwHighDateTime) << 32) | when.dwLowDateTime;
  // Dividing before the shift to 1970 rounds toward the past: half a second before 1970 gives -1,
  // not 0.
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// Sets the access time along with the modified time and leaves the creation time alone. The moment
// must not lie before 1601, as the tick count is unsigned.
bool SetModifiedTime(FileHandle file, int64_t secondsSinceEpoch) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(secondsSinceEpoch + 11644473600LL) * 10000000ULL;
  FILETIME when;
  when.dwLowDateTime = static_cast<DWORD>(ticks);
  when.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetFileTime(reinterpret_cast<HANDLE>(file), nullptr, &when, &when) != 0;
}

bool SeekFile(FileHandle file, uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(reinterpret_cast<HANDLE>(file), to, nullptr, FILE_BEGIN) != 0;
}

// kNoFile counts as closed, so a caller may pass on the result of a failed open.
bool CloseFile(FileHandle file) { return file == kNoFile || CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

// Only attributes are requested, so a file whose content may not be read can still be measured.
std::optional<uint64_t> RegularFileSize(std::u16string_view path) {
  // Attributes of the target: a link is followed, as stat follows it.
  win32::Handle file(win32::OpenEntry(win32::Wide(path), FILE_READ_ATTRIBUTES, /*follow=*/true));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

ReadableCheck CheckReadableFile(std::u16string_view path) {
  ReadableCheck check;
  const std::wstring wide = win32::Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    win32::SetErrnoFromLastError();
    check.error = errno;
    return check;
  }
  // Folders must be sorted out before the open: without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW
  // refuses them, and they would be reported as errors.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    check.kind = FileKind::Folder;
    return check;
  }
  // Named pipes and consoles open without waiting; GetFileType tells them from files.
  win32::Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    win32::SetErrnoFromLastError();
    check.error = errno;
    return check;
  }
  const DWORD type = GetFileType(file.get());
  if (type != FILE_TYPE_DISK) {
    check.kind = type == FILE_TYPE_PIPE ? FileKind::Fifo : type == FILE_TYPE_CHAR ? FileKind::Device : FileKind::Other;
    return check;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Asks the open handle, not the path, since the entry may have changed after the attribute
  // check. The size is filled in only when this holds.
  check.regularWhenOpened =
      GetFileInformationByHandle(file.get(), &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (check.regularWhenOpened) check.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return check;
}

std::FILE* OpenStdioFile(std::u16string_view path, const char* mode) {
  // Drops the caller's b or t so that the suffix sets the translation mode just once: "rb" becomes
  // "rbN", "w+" becomes "w+bN".
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c)
    if (*c != 'b' && *c != 't') wideMode.push_back(static_cast<wchar_t>(*c));
  wideMode += L"bN";  // binary, and not inherited by child programs
  return _wfopen(win32::Wide(path).c_str(), wideMode.c_str());
}


// Windows paths already hold 16-bit units, so they are viewed as char16_t without conversion.
std::FILE* OpenStdioPath(const std::filesystem::path& path, const char* mode) {
  return OpenStdioFile(std::u16string_view(reinterpret_cast<const char16_t*>(path.c_str()), path.native().size()), mode);
}

}  // namespace port
