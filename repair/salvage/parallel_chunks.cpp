// The pieces are found by reading a little at each multiple of the piece size; the pool keeps
// its threads for the whole pass, so a pass costs one thread start per core, not one per piece.
#include "repair/salvage/parallel_chunks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "repair/salvage/salvage_stop.h"

namespace salvage {
namespace {

bool IsTagEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/'; }

// The most threads a pass takes: more than this only adds contention on a shared machine.
constexpr unsigned kMostThreads = 8;
// How far past a multiple of the piece size a unit's start tag is looked for in a file.
constexpr uint64_t kLookAhead = 64u << 10;

}  // namespace

size_t FirstTagStart(std::string_view text, std::string_view tag) {
  for (size_t found = text.find('<'); found != std::string_view::npos; found = text.find('<', found + 1)) {
    if (found + 1 + tag.size() >= text.size()) return std::string_view::npos;
    if (text.compare(found + 1, tag.size(), tag) == 0 && IsTagEnd(text[found + 1 + tag.size()])) return found;
  }
  return std::string_view::npos;
}

std::vector<uint64_t> PieceStarts(port::FileHandle file, uint64_t end, std::string_view tag, size_t piece) {
  std::vector<uint64_t> starts{0};
  std::string window;
  for (uint64_t at = piece; at < end; at += piece) {
    if (at < starts.back()) continue;
    const size_t want = static_cast<size_t>(std::min<uint64_t>({piece, end - at, kLookAhead}));
    window.resize(want);
    window.resize(port::ReadFileAt(file, at, window.data(), want));
    const size_t found = FirstTagStart(window, tag);
    if (found != std::string::npos) starts.push_back(at + found);
  }
  return starts;
}

std::vector<uint64_t> PieceStarts(std::string_view data, std::string_view tag, size_t piece) {
  std::vector<uint64_t> starts{0};
  for (size_t at = piece; at < data.size(); at += piece) {
    if (at < starts.back()) continue;
    const size_t found = FirstTagStart(data.substr(at, piece), tag);
    if (found != std::string_view::npos) starts.push_back(at + found);
  }
  return starts;
}

unsigned PassThreads(size_t pieces) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>({pieces, cores, kMostThreads})));
}

namespace detail {

void RunInOrder(size_t count, size_t ahead, const std::function<std::shared_ptr<void>(size_t)>& work,
                const std::function<bool(size_t, void*)>& take) {
  if (count == 0) return;
  ahead = std::max<size_t>(1, ahead);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<void>> results(count);
  std::vector<bool> done(count, false);
  size_t next = 0;   // the next piece to start
  size_t taken = 0;  // pieces taken so far
  bool stop = false;
  std::exception_ptr failure;

  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next >= count || next < taken + ahead; });
        if (stop || next >= count) return;
        i = next++;
      }
      std::shared_ptr<void> result;
      std::exception_ptr error;
      try {
        result = work(i);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (error && !failure) failure = error;
      if (error) stop = true;
      results[i] = std::move(result);
      done[i] = true;
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  const unsigned threads = PassThreads(count);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    std::shared_ptr<void> result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return done[i] || stop; });
      if (!done[i] || !results[i]) {
        stop = true;
        changed.notify_all();
        break;
      }
      result = std::move(results[i]);
      taken = i + 1;
      changed.notify_all();
    }
    bool more = false;
    try {
      ThrowIfStopped();
      more = take(i, result.get());
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
    }
    if (!more) {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      changed.notify_all();
      break;
    }
  }
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail
}  // namespace salvage
