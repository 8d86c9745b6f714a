// The display-less engine table behind headless.h.
#include "headless.h"

#include <memory>
#include <vector>

#include "engine_table.h"

// Provides an engine table that needs no display: its window entries record what the host sets or
// hands over, and the functions at the end play the engine's part by calling back into the host.
// Windows, records and offered files sit in globals shared by all users of the table. A window
// comes from CreateWindow first; RequestLoad and CallScript reach the host only after SetCallback
// and AttachEventHandler have stored their functions.
struct EngineWindow : engine::WindowHost {
  unsigned subscription = 0;
  bool shown = false;
  std::u16string loaded;
};

namespace engine::headless {
namespace {

// Each record copies the address but only borrows the window and data pointers, so the bytes must
// still be alive when a test reads them.
std::vector<DataHandedOver> g_records;
// Held by pointer so that a window's address stays valid while the vector grows. Nothing is
// erased, so the getters still work after DestroyWindow.
std::vector<std::unique_ptr<EngineWindow>> g_windows;
bool g_failWindows = false;
std::vector<std::string> g_offeredFiles;

int SetOption(EngineWindow*, unsigned option, uintptr_t) {
  // Known options are accepted without being stored; others answer 0.
  return option == SET_SCRIPT_RUNTIME_FEATURES || option == SET_AUTOMATION || option == SET_START_FILE;
}

EngineWindow* CreateWindow(unsigned flags, const Rect*, void*, void*, EngineWindow*) {
  if (g_failWindows) return nullptr;
  g_windows.push_back(std::make_unique<EngineWindow>());
  g_windows.back()->flags = flags;
  return g_windows.back().get();
}

void SetCallback(EngineWindow* window, HostCallback callback, void* param) {
  window->callback = callback;
  window->callbackParam = param;
}

int AttachEventHandler(EngineWindow* window, ScriptCallHandler handler, void* tag, unsigned subscription) {
  window->handler = handler;
  window->handlerTag = tag;
  window->subscription = subscription;
  return 1;
}

int LoadFile(EngineWindow* window, const char16_t* uri) {
  window->loaded = uri;
  return 1;
}

int DataReady(EngineWindow* window, const char16_t* uri, const uint8_t* data, size_t length) {
  g_records.push_back({window, uri, data, length});
  return 1;
}

int ShowWindow(EngineWindow* window) {
  window->shown = true;
  return 1;
}

// Returns at once, since events come from RequestLoad, CallScript and DestroyWindow instead of a
// loop.
int RunMainLoop() { return 0; }

// Reports success but drops the function, which is therefore never called.
int WatchReadable(int, void (*)(void*), void*) { return 1; }

int OfferFile(const char* path) {
  if (!path) return 0;
  g_offeredFiles.push_back(path);
  return 1;
}

EngineApi MakeApi() {
  return MakeEngineTable({SetOption, CreateWindow, SetCallback, AttachEventHandler, LoadFile, DataReady, ShowWindow, RunMainLoop,
                           WatchReadable, OfferFile});
}

}  // namespace

const EngineApi* Api() {
  // Built on the first call and kept, so every caller gets the same pointer.
  static const EngineApi api = MakeApi();
  return &api;
}

const std::vector<DataHandedOver>& Records() { return g_records; }
void ResetRecords() { g_records.clear(); }

unsigned RequestLoad(EngineWindow* window, const std::u16string& uri) {
  if (!window->callback) return LOAD_OK;
  // The notification is on the stack and borrows the address text, so the callback may use both
  // only until it returns.
  LoadDataNotification notification{SC_LOAD_DATA, window, uri.c_str()};
  return window->callback(reinterpret_cast<const Notification*>(&notification), window->callbackParam);
}

int CallScript(EngineWindow* window, const char* name, unsigned argc, const Value* argv, Value* result) {
  if (!window->handler) return -1;
  return window->handler(window->handlerTag, window, name, argc, argv, result);
}

void DestroyWindow(EngineWindow* window) {
  if (window->callback) {
    Notification notification{SC_ENGINE_DESTROYED, window};
    window->callback(&notification, window->callbackParam);
  }
  // Cleared only after the notice, which needs the callback. From here RequestLoad answers
  // LOAD_OK, CallScript answers -1, and a second DestroyWindow sends no notice.
  window->callback = nullptr;
  window->handler = nullptr;
}

void FailWindowCreation(bool fail) { g_failWindows = fail; }

unsigned CreatedFlags(EngineWindow* window) { return window->flags; }
unsigned Subscription(EngineWindow* window) { return window->subscription; }
bool Shown(EngineWindow* window) { return window->shown; }
const std::u16string& LoadedUri(EngineWindow* window) { return window->loaded; }

}  // namespace engine::headless
