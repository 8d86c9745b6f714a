// Random-access reading of the package being salvaged.
#include "ziplib/package_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cratekit {

PackageReader::~PackageReader() {
  if (m_fd >= 0) close(m_fd);
}

bool PackageReader::Open(const std::string& path) {
  m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) return false;
  struct stat st {};
  if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  m_size = static_cast<uint64_t>(st.st_size);
  return true;
}

size_t PackageReader::ReadAt(uint64_t offset, void* destination, size_t len) const {
  size_t done = 0;
  char* out = static_cast<char*>(destination);
  while (done < len && offset + done < m_size) {
    ssize_t got = pread(m_fd, out + done, len - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace cratekit
