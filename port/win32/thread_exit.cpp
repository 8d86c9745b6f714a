// The C++ runtime's list of thread-exit destructors gets its thread key before the emulated
// thread-local storage does: registering a destructor that does nothing makes that key.
#include "port/thread_exit.h"

// 32-bit Windows calls destructors as members (thiscall), as the C++ runtime declares them.
#if defined(__i386__)
#define SHEETMEND_DESTRUCTOR_CALL __attribute__((thiscall))
#else
#define SHEETMEND_DESTRUCTOR_CALL
#endif

extern "C" int __cxa_thread_atexit(void(SHEETMEND_DESTRUCTOR_CALL* destructor)(void*), void* object, void* dso);
extern "C" void* __dso_handle;

namespace port {
namespace {

int g_anchor;
void SHEETMEND_DESTRUCTOR_CALL Nothing(void*) {}

}  // namespace

// A function-local static rather than std::call_once, which itself keeps thread-local state.
void OrderThreadExit() {
  [[maybe_unused]] static const bool registered = __cxa_thread_atexit(Nothing, &g_anchor, &__dso_handle) == 0;
}

}  // namespace port
