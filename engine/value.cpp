// Script values: small tagged cells; strings and object texts live in one heap block owned by the cell.
#include "value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace engine {
namespace {

// Implements the script value operations on tagged cells. Numbers and flags sit in the cell
// itself, while strings and object JSON sit in a malloc'd TextPayload that the cell points to.
// Each cell owns its block alone: ValueCopy duplicates the text and ValueClear frees it. Setters
// clear the old content, which reads the tag and may free a pointer, so a cell must pass through
// ValueInit before anything else touches it.
struct TextPayload {
  size_t length;
  char16_t chars[1];
};

bool HoldsText(const Value* v) { return v->t == T_STRING || v->t == T_OBJECT; }

TextPayload* Payload(const Value* v) { return reinterpret_cast<TextPayload*>(static_cast<uintptr_t>(v->d)); }

// Returns false when the block cannot be had; the value is then left undefined.
bool SetText(Value* v, unsigned type, const char16_t* chars, size_t length, unsigned units) {
  // Keeps the size computed below from wrapping around, which would yield a block too small for
  // the copy.
  if (length > (std::numeric_limits<size_t>::max() - sizeof(TextPayload)) / sizeof(char16_t)) return false;
  // The struct's own size already counts one character, which makes room for the terminator. With
  // an 8-byte size_t, three characters take 16 + 6 = 22 bytes and the terminator lies at offset
  // 14.
  auto* block = static_cast<TextPayload*>(std::malloc(sizeof(TextPayload) + length * sizeof(char16_t)));
  if (!block) return false;
  block->length = length;
  // An empty text may come with a null pointer, which memcpy must not be given.
  if (length) std::memcpy(block->chars, chars, length * sizeof(char16_t));
  block->chars[length] = 0;
  // The old block is freed only after the copy, so chars may point into this value's own text. The
  // failure returns above leave the value as it was.
  ValueClear(v);
  v->t = type;
  v->u = units;
  v->d = reinterpret_cast<uintptr_t>(block);
  return true;
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

unsigned ValueInit(Value* value) {
  if (!value) return HV_BAD_PARAMETER;
  value->t = T_UNDEFINED;
  value->u = 0;
  value->d = 0;
  return HV_OK;
}

unsigned ValueClear(Value* value) {
  if (!value) return HV_BAD_PARAMETER;
  if (HoldsText(value)) std::free(Payload(value));
  // Resetting the tag makes a repeated clear harmless, as there is no longer a block to free.
  return ValueInit(value);
}

unsigned ValueCompare(const Value* a, const Value* b) {
  if (!a || !b) return HV_BAD_PARAMETER;
  // Kinds are not converted: integer 1 and float 1.0 do not compare equal. Units play no part in
  // the comparison.
  if (a->t != b->t) return HV_INCOMPATIBLE_TYPE;
  if (HoldsText(a)) {
    const TextPayload* pa = Payload(a);
    const TextPayload* pb = Payload(b);
    // Lengths are checked first so that memcmp cannot read past the shorter block. Objects compare
    // as text, so a different spacing of the same JSON counts as different.
    bool same = pa->length == pb->length && std::memcmp(pa->chars, pb->chars, pa->length * sizeof(char16_t)) == 0;
    return same ? HV_OK : HV_INCOMPATIBLE_TYPE;
  }
  // Compared as doubles rather than as bits: 0.0 equals -0.0, and NaN does not equal itself.
  if (a->t == T_FLOAT) {
    double x, y;
    std::memcpy(&x, &a->d, sizeof x);
    std::memcpy(&y, &b->d, sizeof y);
    return x == y ? HV_OK : HV_INCOMPATIBLE_TYPE;
  }
  return a->d == b->d ? HV_OK : HV_INCOMPATIBLE_TYPE;
}

unsigned ValueCopy(Value* destination, const Value* source) {
  if (!destination || !source) return HV_BAD_PARAMETER;
  // Without this return, clearing the destination below would wipe the source of a plain value
  // before it is copied.
  if (destination == source) return HV_OK;
  if (HoldsText(source)) {
    const TextPayload* p = Payload(source);
    return SetText(destination, source->t, p->chars, p->length, source->u) ? HV_OK : HV_BAD_PARAMETER;
  }
  ValueClear(destination);
  *destination = *source;
  return HV_OK;
}

unsigned ValueType(const Value* value, unsigned* type, unsigned* units) {
  if (!value) return HV_BAD_PARAMETER;
  if (type) *type = value->t;
  if (units) *units = value->u;
  return HV_OK;
}

unsigned ValueIntData(const Value* value, int32_t* data) {
  if (!value || !data) return HV_BAD_PARAMETER;
  // A bool can be read as an integer too, giving 0 or 1.
  if (value->t != T_INT && value->t != T_BOOL) return HV_INCOMPATIBLE_TYPE;
  *data = static_cast<int32_t>(static_cast<uint32_t>(value->d));
  return HV_OK;
}

unsigned ValueIntDataSet(Value* value, int32_t data, unsigned type, unsigned units) {
  if (!value || (type != T_INT && type != T_BOOL)) return HV_BAD_PARAMETER;
  ValueClear(value);
  value->t = type;
  value->u = units;
  // Going through uint32_t avoids sign extension: -1 is stored as 0xFFFFFFFF, and ValueIntData
  // casts it back to -1. Any nonzero bool is stored as 1, so two true values compare equal.
  value->d = static_cast<uint32_t>(type == T_BOOL ? (data != 0) : data);
  return HV_OK;
}

unsigned ValueFloatData(const Value* value, double* data) {
  if (!value || !data) return HV_BAD_PARAMETER;
  // An integer widens to double without loss; a bool is refused below, unlike in ValueIntData.
  if (value->t == T_INT) {
    int32_t n;
    ValueIntData(value, &n);
    *data = n;
    return HV_OK;
  }
  if (value->t != T_FLOAT) return HV_INCOMPATIBLE_TYPE;
  std::memcpy(data, &value->d, sizeof *data);
  return HV_OK;
}

unsigned ValueFloatDataSet(Value* value, double data, unsigned type, unsigned units) {
  if (!value || type != T_FLOAT) return HV_BAD_PARAMETER;
  ValueClear(value);
  value->t = T_FLOAT;
  value->u = units;
  // Copies the bit pattern; an assignment would convert the number to an integer and lose its
  // fraction.
  std::memcpy(&value->d, &data, sizeof data);
  return HV_OK;
}

unsigned ValueStringData(const Value* value, const char16_t** chars, size_t* length) {
  if (!value || !chars) return HV_BAD_PARAMETER;
  if (value->t != T_STRING) return HV_INCOMPATIBLE_TYPE;
  // The caller gets a pointer into the cell's own block, valid only until the value is next
  // changed or cleared.
  const TextPayload* p = Payload(value);
  *chars = p->chars;
  if (length) *length = p->length;
  return HV_OK;
}

unsigned ValueStringDataSet(Value* value, const char16_t* chars, size_t length, unsigned units) {
  // Null characters are accepted with length 0 and give an empty string.
  if (!value || (!chars && length)) return HV_BAD_PARAMETER;
  return SetText(value, T_STRING, chars, length, units) ? HV_OK : HV_BAD_PARAMETER;
}

std::u16string NumberText(double number) {
  if (std::isnan(number)) return u"NaN";
  if (std::isinf(number)) return number > 0 ? u"Infinity" : u"-Infinity";
  if (number == 0) return u"0";  // also -0, as a script prints it
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 stays "0.1".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (error != std::errc()) return u"NaN";
  std::string text(buffer, end);
  // A script writes exponents without padding and with an explicit sign: 1e-7, 1e+21.
  if (auto e = text.find('e'); e != std::string::npos) {
    // For "1e-07" the mantissa is "1", the sign '-' and the exponent "07", which the loop cuts to
    // "7", giving "1e-7".
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    char sign = '+';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) {
      sign = exponent[0];
      exponent.erase(0, 1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    text = mantissa + "e" + sign + exponent;
  }
  return Widen(text);
}

unsigned ValueToString(Value* value, unsigned how) {
  if (!value || how != CVT_SIMPLE) return HV_BAD_PARAMETER;
  std::u16string text;
  switch (value->t) {
    // A string is left alone and keeps its units; the other kinds end up with units 0.
    case T_STRING: return HV_OK;
    case T_UNDEFINED: text = u"undefined"; break;
    case T_NULL: text = u"null"; break;
    case T_BOOL: text = value->d ? u"true" : u"false"; break;
    case T_INT: {
      int32_t n;
      ValueIntData(value, &n);
      text = Widen(std::to_string(n));
      break;
    }
    case T_FLOAT: {
      double d;
      ValueFloatData(value, &d);
      text = NumberText(d);
      break;
    }
    case T_OBJECT: {
      // The JSON text is copied out first, because storing the result frees the object's block.
      const TextPayload* p = Payload(value);
      text.assign(p->chars, p->length);
      break;
    }
    default: return HV_INCOMPATIBLE_TYPE;
  }
  return ValueStringDataSet(value, text.data(), text.size(), 0);
}

void ValueSetBool(Value* value, bool flag) { ValueIntDataSet(value, flag ? 1 : 0, T_BOOL, 0); }

void ValueSetNull(Value* value) {
  // Clearing also zeroes the data and units, so only the tag remains to be set.
  ValueClear(value);
  value->t = T_NULL;
}

void ValueSetObjectJson(Value* value, std::u16string_view json) {
  // The text is stored as given, without being parsed or checked as JSON.
  SetText(value, T_OBJECT, json.data(), json.size(), 0);
}

void FillValueOperations(EngineApi* api) {
  api->ValueInit = ValueInit;
  api->ValueClear = ValueClear;
  api->ValueCompare = ValueCompare;
  api->ValueCopy = ValueCopy;
  api->ValueType = ValueType;
  api->ValueIntData = ValueIntData;
  api->ValueIntDataSet = ValueIntDataSet;
  api->ValueFloatData = ValueFloatData;
  api->ValueFloatDataSet = ValueFloatDataSet;
  api->ValueStringData = ValueStringData;
  api->ValueStringDataSet = ValueStringDataSet;
  api->ValueToString = ValueToString;
}

}  // namespace engine
