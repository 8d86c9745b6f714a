// The host's answer to the engine's load requests: documents of the archive and of the program's
// own resource table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_api.h"

namespace shell {

// The type that names without extension and .html/.htm names look up (the HTML resource type, 23).
inline constexpr char16_t kHtmlResourceType[] = u"#23";

struct Resource {
  std::u16string name;  // compared without regard to ASCII letter case
  std::u16string type;
  const uint8_t* data;
  size_t length;
};
using ResourceTable = std::vector<Resource>;

// LOAD_OK (with the bytes handed over through DataReady, or without data for addresses the engine
// loads itself) or LOAD_DISCARD. The bytes are handed over without copying.
unsigned AnswerLoadData(const EngineApi& api, EngineWindow* window, const char16_t* uri,
                        EngineArchive* archive, const ResourceTable& resources);

}  // namespace shell
