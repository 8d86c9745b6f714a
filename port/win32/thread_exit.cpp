// The C++ runtime's list of thread-exit destructors gets its thread key before the emulated
// thread-local storage does: registering a destructor that does nothing makes that key.
#include "port/thread_exit.h"

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso);
extern "C" void* __dso_handle;

namespace port {
namespace {

int g_anchor;
void Nothing(void*) {}

}  // namespace

// A function-local static rather than std::call_once, which itself keeps thread-local state.
void OrderThreadExit() {
  [[maybe_unused]] static const bool registered = __cxa_thread_atexit(Nothing, &g_anchor, &__dso_handle) == 0;
}

}  // namespace port
