// What every engine's table holds alike: the version, the archive of documents, the value
// operations and the options the program sets before the first window. Each engine adds its
// window entries to the table MakeEngineTable starts it with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive.h"
#include "engine_api.h"

struct EngineArchive {
  std::unique_ptr<engine::Archive> archive;
};

namespace engine {

// What the program registered on a window, kept alike by every engine's EngineWindow.
struct WindowHost {
  unsigned flags = 0;  // the SW_ flags it was created with
  HostCallback callback = nullptr;
  void* callbackParam = nullptr;
  ScriptCallHandler handler = nullptr;
  void* handlerTag = nullptr;
};

// The entries an engine supplies for its windows, in the table's order.
struct WindowEntries {
  decltype(EngineApi::SetOption) setOption;
  decltype(EngineApi::CreateWindow) createWindow;
  decltype(EngineApi::SetCallback) setCallback;
  decltype(EngineApi::WindowAttachEventHandler) attachEventHandler;
  decltype(EngineApi::LoadFile) loadFile;
  decltype(EngineApi::DataReady) dataReady;
  decltype(EngineApi::ShowWindow) showWindow;
  decltype(EngineApi::RunMainLoop) runMainLoop;
  decltype(EngineApi::WatchReadable) watchReadable;
  decltype(EngineApi::OfferFile) offerFile;
};

// The table: the version, the archive entries and the value operations every engine shares, and
// the engine's own window entries.
EngineApi MakeEngineTable(const WindowEntries& entries);

// The options SetOption takes before the first window.
struct EngineOptions {
  bool automation = false;
  uintptr_t automationValue = 0;  // what SET_AUTOMATION was given (an engine may read a port in it)
  // The file the program was started with, for the main document to take up; empty when none.
  std::string startFile;
};

// SetOption's answer for `option`, kept in `options`; automation only while `started` is false.
int SetEngineOption(EngineOptions& options, bool started, unsigned option, uintptr_t value);

}  // namespace engine
