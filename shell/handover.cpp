// Both ends of the hand-over of a file between two starts of the program.
#include "handover.h"

#include "app_services.h"
#include "port/handover.h"

namespace shell {
namespace {

struct Listening {
  const EngineApi* api;
  int listener;
};

void TakeWaitingFile(void* param) {
  const auto* listening = static_cast<const Listening*>(param);
  port::AcceptHandOver(listening->listener, [listening](const std::string& path) {
    if (listening->api->OfferFile) listening->api->OfferFile(path.c_str());
  });
}

}  // namespace

bool HandFileToRunningInstance(const std::string& file) {
  return !file.empty() && port::SendHandOver(kInstanceMutexName, file, kHandOverWaitMs);
}

CommandSet ServingHandOver(const EngineApi& api, CommandSet commands) {
  auto probe = std::move(commands.sciterCallC);
  commands.sciterCallC = [&api, probe = std::move(probe), started = false]() mutable {
    int other = probe ? probe() : 0;
    if (other == 0 && !started) {
      started = true;
      int listener = port::ListenForHandOver(kInstanceMutexName);
      // The listener lives as long as the process, like the lock it stands beside.
      if (listener >= 0 && api.WatchReadable) api.WatchReadable(listener, TakeWaitingFile, new Listening{&api, listener});
    }
    return other;
  };
  return commands;
}

}  // namespace shell
