// The caller's stop, seen by a salvage between its parts and between the pieces of one part.
#pragma once

#include <atomic>

namespace salvage {

// Thrown where a stop was seen: the salvage ends without writing anything more.
struct Stopped {};

// Makes `stop` (may be null) the one of the salvage on this thread for the scope's life.
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>* stop);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* m_saved;
};

// Throws Stopped once the stop of the salvage on this thread is set.
void ThrowIfStopped();

}  // namespace salvage
