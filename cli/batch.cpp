// Ordered parallel work for batch repair.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "port/memory.h"

namespace cli {
namespace {

constexpr unsigned long long kBytesPerJob = 64ull << 20;

}  // namespace

unsigned DefaultJobs() {
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  if (const unsigned long long available = port::AvailableMemory(); available > 0)
    jobs = static_cast<unsigned>(std::min<unsigned long long>(jobs, std::max<unsigned long long>(1, available / kBytesPerJob)));
  return jobs;
}

void RunIndexed(size_t count, unsigned jobs, const std::function<void(size_t)>& work, const std::function<bool()>& stop) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (!stop || !stop()) && (i = next.fetch_add(1)) < count;) work(i);
  };
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(std::max(1u, jobs), count));
  if (threads <= 1) {
    worker();
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked for: the ones that started (or this one) do the rest.
    if (pool.empty()) worker();
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace cli
