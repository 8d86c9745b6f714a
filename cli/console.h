// Standard streams of the command line: a guard that keeps stray output of the repair engine off
// standard output, and a progress display on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

// While alive, file descriptor 1 points at standard error, so whatever the engine prints from
// deep inside (the catalogue's miss texts) cannot mix into a report on standard output.
class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int m_saved = -1;
};

// One status line on standard error, redrawn a few times a second from a thread of its own
// while a long step blocks the caller. Draws nothing unless enabled.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows `text` with a running clock from now on; an empty text clears the line.
  void Show(const std::string& text);

 private:
  void Loop();
  void Draw(const std::string& line);

  bool m_enabled;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_text;
  std::chrono::steady_clock::time_point m_since;
  bool m_stop = false;
  size_t m_drawnWidth = 0;
  std::thread m_thread;
};

// Ctrl-C, a hang-up, a termination request or a SIGXFSZ sent from outside (Windows: Ctrl+C,
// Ctrl+Break, the console closing, logoff, shutdown) stop the run instead of killing it, so that it
// can clean up after itself: port::OnInterrupt takes them on a thread of its own, which only
// records the first one and sets the stop flag. The work looks at the flag between its steps and
// ends; the caller then removes what the run left and exits with 128 + the signal's number, unless
// the work was complete anyway. A file-size limit stays a write error, and a signal that the run
// was started with ignored (nohup) stays ignored (see port/interrupt.h).
// Construct before any other thread starts; never destroy (its thread outlives main).
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  const std::atomic<bool>& Flag() const { return m_stop; }
  // The first signal taken, 0 before any.
  int Signal() const { return m_signal.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_signal{0};
};

// Inputs at least this large get a progress line when standard error is a terminal.
constexpr uint64_t kProgressThreshold = 8ull << 20;

}  // namespace cli
