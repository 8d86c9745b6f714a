// The writing thread of an extraction and the entry files it writes.
#include "ziplib/entry_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "deflate/crc32.h"
#include "limits/run_control.h"

namespace cratekit {
namespace {

// Chunks in flight: enough that decoding runs on while one is written and another watched.
constexpr size_t kBuffers = 6;

}  // namespace

WriteBehind::WriteBehind() {
  for (size_t i = 0; i < kBuffers; ++i) {
    // Not zero-filled: every byte handed over was decoded or copied into it first.
    m_buffers.emplace_back(new unsigned char[kWriteChunk]);
    m_free.push_back(m_buffers.back().get());
  }
  // Each buffer in use has one item here, so the list never outgrows this.
  m_tasksLeft.reserve(kBuffers);
  try {
    m_write.thread = std::thread([this] { Run(Task::Write); });
    m_watch.thread = std::thread([this] { Run(Task::Watch); });
    m_threaded = true;
  } catch (const std::system_error&) {
    // Without both threads everything happens on the spot.
    if (m_write.thread.joinable()) {
      {
        // Only the writing thread can be running here. Its queue is empty, so m_stop makes Run
        // return; m_threaded stays false, and Submit then does the work itself.
        std::lock_guard lock(m_mutex);
        m_stop = true;
      }
      m_changed.notify_all();
      m_write.thread.join();
      m_stop = false;
    }
  }
}

WriteBehind::~WriteBehind() {
  if (!m_threaded) return;
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_write.thread.join();
  m_watch.thread.join();
}

// This wait is what bounds memory: six buffers of 256 KiB, after which decoding pauses until Done
// or Give returns one.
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
  const bool watched = file->Watched();
  if (!m_threaded) {
    file->WriteChunk(data, length);
    if (watched) file->WatchChunk(data, length);
    Give(data);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // Counted under the same lock that queues the chunk, so Done finds the buffer's item whichever
    // thread finishes first.
    m_tasksLeft.emplace_back(data, watched ? 2 : 1);
    m_write.queue.push_back({file, data, length});
    if (watched) m_watch.queue.push_back({file, data, length});
  }
  m_changed.notify_all();
}

// The busy flags matter because Run takes a chunk off its queue before working on it: an empty
// queue alone could mean the last chunk is still being written. Taking the mutex also makes the
// threads' results, such as m_written and m_crc, visible to the caller.
void WriteBehind::Drain() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_write.queue.empty() && !m_write.busy && m_watch.queue.empty() && !m_watch.busy; });
}

void WriteBehind::Done(unsigned char* data) {
  for (auto it = m_tasksLeft.begin(); it != m_tasksLeft.end(); ++it) {
    if (it->first != data) continue;
    if (--it->second == 0) {
      m_free.push_back(data);
      m_tasksLeft.erase(it);
    }
    return;
  }
}

void WriteBehind::Run(Task task) {
  Lane& lane = task == Task::Write ? m_write : m_watch;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_stop || !lane.queue.empty(); });
    // Reached with an empty queue only when stopping, so chunks queued before m_stop was set are
    // still processed.
    if (lane.queue.empty()) return;
    const Chunk chunk = lane.queue.front();
    lane.queue.pop_front();
    lane.busy = true;
    // The work runs without the lock, so the other lane, Take and Submit can go on meanwhile.
    lock.unlock();
    if (task == Task::Write) chunk.file->WriteChunk(chunk.data, chunk.length);
    else chunk.file->WatchChunk(chunk.data, chunk.length);
    lock.lock();
    lane.busy = false;
    Done(chunk.data);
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

// Queued chunks point at this object, so they must be finished before anything is torn down. An
// uncommitted buffer goes back to the writer, which serves later entries too, and EndWatch lets
// the watcher release its state.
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

// The buffer leaves m_space in every case, either queued or given straight back when there is
// nothing to write or the file has failed. m_handedOver advances here, m_written only once the
// bytes are on file.
void OutputFile::Commit(size_t length) {
  unsigned char* data = m_space;
  m_space = nullptr;
  if (!data) return;
  if (length == 0 || FailedSoFar() || !MayGrow(length)) {
    m_writer.Give(data);
    return;
  }
  m_handedOver += length;
  m_writer.Submit(this, data, length);
}

