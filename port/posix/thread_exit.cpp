// glibc destroys thread_local objects before it frees their storage.
#include "port/thread_exit.h"

namespace port {

void OrderThreadExit() {}

}  // namespace port
