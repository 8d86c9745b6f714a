// What the program does when the user interrupts it or the session ends.
#pragma once

#include <functional>

namespace port {

// From now on an interrupt (Linux: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break, the
// console closing, logoff, shutdown) runs `handler` on a thread of its own, with the signal's
// number (Windows: SIGINT, SIGBREAK or SIGTERM). The handler is expected to end the process.
// Linux: call this before any other thread starts, so every thread leaves the signals to it.
void OnInterrupt(std::function<void(int signal)> handler);

}  // namespace port
