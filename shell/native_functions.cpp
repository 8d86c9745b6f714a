// The native function table of the main window.
#include "native_functions.h"

#include <cstring>

#include "repair/commands.h"
#include "shell/app_services.h"

namespace shell {

// Connects script function names to C++ commands and converts the values both ways. Program
// supplies the commands, the constructor wraps each in a row with a fixed argument count, and Call
// finds the row, runs it on copies of the arguments and copies the answer out. The commands hold
// the session by reference, so it must outlive them. Engine values follow one order throughout:
// ValueInit before use, ValueClear when done.
CommandSet CommandSet::Program(RepairSession& session) {
  CommandSet set;
  set.sciterCallC = [] { return ::SciterCallC(); };
  set.getAppVersion = [] { return ::GetAppVersion(); };
  set.getAppIofo = [](const std::u16string& pattern) { return ::GetAppIofo(pattern); };
  set.wordRecovery = [&session](const std::u16string& argument) { return session.WordRecovery(argument); };
  set.createFolderDir = [](const std::u16string& path) { return ::CreateFolderDir(path); };
  set.saveFilePath = [&session](const std::u16string& argument) { return session.SaveFilePath(argument); };
  set.copyRepairFile = [](const std::u16string& source, const std::u16string& target) {
    return ::CopyRepairFile(source, target);
  };
  set.close = [&session](const std::optional<std::u16string>& folder) { session.Close(folder); };
  set.repairSummary = [&session] { return session.RepairSummary(); };
  return set;
}

NativeFunctionTable::NativeFunctionTable(const EngineApi& api, CommandSet commands)
    : m_api(api), m_commands(std::move(commands)) {
  // The rows keep this reference after the constructor returns, so it must name the member; the
  // parameter has been moved from and ends with the constructor.
  const CommandSet& c = m_commands;
  // The number in a row is the exact count Call demands. SciterCallC must be given one argument
  // although its handler ignores it.
  m_rows = {
      {"SciterCallC", 1, [this, &c](const Value*, Value* r) { SetInt(r, c.sciterCallC()); }},
      {"GetAppVersion", 0, [this, &c](const Value*, Value* r) { SetText(r, c.getAppVersion()); }},
      {"GetAppIofo", 1, [this, &c](const Value* a, Value* r) { SetText(r, c.getAppIofo(Text(a[0]))); }},
      {"WordRecovery", 1, [this, &c](const Value* a, Value* r) { SetInt(r, c.wordRecovery(Text(a[0]))); }},
      {"CreateFolderDir", 1, [this, &c](const Value* a, Value* r) { SetInt(r, c.createFolderDir(Text(a[0]))); }},
      {"SaveFilePath", 1, [this, &c](const Value* a, Value* r) { SetInt(r, c.saveFilePath(Text(a[0]))); }},
      {"CopyRepairFile", 2,
       [this, &c](const Value* a, Value* r) { SetInt(r, c.copyRepairFile(Text(a[0]), Text(a[1]))); }},
      {"Close", 1,
       [this, &c](const Value* a, Value* r) {
         // The integer 0 means "no folder"; anything else is the folder's text.
         Value zero;
         m_api.ValueInit(&zero);
         m_api.ValueIntDataSet(&zero, 0, T_INT, 0);
         bool none = m_api.ValueCompare(&a[0], &zero) == HV_OK;
         // Cleared before the command runs, so an exception from it leaves no value behind.
         m_api.ValueClear(&zero);
         c.close(none ? std::nullopt : std::optional<std::u16string>(Text(a[0])));
         m_api.ValueClear(r);
       }},
      {"RepairSummary", 0, [this, &c](const Value*, Value* r) { SetText(r, c.repairSummary()); }},
  };
}

std::u16string NativeFunctionTable::Text(const Value& value) const {
  Value copy;
  m_api.ValueInit(&copy);
  // ValueToString converts in place; working on a copy keeps the caller's value and its type as
  // they were.
  m_api.ValueCopy(&copy, &value);
  unsigned type = T_UNDEFINED;
  m_api.ValueType(&copy, &type, nullptr);
  if (type != T_STRING) m_api.ValueToString(&copy, CVT_SIMPLE);
  const char16_t* chars = nullptr;
  size_t length = 0;
  std::u16string text;
  // The characters are copied out before ValueClear releases their owner. A failed read yields an
  // empty string.
  if (m_api.ValueStringData(&copy, &chars, &length) == HV_OK && chars) text.assign(chars, length);
  m_api.ValueClear(&copy);
  return text;
}

void NativeFunctionTable::SetInt(Value* result, int n) const { m_api.ValueIntDataSet(result, n, T_INT, 0); }

void NativeFunctionTable::SetText(Value* result, const std::u16string& text) const {
  m_api.ValueStringDataSet(result, text.data(), text.size(), 0);
}

bool NativeFunctionTable::Call(const char* name, unsigned argc, const Value* argv, Value* result) const {
  // A null argv is accepted only when argc is zero.
  if (!name || !result || (argc && !argv)) return false;
  for (const Row& row : m_rows) {
    if (std::strcmp(row.name, name) != 0) continue;
    // Names are not overloaded: the first row with the name settles the call, and a wrong count
    // ends the search.
    if (row.argc != argc) return false;
    std::vector<Value> copies(argc);
    for (unsigned i = 0; i < argc; ++i) {
      m_api.ValueInit(&copies[i]);
      m_api.ValueCopy(&copies[i], &argv[i]);
    }
    Value answer;
    // The row writes into a value of its own, so a command that throws halfway leaves the caller's
    // result untouched.
    m_api.ValueInit(&answer);
    bool handled = true;
    try {
      row.call(copies.data(), &answer);
      m_api.ValueCopy(result, &answer);
    } catch (...) {
      // An exception the command did not turn into a result must not reach the engine; the page
      // sees the call fail as a call of a missing method.
      handled = false;
    }
    // Reached on success and after the catch alike, so the answer and the argument copies are
    // released either way.
    m_api.ValueClear(&answer);
    for (Value& v : copies) m_api.ValueClear(&v);
    return handled;
  }
  return false;
}

}  // namespace shell
