// The engine's archive of documents: a read-only index over a block of bytes that the caller keeps alive.
//
// Layout (all integers little-endian uint32):
//   "SMARCH01"  count  then count entries { nameOffset nameLength dataOffset dataLength }
//   then names (UTF-8, ASCII letters in lower case, sorted bytewise) and item bytes.
// Offsets count from the start of the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace engine {

class Archive {
 public:
  // Null when the block is not a well-formed archive: every offset is checked here once.
  static std::unique_ptr<Archive> Open(const uint8_t* block, size_t length);

  // Matches ASCII letters without regard to case. False when absent or when the name is not valid UTF-16.
  bool Find(std::u16string_view name, const uint8_t** data, size_t* length) const;

  size_t size() const { return m_items.size(); }

 private:
  struct Item {
    std::string_view name;
    const uint8_t* data;
    size_t length;
  };
  std::vector<Item> m_items;
};

}  // namespace engine