// Copies into chunk buffers, so the caller may reuse `data` on return. 600 KiB goes out as 256,
// 256 and 88.
void OutputFile::Write(const unsigned char* data, size_t length) {
  while (length > 0 && !FailedSoFar()) {
    const size_t piece = std::min(length, kWriteChunk);
    std::memcpy(Space(), data, piece);
    Commit(piece);
    data += piece;
    length -= piece;
  }
}

// After 300 KiB were charged and Rewind reset m_handedOver, a first chunk of 256 KiB asks for
// nothing; a second one ends at 512 KiB and asks for 212.
bool OutputFile::MayGrow(size_t length) {
  const uint64_t end = m_handedOver + length;
  if (limits::StopRequested() || (end > m_charged && !limits::TakeDisk(end - m_charged))) {
    m_failed = true;
    return false;
  }
  m_charged = std::max(m_charged, end);
  return true;
}

void OutputFile::WriteChunk(const unsigned char* data, size_t length) {
  if (m_failed.load(std::memory_order_relaxed)) return;
  // After a short write the CRC and the count cover just the bytes that went out, and later chunks
  // are dropped.
  const size_t done = port::WriteToFile(m_file, data, length);
  m_crc = flate::Crc32(m_crc, data, done);
  m_written += done;
  if (done < length) m_failed.store(true, std::memory_order_relaxed);
}

void OutputFile::WatchChunk(const unsigned char* data, size_t length) {
  if (m_watch && m_watcher->feed) m_watcher->feed(m_watch, data, length);
}

void OutputFile::ExtendTo(uint64_t size) {
  m_writer.Drain();
  // Padding, too, is writing: a stopped entry stays cut where it stopped, and counts as not written.
  if (limits::StopRequested()) m_failed = true;
  // Only the file's length changes: m_written and the CRC still describe the data alone.
  if (!FailedSoFar() && size > m_written && !port::SetFileSize(m_file, size)) m_failed = true;
}

// Unlike ExtendTo, this moves the write position, so Written counts the hole while the CRC leaves
// it out.
void OutputFile::SkipTo(uint64_t position) {
  m_writer.Drain();
  if (FailedSoFar() || position <= m_written) return;
  if (!port::SetFileSize(m_file, position) || !port::SeekFile(m_file, position)) m_failed = true;
  else m_written = m_handedOver = position;
}

// m_charged keeps its value, so writing again up to the old end asks for no more disk.
void OutputFile::TruncateTo(uint64_t position) {
  m_writer.Drain();
  if (FailedSoFar() || position >= m_written) return;
  if (!port::SetFileSize(m_file, position) || !port::SeekFile(m_file, position)) m_failed = true;
  else m_written = m_handedOver = position;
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
  // The verdict on the discarded bytes is dropped, but end must still be called because it
  // releases the state; BeginWatch below gets a new one.
  if (m_watch && m_watcher->end) m_watcher->end(m_watch);
  if (limits::StopRequested() || !port::SetFileSize(m_file, 0) || !port::SeekFile(m_file, 0)) {
    m_failed = true;
  } else {
    // An earlier failure is forgotten once the file is empty again, so the entry gets a full
    // second attempt.
    m_failed = false;
  }
  m_written = m_handedOver = 0;
  m_crc = 0;
  BeginWatch();
}

int32_t OutputFile::EndWatch() {
  m_writer.Drain();
  if (!m_watch) return CRATE_NOT_WATCHED;
  const int32_t verdict = m_watcher->end ? m_watcher->end(m_watch) : CRATE_NOT_WATCHED;
  // Clearing both pointers keeps the destructor's own EndWatch from ending the same state twice,
  // and keeps a later Rewind from starting a new watch.
  m_watcher = nullptr;
  m_watch = nullptr;
  return verdict < 0 ? CRATE_NOT_WATCHED : verdict;
}

}  // namespace cratekit
