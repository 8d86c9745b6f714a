// Which file a path names, so two paths (or a hard link) can be told to be the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace port {

struct FileIdentity {
  uint64_t volume = 0;  // Linux: st_dev; Windows: the volume serial number
  uint64_t index = 0;   // Linux: st_ino; Windows: the file index
  bool folder = false;
  bool SameFileAs(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

// The file `path` names, links followed; nullopt when there is none (errno says why).
std::optional<FileIdentity> IdentifyFile(std::u16string_view path);

}  // namespace port
