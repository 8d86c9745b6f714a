// Script values as the view script carries them across the page bridge: a kind letter and a
// text payload, which its decode() reads back.
#pragma once

#include <string>
#include <string_view>

#include "engine_api.h"

namespace engine {

struct Encoded {
  std::string kind = "u";
  std::string payload;
};

Encoded Json(const std::string& text);
Encoded Text(const std::string& text);
Encoded Flag(bool flag);
Encoded Null();

// `value` encoded; `toUtf8` is the engine's conversion of its text (each engine keeps the one
// its pages have always seen for text that is not valid UTF-16).
Encoded EncodeValue(const Value& value, std::string (*toUtf8)(std::u16string_view text));

}  // namespace engine
