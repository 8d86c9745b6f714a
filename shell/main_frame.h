// The program's main window: host of its engine window's notifications and handler of its script calls.
#pragma once

#include "document_loader.h"
#include "engine/engine_api.h"
#include "native_functions.h"

namespace shell {

class MainFrame {
 public:
  // Creates the engine window as the main window with the inspector enabled. When the engine cannot
  // make a window the object exists without one and registers nothing.
  MainFrame(const EngineApi& api, EngineArchive* archive, ResourceTable resources, CommandSet commands);
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // Null before creation failed or after the engine reported the window destroyed.
  EngineWindow* window() const { return m_window; }

  static constexpr unsigned kCreationFlags = SW_MAIN | SW_ENABLE_DEBUG;
  static constexpr unsigned kAllGroups = 0xFFFF;

 private:
  static unsigned OnNotification(const Notification* notification, void* param);
  static int OnScriptCall(void* tag, EngineWindow* window, const char* name, unsigned argc, const Value* argv,
                          Value* result);

  const EngineApi& m_api;
  EngineArchive* m_archive;
  ResourceTable m_resources;
  NativeFunctionTable m_functions;
  EngineWindow* m_window = nullptr;
};

}  // namespace shell
