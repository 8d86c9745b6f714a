// Interrupts as blocked signals taken by sigwait(3) on a thread of their own, so the handler
// may do anything a thread may (a signal handler could not remove files safely).
#include "port/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace port {

void OnInterrupt(std::function<void(int signal)> handler) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Lives until the process ends; never joined.
  std::thread([handler = std::move(handler), signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    handler(signal);
  }).detach();
}

}  // namespace port
