// The entries every engine shares.
#include "engine_table.h"

#include "value.h"

namespace engine {
namespace {

// Builds the function table a host calls the engine through, and keeps the options set for it. The
// archive entries wrap an Archive in a heap-allocated EngineArchive that the caller owns from
// OpenArchive until it passes it to CloseArchive. Opening and lookup turn exceptions into null or
// 0, so none of theirs crosses the table. MakeEngineTable joins these entries with an engine's
// window entries and the value operations.
EngineArchive* OpenArchive(const uint8_t* block, size_t length) {
  try {
    auto archive = Archive::Open(block, length);
    return archive ? new EngineArchive{std::move(archive)} : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int CloseArchive(EngineArchive* archive) {
  // Deleting null does nothing, so a null archive simply answers 0.
  delete archive;
  return archive != nullptr;
}

int GetArchiveItem(EngineArchive* archive, const char16_t* name, const uint8_t** data, size_t* length) {
  try {
    return archive && name && archive->archive->Find(name, data, length);
  } catch (...) {
    return 0;
  }
}

}  // namespace

EngineApi MakeEngineTable(const WindowEntries& entries) {
  // The braces zero the whole table, so an entry that nobody assigns is null rather than garbage.
  EngineApi api{};
  api.version = ENGINE_API_VERSION;
  api.OpenArchive = OpenArchive;
  api.CloseArchive = CloseArchive;
  api.GetArchiveItem = GetArchiveItem;
  api.SetOption = entries.setOption;
  api.CreateWindow = entries.createWindow;
  api.SetCallback = entries.setCallback;
  api.WindowAttachEventHandler = entries.attachEventHandler;
  api.LoadFile = entries.loadFile;
  api.DataReady = entries.dataReady;
  api.ShowWindow = entries.showWindow;
  api.RunMainLoop = entries.runMainLoop;
  api.WatchReadable = entries.watchReadable;
  api.OfferFile = entries.offerFile;
  FillValueOperations(&api);
  return api;
}

int SetEngineOption(EngineOptions& options, bool started, unsigned option, uintptr_t value) {
  switch (option) {
    case SET_SCRIPT_RUNTIME_FEATURES: return 1;
    case SET_AUTOMATION:
      if (started) return 0;  // only before the first window
      options.automation = value != 0;
      // The raw number is kept beside the flag: 5000 gives automation true and automationValue
      // 5000, while 0 switches automation off.
      options.automationValue = value;
      return 1;
    case SET_START_FILE:
      // The number carries a char pointer; the text is copied into the string, so the caller's
      // buffer need not outlive this call.
      options.startFile = value ? reinterpret_cast<const char*>(value) : "";
      return 1;
    default: return 0;
  }
}

}  // namespace engine
