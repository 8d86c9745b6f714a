// mmap(2) of the whole file; pages passed are dropped with madvise(MADV_DONTNEED).
#include "port/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "port/text.h"

namespace port {

// Maps a non-empty regular file read-only for the object's lifetime and lets a reader give back
// the pages it has passed.
MappedFile::MappedFile(std::u16string_view path) {
  const int fd = open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base != MAP_FAILED) {
      m_base = static_cast<const char*>(base);
      m_size = static_cast<size_t>(st.st_size);
    }
  }
  // The mapping stays valid without the descriptor.
  close(fd);
}

MappedFile::~MappedFile() {
  if (m_base) munmap(const_cast<char*>(m_base), m_size);
}

void MappedFile::Release(size_t offset) const {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds down to keep the page that holds the offset: with 4096-byte pages, 10000 gives 8192,
  // and anything below 4096 gives 0.
  const size_t end = std::min(offset, m_size) / page * page;
  if (end) madvise(const_cast<char*>(m_base), end, MADV_DONTNEED);
}

}  // namespace port
