// Writing extracted files behind the decoding: the extraction thread decodes into chunks and
// hands them over; a thread of their own writes them, takes their CRC-32 and shows them to the
// caller's watcher, so that decoding never waits for the disk or for a check of the content.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "port/file_io.h"
#include "ziplib/crate_watcher.h"
#include "ziplib/cratekit.h"

namespace cratekit {

// Bytes of one chunk handed over; memory for writing is a few chunks, whatever the entry size.
constexpr size_t kWriteChunk = 256u << 10;

class OutputFile;

// The writing thread, the watching thread and the chunk buffers of one extraction, used by its
// entries one after another: a chunk is written (with its CRC-32) on the one and shown to the
// watcher on the other at the same time, and its buffer is free again once both are done.
// Without the threads (they could not start) every chunk is written and shown on the spot.
class WriteBehind {
 public:
  WriteBehind();
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

 private:
  friend class OutputFile;
  struct Chunk {
    OutputFile* file;
    unsigned char* data;
    size_t length;
  };
  // What one of the two threads does with a chunk.
  enum class Task { Write, Watch };
  struct Lane {
    std::deque<Chunk> queue;
    bool busy = false;  // the thread holds a chunk it has taken off the queue
    std::thread thread;
  };
  // A free buffer of kWriteChunk bytes; waits while all are in use.
  unsigned char* Take();
  // Queues `length` bytes of a buffer from Take for `file`, after all chunks queued before.
  void Submit(OutputFile* file, unsigned char* data, size_t length);
  void Give(unsigned char* data);
  // Returns once every chunk queued so far is written and shown.
  void Drain();
  void Run(Task task);
  // One task of a chunk done: its buffer goes back when it was the last (under the lock).
  void Done(unsigned char* data);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<unsigned char[]>> m_buffers;
  std::vector<unsigned char*> m_free;
  std::vector<std::pair<unsigned char*, int>> m_tasksLeft;  // per buffer in use: tasks still to do
  Lane m_write;
  Lane m_watch;
  bool m_stop = false;
  bool m_threaded = false;
};

// One entry's file as it is written: counts what went out, stops only where the caller's
// control says so (run_control.h). Bytes
// handed over are written in order; everything that needs the file as it stands (its length,
// CRC-32, a hole, its time) first waits for the queued chunks.
class OutputFile {
 public:
  // `watcher` (may be null) is asked whether to watch the entry `name` (kept by the caller),
  // and then sees every byte written, in order.
  OutputFile(WriteBehind& writer, port::FileHandle file, const CrateWatcher* watcher, const char16_t* name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A buffer of kWriteChunk bytes to decode into (the same one until Commit).
  unsigned char* Space();
  // Hands over the first `length` bytes of the buffer from Space.
  void Commit(size_t length);
  // Hands over a copy of `data`.
  void Write(const unsigned char* data, size_t length);
  // Zero bytes up to `size`, as a hole: nothing is allocated on disk for them.
  void ExtendTo(uint64_t size);
  // Goes on writing at `position` (not before the current one); what is skipped reads as zero.
  void SkipTo(uint64_t position);
  // Drops what was written from `position` on (not after the current end).
  void TruncateTo(uint64_t position);
  uint64_t Written();
  bool Failed();
  // Without waiting: a failure of a chunk still queued is not known yet.
  bool FailedSoFar() const { return m_failed.load(std::memory_order_relaxed); }
  // The file's modification time (not an error when it cannot be set: the content is what counts).
  void SetModified(time_t when);
  // CRC-32 of the bytes written so far (zero padding is not data and is not counted).
  uint32_t Crc();
  // Empties the file to write it anew from its start, as if nothing had been handed over (the
  // watcher, too, starts again).
  void Rewind();
  // What the watcher made of the bytes written; CRATE_NOT_WATCHED when none watched them.
  // Ends the watch: later bytes are not shown.
  int32_t EndWatch();

 private:
  friend class WriteBehind;
  // On the writing thread (or on the spot): one chunk to the file and its CRC.
  void WriteChunk(const unsigned char* data, size_t length);
  // On the watching thread (or on the spot): one chunk to the watcher.
  void WatchChunk(const unsigned char* data, size_t length);
  bool Watched() const { return m_watch != nullptr; }
  void BeginWatch();
  // Whether `length` more bytes may be handed over: not after the caller asked to stop, nor
  // beyond the disk it allows (asked only for bytes past the furthest end so far). Fails the
  // file otherwise.
  bool MayGrow(size_t length);

  WriteBehind& m_writer;
  port::FileHandle m_file;
  const CrateWatcher* m_watcher;
  const char16_t* m_name;
  void* m_watch = nullptr;
  unsigned char* m_space = nullptr;
  uint32_t m_crc = 0;
  uint64_t m_written = 0;
  uint64_t m_handedOver = 0;  // where the next byte handed over goes
  uint64_t m_charged = 0;     // the furthest end the disk allowance was asked for
  std::atomic<bool> m_failed{false};
};

}  // namespace cratekit
