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
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, s);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Lives until the process ends; never joined.
  std::thread([handler = std::move(handler), signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      handler(signal);
    }
  }).detach();
}

}  // namespace port
