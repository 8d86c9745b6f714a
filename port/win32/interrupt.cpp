// Interrupts as console control events; the system calls the routine on a thread of its own.
#include "port/interrupt.h"

#include <csignal>

#include "port/win32/windows_api.h"

namespace port {
namespace {

std::function<void(int)>* g_handler = nullptr;  // set once, kept until the process ends

BOOL WINAPI OnControl(DWORD event) {
  int signal = SIGTERM;
  if (event == CTRL_C_EVENT) signal = SIGINT;
  if (event == CTRL_BREAK_EVENT) signal = SIGBREAK;
  if (g_handler != nullptr) (*g_handler)(signal);
  // Returning from these ends the process at once: waiting here gives the run its few seconds
  // to stop and clean up, and its own exit ends this thread.
  if (signal == SIGTERM) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void OnInterrupt(std::function<void(int signal)> handler) {
  g_handler = new std::function<void(int)>(std::move(handler));
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace port
