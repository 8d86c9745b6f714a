// Random-access reading of the package being salvaged.
#include "ziplib/package_reader.h"

#include <algorithm>

#include "limits/run_control.h"
#include "port/text.h"

namespace cratekit {

PackageReader::~PackageReader() {
  port::CloseFile(m_file);
}

bool PackageReader::Open(const std::string& path) {
  m_file = port::OpenFileForReading(port::WidePath(path), &m_size);
  return m_file != port::kNoFile;
}

size_t PackageReader::ReadAt(uint64_t offset, void* destination, size_t len) const {
  // After a stop every decoding and search of the package sees its end, and ends.
  if (offset >= m_size || limits::StopRequested()) return 0;
  return port::ReadFileAt(m_file, offset, destination, std::min<uint64_t>(len, m_size - offset));
}

}  // namespace cratekit
