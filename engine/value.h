// Script value operations of the engine; the engine library, its headless twin and the tests share them.
#pragma once

#include <string>
#include <string_view>

#include "engine_api.h"

namespace engine {

unsigned ValueInit(Value* value);
unsigned ValueClear(Value* value);
unsigned ValueCompare(const Value* a, const Value* b);
unsigned ValueCopy(Value* destination, const Value* source);
unsigned ValueType(const Value* value, unsigned* type, unsigned* units);
unsigned ValueIntData(const Value* value, int32_t* data);
unsigned ValueIntDataSet(Value* value, int32_t data, unsigned type, unsigned units);
unsigned ValueFloatData(const Value* value, double* data);
unsigned ValueFloatDataSet(Value* value, double data, unsigned type, unsigned units);
unsigned ValueStringData(const Value* value, const char16_t** chars, size_t* length);
unsigned ValueStringDataSet(Value* value, const char16_t* chars, size_t length, unsigned units);
unsigned ValueToString(Value* value, unsigned how);

// Kinds the C table has no setter for.
void ValueSetBool(Value* value, bool flag);
void ValueSetNull(Value* value);
void ValueSetObjectJson(Value* value, std::u16string_view json);

// The text a script's String(x) would give for a number (5 -> "5", 1.5 -> "1.5", NaN -> "NaN").
std::u16string NumberText(double number);

// Fills the value-operation entries of an engine table.
void FillValueOperations(EngineApi* api);

// RAII holder for tests and the shell.
class ScopedValue {
 public:
  ScopedValue() { ValueInit(&m_value); }
  ~ScopedValue() { ValueClear(&m_value); }
  ScopedValue(const ScopedValue& other) { ValueInit(&m_value); ValueCopy(&m_value, &other.m_value); }
  ScopedValue& operator=(const ScopedValue& other) {
    ValueCopy(&m_value, &other.m_value);
    return *this;
  }
  static ScopedValue Int(int32_t n) { ScopedValue v; ValueIntDataSet(&v.m_value, n, T_INT, 0); return v; }
  static ScopedValue Float(double n) { ScopedValue v; ValueFloatDataSet(&v.m_value, n, T_FLOAT, 0); return v; }
  static ScopedValue String(std::u16string_view s) {
    ScopedValue v;
    ValueStringDataSet(&v.m_value, s.data(), s.size(), 0);
    return v;
  }
  static ScopedValue Bool(bool b) { ScopedValue v; ValueSetBool(&v.m_value, b); return v; }
  static ScopedValue Null() { ScopedValue v; ValueSetNull(&v.m_value); return v; }
  Value* get() { return &m_value; }
  const Value* get() const { return &m_value; }
  unsigned type() const { return m_value.t; }

 private:
  Value m_value;
};

}  // namespace engine
