// A file mapped read-only into memory, for scans that walk a large file once.
#pragma once

#include <cstddef>
#include <string_view>

namespace port {

class MappedFile {
 public:
  // Maps the regular file at `path` (UTF-16); an empty or unreadable file maps nothing.
  explicit MappedFile(std::u16string_view path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Ok() const { return m_base != nullptr; }
  std::string_view Data() const { return {m_base, m_size}; }
  // Lets go of the pages before `offset`, so memory held stays the same whatever the file's size;
  // a page touched again is read again (Linux: madvise; Windows: the pages are unlocked from
  // the working set).
  void Release(size_t offset) const;

 private:
  const char* m_base = nullptr;
  size_t m_size = 0;
};

}  // namespace port
