// An engine without a display: real values and archives, windows that only record what the host does.
// Tests drive a host through it the way the web engine would (a load request, a script call).
#pragma once

#include <string>
#include <vector>

#include "engine_api.h"

namespace engine::headless {

const EngineApi* Api();

struct DataHandedOver {
  EngineWindow* window;
  std::u16string uri;
  const uint8_t* data;
  size_t length;
};

// What DataReady received since the last ResetRecords().
const std::vector<DataHandedOver>& Records();
void ResetRecords();

// Asks the window's host for an address, as the web engine does for every document it needs.
unsigned RequestLoad(EngineWindow* window, const std::u16string& uri);

// Calls the window's event handler as a script's view.name(...) would; -1 when no handler is attached.
int CallScript(EngineWindow* window, const char* name, unsigned argc, const Value* argv, Value* result);

// Ends the window as the engine would, with its destroyed notice.
void DestroyWindow(EngineWindow* window);

// From now on CreateWindow fails (no display), until called with false.
void FailWindowCreation(bool fail);

unsigned CreatedFlags(EngineWindow* window);
unsigned Subscription(EngineWindow* window);
bool Shown(EngineWindow* window);
const std::u16string& LoadedUri(EngineWindow* window);

}  // namespace engine::headless
