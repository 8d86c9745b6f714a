// Encoding of script values for the page bridge, shared by the engines.
#include "encoded.h"

#include "value.h"

namespace engine {

// Turns a script value into a kind letter and a text payload. EncodeValue switches on the type
// tag, reads the data through the value accessors and builds the pair, using these small helpers
// for several kinds. A false flag has an empty payload, not "0".
Encoded Json(const std::string& text) { return {"o", text}; }
Encoded Text(const std::string& text) { return {"s", text}; }
Encoded Flag(bool flag) { return {"b", flag ? "1" : ""}; }
Encoded Null() { return {"z", ""}; }

Encoded EncodeValue(const Value& value, std::string (*toUtf8)(std::u16string_view text)) {
  switch (value.t) {
    case T_NULL: return Null();
    case T_BOOL: return Flag(value.d != 0);
    case T_INT: {
      int32_t n = 0;
      ValueIntData(&value, &n);
      return {"i", std::to_string(n)};
    }
    case T_FLOAT: {
      double d = 0;
      ValueFloatData(&value, &d);
      return {"f", toUtf8(NumberText(d))};
    }
    case T_STRING: {
      const char16_t* chars = nullptr;
      size_t length = 0;
      ValueStringData(&value, &chars, &length);
      return Text(toUtf8({chars, length}));
    }
    case T_OBJECT: {
      // ValueToString converts in place, so it works on a copy and leaves the caller's value
      // alone. The characters belong to that copy and must be converted before it is cleared.
      ScopedValue copy;
      ValueCopy(copy.get(), &value);
      ValueToString(copy.get(), CVT_SIMPLE);
      const char16_t* chars = nullptr;
      size_t length = 0;
      ValueStringData(copy.get(), &chars, &length);
      return Json(toUtf8({chars, length}));
    }
    // Undefined and unrecognised types keep the defaults: kind "u", empty payload.
    default: return {};
  }
}

}  // namespace engine
