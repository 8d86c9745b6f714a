// The stop of the salvage on each thread.
#include "repair/salvage/salvage_stop.h"

namespace salvage {
namespace {
thread_local const std::atomic<bool>* g_stop = nullptr;
}  // namespace

StopScope::StopScope(const std::atomic<bool>* stop) : m_saved(g_stop) { g_stop = stop; }

StopScope::~StopScope() { g_stop = m_saved; }

void ThrowIfStopped() {
  if (g_stop && g_stop->load(std::memory_order_relaxed)) throw Stopped{};
}

}  // namespace salvage
