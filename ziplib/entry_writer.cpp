// The writing thread of an extraction and the entry files it writes.
#include "ziplib/entry_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace cratekit {
namespace {

// Chunks in flight: enough that decoding runs on while one is written and another checked.
constexpr size_t kBuffers = 4;

}  // namespace

WriteBehind::WriteBehind() {
  for (size_t i = 0; i < kBuffers; ++i) {
    // Not zero-filled: every byte handed over was decoded or copied into it first.
    m_buffers.emplace_back(new unsigned char[kWriteChunk]);
    m_free.push_back(m_buffers.back().get());
  }
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: Submit writes on the spot.
  }
}

WriteBehind::~WriteBehind() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

unsigned char* WriteBehind::Take() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_free.empty(); });
  unsigned char* data = m_free.back();
  m_free.pop_back();
  return data;
}

void WriteBehind::Give(unsigned char* data) {
  {
    std::lock_guard lock(m_mutex);
    m_free.push_back(data);
  }
  m_changed.notify_all();
}

void WriteBehind::Submit(OutputFile* file, unsigned char* data, size_t length) {
  if (!m_thread.joinable()) {
    file->WriteChunk(data, length);
    Give(data);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({file, data, length});
  }
  m_changed.notify_all();
}

void WriteBehind::Drain() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void WriteBehind::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty()) return;
    const Chunk chunk = m_queue.front();
    m_queue.pop_front();
    m_busy = true;
    lock.unlock();
    chunk.file->WriteChunk(chunk.data, chunk.length);
    lock.lock();
    m_busy = false;
    m_free.push_back(chunk.data);
    m_changed.notify_all();
  }
}

OutputFile::OutputFile(WriteBehind& writer, port::FileHandle file, const CrateWatcher* watcher, const char16_t* name)
    : m_writer(writer), m_file(file), m_watcher(watcher), m_name(name) {
  BeginWatch();
}

void OutputFile::BeginWatch() {
  m_watch = m_watcher && m_watcher->begin ? m_watcher->begin(m_watcher->context, m_name) : nullptr;
}

OutputFile::~OutputFile() {
  m_writer.Drain();
  if (m_space) m_writer.Give(m_space);
  EndWatch();
  port::CloseFile(m_file);
}

unsigned char* OutputFile::Space() {
  if (!m_space) m_space = m_writer.Take();
  return m_space;
}

void OutputFile::Commit(size_t length) {
  unsigned char* data = m_space;
  m_space = nullptr;
  if (!data) return;
  if (length == 0 || FailedSoFar()) {
    m_writer.Give(data);
    return;
  }
  m_writer.Submit(this, data, length);
}

void OutputFile::Write(const unsigned char* data, size_t length) {
  while (length > 0 && !FailedSoFar()) {
    const size_t piece = std::min(length, kWriteChunk);
    std::memcpy(Space(), data, piece);
    Commit(piece);
    data += piece;
    length -= piece;
  }
}

void OutputFile::WriteChunk(const unsigned char* data, size_t length) {
  if (m_failed.load(std::memory_order_relaxed)) return;
  const size_t done = port::WriteToFile(m_file, data, length);
  m_crc = libdeflate_crc32(m_crc, data, done);
  m_written += done;
  if (m_watch && m_watcher->feed && done > 0) m_watcher->feed(m_watch, data, done);
  if (done < length) m_failed.store(true, std::memory_order_relaxed);
}

void OutputFile::ExtendTo(uint64_t size) {
  m_writer.Drain();
  if (!FailedSoFar() && size > m_written && !port::SetFileSize(m_file, size)) m_failed = true;
}

void OutputFile::SkipTo(uint64_t position) {
  m_writer.Drain();
  if (FailedSoFar() || position <= m_written) return;
  if (!port::SetFileSize(m_file, position) || !port::SeekFile(m_file, position)) m_failed = true;
  else m_written = position;
}

uint64_t OutputFile::Written() {
  m_writer.Drain();
  return m_written;
}

bool OutputFile::Failed() {
  m_writer.Drain();
  return FailedSoFar();
}

void OutputFile::SetModified(time_t when) {
  m_writer.Drain();
  port::SetModifiedTime(m_file, static_cast<int64_t>(when));
}

uint32_t OutputFile::Crc() {
  m_writer.Drain();
  return m_crc;
}

void OutputFile::Rewind() {
  m_writer.Drain();
  if (m_watch && m_watcher->end) m_watcher->end(m_watch);
  if (!port::SetFileSize(m_file, 0) || !port::SeekFile(m_file, 0)) {
    m_failed = true;
  } else {
    m_failed = false;
  }
  m_written = 0;
  m_crc = 0;
  BeginWatch();
}

int32_t OutputFile::EndWatch() {
  m_writer.Drain();
  if (!m_watch) return CRATE_NOT_WATCHED;
  const int32_t verdict = m_watcher->end ? m_watcher->end(m_watch) : CRATE_NOT_WATCHED;
  m_watcher = nullptr;
  m_watch = nullptr;
  return verdict < 0 ? CRATE_NOT_WATCHED : verdict;
}

}  // namespace cratekit
