// The native functions the documents may call, with the conversions between script values and the
// plain C++ values of the commands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_api.h"

class RepairSession;

namespace shell {

// The commands behind the table. Program() binds the real ones to the window's repair session;
// tests put recording fakes in.
struct CommandSet {
  std::function<int()> sciterCallC;
  std::function<std::u16string()> getAppVersion;
  std::function<std::u16string(const std::u16string&)> getAppIofo;
  std::function<int(const std::u16string&)> wordRecovery;
  std::function<int(const std::u16string&)> createFolderDir;
  std::function<int(const std::u16string&)> saveFilePath;
  std::function<int(const std::u16string&, const std::u16string&)> copyRepairFile;
  std::function<void(const std::optional<std::u16string>&)> close;
  std::function<std::u16string()> repairSummary;

  static CommandSet Program(RepairSession& session);
};

class NativeFunctionTable {
 public:
  NativeFunctionTable(const EngineApi& api, CommandSet commands);
  // Rows refer to this object's own commands.
  NativeFunctionTable(const NativeFunctionTable&) = delete;
  NativeFunctionTable& operator=(const NativeFunctionTable&) = delete;

  // Matches the name exactly and the argument count exactly. False (the call is not handled, the
  // result slot untouched) for a missing name, an unknown name or another count.
  bool Call(const char* name, unsigned argc, const Value* argv, Value* result) const;

 private:
  struct Row {
    const char* name;
    unsigned argc;
    // Fills the result; the arguments are the handler's own copies.
    std::function<void(const Value* argv, Value* result)> call;
  };

  std::u16string Text(const Value& value) const;
  void SetInt(Value* result, int n) const;
  void SetText(Value* result, const std::u16string& text) const;

  const EngineApi& m_api;
  CommandSet m_commands;
  std::vector<Row> m_rows;
};

}  // namespace shell
