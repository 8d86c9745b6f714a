// The caller's control of the calls on its thread.
#include "limits/run_control.h"

namespace limits {
namespace {
// Both variables are per thread, so a new thread starts with no control; the pointer is borrowed
// and must stay valid while set.
thread_local const CrateRunControl* g_control = nullptr;
thread_local bool g_stopSeen = false;
}  // namespace

const CrateRunControl* ThisThreadsControl() { return g_control; }

void SetThisThreadsControl(const CrateRunControl* control) {
  g_control = control;
  g_stopSeen = false;
}

bool StopRequested() {
  if (!g_stopSeen && g_control && g_control->stop_requested) g_stopSeen = g_control->stop_requested(g_control->context) != 0;
  return g_stopSeen;
}

bool TakeDisk(uint64_t bytes) {
  // Zero bytes are granted without asking the callback.
  if (!g_control || !g_control->take_disk || bytes == 0) return true;
  return g_control->take_disk(g_control->context, bytes) != 0;
}

// The members save the outer state before the body overwrites it, so scopes can nest.
ControlScope::ControlScope(const CrateRunControl* control) : m_saved(g_control), m_savedStop(g_stopSeen) {
  SetThisThreadsControl(control);
}

ControlScope::~ControlScope() {
  // Restored directly, because SetThisThreadsControl would clear the flag and forget a stop the
  // outer control had already reported.
  g_control = m_saved;
  g_stopSeen = m_savedStop;
}

}  // namespace limits
