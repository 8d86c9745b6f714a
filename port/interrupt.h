// What the program does when the user interrupts it or the session ends.
#pragma once

#include <functional>

namespace port {

// From now on every interrupt (Linux: SIGINT, SIGTERM, SIGHUP and a SIGXFSZ sent from outside;
// Windows: Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown) runs `handler` on a thread
// of its own, with the signal's number (Windows: SIGINT, SIGBREAK or SIGTERM), and the process
// goes on: the handler decides how the run ends.
// Linux: a signal the process was started with ignored stays ignored (nohup, a background job of
// a script: taking it would end a run its caller meant to be deaf to it). A file-size limit stays
// a write error: the kernel aims its SIGXFSZ at the writing thread, where it stays blocked, and
// the write fails with EFBIG. Call this before any other thread starts, so every thread leaves
// the signals to it.
// Windows: after the console closing, a logoff or a shutdown the system ends the process a few
// seconds after the handler returns, so for those the handler's thread then waits for the
// process to end by itself.
void OnInterrupt(std::function<void(int signal)> handler);

}  // namespace port
