// Reading the document archive that the build packs from ui/.
#include "archive.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace engine {
namespace {

// Turns a block of bytes into a sorted index and answers name lookups from it. Open checks the
// header, the ranges of each entry and the order of the names before it hands out an archive, so
// Find can search without bounds checks. Items are views into the block, not copies, so the block
// must stay unchanged while the archive is used.
constexpr char kMagic[8] = {'S', 'M', 'A', 'R', 'C', 'H', '0', '1'};

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Subtracting after the first test avoids a sum that could wrap: in a block of 100 bytes, offset
// 90 passes with length 10 and fails with 11.
bool InBlock(uint64_t offset, uint64_t length, size_t blockLength) {
  return offset <= blockLength && length <= blockLength - offset;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// UTF-16 to UTF-8 with ASCII folded to lower case; false on an unpaired surrogate.
bool LookupKey(std::u16string_view name, std::string* key) {
  key->clear();
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      // The ++i consumes the low half as well: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
      // written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      key->push_back(LowerAscii(char(c)));
    } else if (c < 0x800) {
      key->push_back(char(0xC0 | (c >> 6)));
      key->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      key->push_back(char(0xE0 | (c >> 12)));
      key->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      key->push_back(char(0x80 | (c & 0x3F)));
    } else {
      key->push_back(char(0xF0 | (c >> 18)));
      key->push_back(char(0x80 | ((c >> 12) & 0x3F)));
      key->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      key->push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Archive> Archive::Open(const uint8_t* block, size_t length) {
  if (!block || length < 12 || std::memcmp(block, kMagic, sizeof kMagic) != 0) return nullptr;
  // Widened to 64 bits so that count * 16 cannot wrap; zero gives a valid, empty archive.
  uint64_t count = ReadU32(block + 8);
  if (!InBlock(12, count * 16, length)) return nullptr;  // a count no block can hold is refused before any allocation
  auto archive = std::unique_ptr<Archive>(new Archive);
  archive->m_items.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = block + 12 + i * 16;
    uint32_t nameOffset = ReadU32(entry), nameLength = ReadU32(entry + 4);
    uint32_t dataOffset = ReadU32(entry + 8), dataLength = ReadU32(entry + 12);
    if (!InBlock(nameOffset, nameLength, length) || !InBlock(dataOffset, dataLength, length)) return nullptr;
    std::string_view name(reinterpret_cast<const char*>(block + nameOffset), nameLength);
    archive->m_items.push_back({name, block + dataOffset, dataLength});
  }
  // Lookups are binary searches, so the packer's order is checked rather than trusted.
  for (size_t i = 1; i < archive->m_items.size(); ++i) {
    // Strict order also refuses duplicate names.
    if (!(archive->m_items[i - 1].name < archive->m_items[i].name)) return nullptr;
  }
  return archive;
}

bool Archive::Find(std::u16string_view name, const uint8_t** data, size_t* length) const {
  std::string key;
  if (!LookupKey(name, &key)) return false;
  auto it = std::lower_bound(m_items.begin(), m_items.end(), key,
                             [](const Item& item, const std::string& k) { return item.name < k; });
  // lower_bound stops at the first name not less than the key, which may be another name. Only the
  // key was folded, so stored names must already be in lower case.
  if (it == m_items.end() || it->name != key) return false;
  if (data) *data = it->data;
  if (length) *length = it->length;
  return true;
}

}  // namespace engine
