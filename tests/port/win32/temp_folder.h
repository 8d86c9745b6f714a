// A fresh folder under the system's temporary folder with a name outside the ANSI code page, for
// the Windows side's tests; removed with its content, read-only and hidden files included.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "port/text.h"
#include "port/win32/windows_api.h"

namespace porttest {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() / (u"sheetmend-тест-表-" + port::ToUtf16(std::to_string(random())));
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path operator/(const std::u16string& name) const { return m_path / name; }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline std::u16string W(const std::filesystem::path& path) { return path.u16string(); }

}  // namespace porttest
