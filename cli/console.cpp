// Standard-stream handling of the command line.
#include "console.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "port/interrupt.h"
#include "port/standard_streams.h"

namespace cli {

StdoutToStderr::StdoutToStderr() {
  std::cout.flush();
  std::fflush(stdout);
  m_saved = port::SendStandardOutputToError();
}

StdoutToStderr::~StdoutToStderr() {
  std::cout.flush();
  std::fflush(stdout);
  port::RestoreStandardOutput(m_saved);
}

ProgressLine::ProgressLine(bool enabled) : m_enabled(enabled) {
  if (m_enabled) m_thread = std::thread([this] { Loop(); });
}

ProgressLine::~ProgressLine() {
  if (!m_enabled) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
  Draw("");
}

void ProgressLine::Show(const std::string& text) {
  if (!m_enabled) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
    m_since = std::chrono::steady_clock::now();
  }
  m_wake.notify_all();
}

void ProgressLine::Loop() {
  static const char kSpinner[] = "|/-\\";
  std::unique_lock<std::mutex> lock(m_mutex);
  for (unsigned tick = 0; !m_stop; ++tick) {
    std::string line;
    if (!m_text.empty()) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_since).count();
      line = std::string(1, kSpinner[tick % 4]) + " " + m_text + " " + std::to_string(seconds) + "s";
    }
    lock.unlock();
    Draw(line);
    lock.lock();
    m_wake.wait_for(lock, std::chrono::milliseconds(200));
  }
}

// Writes straight to the descriptor: standard output may be redirected to it meanwhile, and
// the C streams are not ours to share with the repair thread.
void ProgressLine::Draw(const std::string& line) {
  if (line.empty() && m_drawnWidth == 0) return;
  std::string out = "\r" + line;
  if (line.size() < m_drawnWidth) out += std::string(m_drawnWidth - line.size(), ' ') + "\r" + line;
  m_drawnWidth = line.size();
  port::WriteStandardError(out);
}

StopSignals::StopSignals() {
  // Later signals change nothing: the run is already stopping, and ending it before its cleanup
  // would leave copies of documents behind.
  port::OnInterrupt([this](int signal) {
    int none = 0;
    m_signal.compare_exchange_strong(none, signal);
    m_stop.store(true);
  });
}

}  // namespace cli
