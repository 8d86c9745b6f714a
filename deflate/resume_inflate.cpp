// Raw deflate decoding that resumes after damage (the method is described in the header).
#include "deflate/resume_inflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>

#include "deflate/prefix_code.h"
#include "limits/run_control.h"
#include "limits/saturating.h"

namespace flate {
namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kInputChunk = 1u << 18;
// Decoding pauses this often (in output bytes) to note where it is, release output and check limits.
constexpr size_t kPauseEvery = 1024;
// The output buffer is compacted once this much lies before what must be kept.
constexpr size_t kCompactFrom = 1u << 18;
constexpr size_t kOutputCapacity = kCompactFrom + kWindow + kMaxPendingOutput + 2 * kPauseEvery + 1024;
// A run of this many equal 0x00 or 0xff bytes is taken for a wiped stretch (a sector read as
// zeros, say): Huffman-coded data practically never holds one.
constexpr size_t kFillRun = 8;
// Symbols a final fixed block found by the search must decode before the data's end.
constexpr uint64_t kMinFinalFixedSymbols = 256;
// Steps (symbols) the decodings of one candidate window may take to meet.
constexpr uint64_t kMaxMergeSteps = kResumeWindowBits * 256;

// ---- compressed input ----

// A resident chunk of the compressed data. Readers at nearby positions share it; one far away
// reloads it. Bytes past the end read as zero (readers check their position against Bits()).
class InputBuffer {
 public:
  InputBuffer(const CompressedReader& read, uint64_t size)
      : m_read(read), m_size(size), m_data(static_cast<size_t>(std::min<uint64_t>(kInputChunk, size))) {}

  uint64_t Bits() const { return limits::SaturatingMul(m_size, 8); }
  uint64_t Size() const { return m_size; }

  // The 8 bytes at offset when resident, else null.
  const unsigned char* Word(uint64_t offset) const {
    return offset >= m_start && offset - m_start + 8 <= m_length ? m_data.data() + (offset - m_start) : nullptr;
  }
  unsigned char Byte(uint64_t offset) {
    if (offset >= m_size) return 0;
    if (offset < m_start || offset - m_start >= m_length) Load(offset);
    return offset >= m_start && offset - m_start < m_length ? m_data[offset - m_start] : 0;
  }
  // Copies up to length bytes at offset; fewer at the end of the data.
  size_t Copy(uint64_t offset, unsigned char* destination, size_t length) {
    size_t done = 0;
    while (done < length && offset + done < m_size) {
      const uint64_t at = offset + done;
      if (at < m_start || at - m_start >= m_length) Load(at);
      if (at < m_start || at - m_start >= m_length) break;
      const size_t n = std::min<uint64_t>(length - done, m_length - (at - m_start));
      std::memcpy(destination + done, m_data.data() + (at - m_start), n);
      done += n;
    }
    return done;
  }

 private:
  void Load(uint64_t offset) {
    // A little before the offset too, for readers a few bits behind the one that asked.
    m_start = offset - std::min<uint64_t>(offset, 64);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_data.size(), m_size - m_start));
    m_length = m_read(m_start, m_data.data(), want);
    // A short read means the data ends there.
    if (m_length < want) m_size = m_start + m_length;
  }

  const CompressedReader& m_read;
  uint64_t m_size;
  std::vector<unsigned char> m_data;
  uint64_t m_start = 0;
  size_t m_length = 0;
};

// The compressed input, read a symbol at a time.
using InputBits = BitReader<InputBuffer>;

// ---- output ----

// Output of a trial decode: only counted. minStart is a lower bound of the true output offset
// where the trial began, so a distance reaching before the entry's start is known wrong.
struct CountingOut {
  uint64_t minStart = 0;
  uint64_t produced = 0;
  uint64_t symbols = 0;
  bool Paused() const { return false; }
  void Literal(unsigned char) {
    ++produced;
    ++symbols;
  }
  void Undo(size_t n) { produced -= n; }
  bool Copy(unsigned length, unsigned distance) {
    if (distance > minStart + produced) return false;
    produced += length;
    ++symbols;
    return true;
  }
};

// Output of a trial decode from a restart close to the damage, kept (up to `cap` bytes) for the
// caller's judge: the history before the restart is unknown, and so is every byte copied out of it.
// The output of symbols that begin before `trustedFrom` is unknown too (see
// kCloseRestartUntrustedBits).
struct JudgedOut {
  uint64_t minStart = 0;
  const uint64_t* symbolStart = nullptr;
  uint64_t trustedFrom = 0;
  size_t cap = kMaxJudgedBytes;
  uint64_t produced = 0;
  uint64_t symbols = 0;
  std::vector<unsigned char> data, unknown;
  bool Paused() const { return false; }
  void Literal(unsigned char value) {
    if (data.size() < cap) {
      data.push_back(value);
      unknown.push_back(*symbolStart < trustedFrom ? 1 : 0);
    }
    ++produced;
    ++symbols;
  }
  void Undo(size_t n) {
    produced -= n;
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(data.size(), produced));
    data.resize(keep);
    unknown.resize(keep);
  }
  bool Copy(unsigned length, unsigned distance) {
    if (distance > minStart + produced) return false;
    for (unsigned i = 0; i < length && data.size() < cap; ++i) {
      const size_t at = data.size();
      const bool lost = distance > at || *symbolStart < trustedFrom;
      data.push_back(distance > at ? 0 : data[at - distance]);
      unknown.push_back(lost ? 1 : unknown[at - distance]);
    }
    produced += length;
    ++symbols;
    return true;
  }
};

// The real output: a buffer whose first part is the 32 KiB history, with a parallel mask
// (1 = value unknown). The mask is written only below maskEnd and can hold a 1 only below
// unknownEnd (<= maskEnd): everything from there on is known, so copies out of known history
// never touch it.
struct WindowOut {
  unsigned char* data = nullptr;
  unsigned char* mask = nullptr;
  size_t pos = 0;
  size_t pauseAt = 0;
  size_t unknownEnd = 0;
  size_t maskEnd = 0;
  // pos + minBase is a lower bound of the true entry offset of pos; copies further back than the
  // entry's start are errors.
  int64_t minBase = 0;

  bool Paused() const { return pos >= pauseAt; }
  void Literal(unsigned char value) { data[pos++] = value; }
  void Undo(size_t n) { pos -= n; }
  bool Copy(unsigned length, unsigned distance) {
    if (static_cast<int64_t>(distance) > minBase + static_cast<int64_t>(pos)) return false;
    const size_t from = pos - distance;
    if (from < unknownEnd) CopyMask(from, length);
    unsigned char* d = data + pos;
    const unsigned char* s = data + from;
    if (distance >= 8) {
      // Whole words; each reads only bytes already written. May write up to 7 bytes past the end.
      for (unsigned i = 0; i < length; i += 8) std::memcpy(d + i, s + i, 8);
    } else if (distance == 1) {
      std::memset(d, *s, length);
    } else {
      for (unsigned i = 0; i < length; ++i) d[i] = s[i];
    }
    pos += length;
    return true;
  }
  void CopyMask(size_t from, unsigned length) {
    ValidateMask();
    size_t lastUnknown = SIZE_MAX;
    for (unsigned i = 0; i < length; ++i) {
      mask[pos + i] = mask[from + i];
      if (mask[pos + i]) lastUnknown = i;
    }
    maskEnd = pos + length;
    if (lastUnknown != SIZE_MAX) unknownEnd = pos + lastUnknown + 1;
  }
  // Writes the mask up to pos (what lies between was known).
  void ValidateMask() {
    if (maskEnd < pos) std::memset(mask + maskEnd, 0, pos - maskEnd);
    maskEnd = std::max(maskEnd, pos);
  }
};

class NullSink : public ResumeSink {
 public:
  void Known(const unsigned char*, size_t) override {}
  void Unknown(uint64_t) override {}
  void Lost(std::optional<uint64_t>) override {}
};

// ---- the decoder ----

class Resumer {
 public:
  Resumer(const CompressedReader& read, const ResumeOptions& options, ResumeSink& sink, uint64_t workLimit)
      : m_options(options),
        m_sink(sink),
        m_in(read, options.compressedSize),
        m_dataStore(new unsigned char[kOutputCapacity]),
        m_maskStore(new unsigned char[kOutputCapacity]),
        m_workLimit(workLimit) {
    m_br.in = &m_in;
    m_out.data = m_dataStore.get();
    m_out.mask = m_maskStore.get();
    // The buffer always starts with a window of history; at the stream's start no copy may reach
    // it, and should a resumed decoding reach it, what lies before the entry is unknown.
    std::memset(m_out.data, 0, kWindow);
    std::memset(m_out.mask, 1, kWindow);
    m_out.unknownEnd = kWindow;
    m_out.maskEnd = kWindow;
    m_out.pos = kWindow;
    m_out.minBase = -static_cast<int64_t>(kWindow);
    m_emitted = kWindow;
    m_placement = 0;
  }

  ResumeResult Run() {
    m_br.Seek(0);
    bool inBody = false;
    for (;;) {
      if (!inBody && m_storedLeft > 0) {
        // The rest of a stored block that decoding resumed inside.
        const uint32_t left = m_storedLeft;
        m_storedLeft = 0;
        const std::optional<ResumeEnd> end = CopyStored(left, inBody);
        if (end) return Finish(*end, m_br.Position());
        continue;
      }
      if (!inBody) {
        const uint64_t headerBit = m_br.Position();
        BlockHeader header;
        BlockCodes codes;
        const bool valid = ReadBlockHeader(m_br, header, codes);
        if (m_br.Position() > m_in.Bits()) {
          Withdraw(headerBit);
          return Finish(ResumeEnd::Truncated, headerBit);
        }
        if (!valid) {
          if (!Damage(headerBit, inBody)) return Finish(ResumeEnd::Unresumable, headerBit);
          continue;
        }
        m_finalBlock = header.final;
        m_haveCodes = header.type != BlockType::Stored;
        m_storedEnd = header.type == BlockType::Stored ? m_br.Position() + uint64_t{header.storedLength} * 8 : 0;
        if (header.type == BlockType::Stored) {
          m_storedDataByte = m_br.Position() / 8;
          m_storedStartRun = RunOffset(m_out.pos);
          const std::optional<ResumeEnd> end = CopyStored(header.storedLength, inBody);
          if (end) return Finish(*end, m_br.Position());
          continue;
        }
        m_codes = std::move(codes);
        inBody = true;
      }
      uint64_t symbolStart = m_br.Position();
      // Just after a close restart, symbol by symbol: what they give is not trusted.
      const bool untrustedBits = symbolStart < m_untrustedUntil;
      const bool untrusted = untrustedBits || RunOffset(m_out.pos) < m_unvouchedEnd;
      const size_t before = m_out.pos;
      const BodyStop stop = DecodeBody(m_br, m_codes, m_out, untrusted ? 1 : UINT64_MAX, symbolStart);
      if (untrusted && m_out.pos > before)
        MarkUnknown(before, untrustedBits ? m_out.pos : std::min(m_out.pos, BufferPos(std::max(m_unvouchedEnd, RunOffset(before)))));
      switch (stop) {
        case BodyStop::EndOfBlock:
          inBody = false;
          if (!m_finalBlock) break;
          if (StreamEndsAt(m_br.Position())) return Finish(ResumeEnd::StreamEnd, m_br.Position());
          // A final block that ends before the data does: its end-of-block symbol was garbage.
          if (!Damage(symbolStart, inBody)) return Finish(ResumeEnd::Unresumable, symbolStart);
          break;
        case BodyStop::Paused: {
          const std::optional<ResumeEnd> end = Pause(symbolStart, inBody);
          if (end) return Finish(*end, m_br.Position());
          break;
        }
        case BodyStop::Error:
          if (!Damage(symbolStart, inBody)) return Finish(ResumeEnd::Unresumable, symbolStart);
          break;
        case BodyStop::Overrun:
          // Running off the end may be garbage from damage rather than a cut: trust it no more.
          Withdraw(symbolStart);
          return Finish(ResumeEnd::Truncated, symbolStart);
        case BodyStop::SymbolLimit:
          break;
      }
    }
  }

 private:
  struct Checkpoint {
    uint64_t bit;     // compressed position...
    uint64_t offset;  // ...where output had reached this run offset
  };

  uint64_t RunOffset(size_t pos) const { return m_bufferBase + pos; }
  size_t BufferPos(uint64_t runOffset) const { return static_cast<size_t>(runOffset - m_bufferBase); }
  uint64_t SinkTotal() const { return m_sinkOffset + (m_out.pos - m_emitted); }

  // Where the next forced damage falls in the buffer (the byte that must not be produced
  // unnoticed), or SIZE_MAX.
  size_t ForcedPos() const {
    if (m_nextForced >= m_options.damageAtSinkOffsets.size()) return SIZE_MAX;
    const uint64_t at = m_options.damageAtSinkOffsets[m_nextForced];
    if (at < m_sinkOffset) return m_emitted;
    const uint64_t ahead = at - m_sinkOffset;
    return ahead > kOutputCapacity ? SIZE_MAX : m_emitted + static_cast<size_t>(ahead);
  }

  void SchedulePause() {
    size_t at = m_out.pos + kPauseEvery;
    const size_t forced = ForcedPos();
    if (forced != SIZE_MAX) at = std::min(at, forced + 1);
    if (m_options.maxOutput != UINT64_MAX) {
      const uint64_t room = m_options.maxOutput - std::min(m_options.maxOutput, SinkTotal());
      at = std::min<uint64_t>(at, m_out.pos + room);
    }
    m_out.pauseAt = at;
  }

  // Called between symbols. symbolStart: where the symbol that made the output pause began.
  std::optional<ResumeEnd> Pause(uint64_t symbolStart, bool& inBody) {
    const size_t forced = ForcedPos();
    if (forced != SIZE_MAX && m_out.pos > forced) {
      ++m_nextForced;
      if (!Damage(symbolStart, inBody, true, forced)) return ResumeEnd::Unresumable;
      return std::nullopt;
    }
    if (SinkTotal() >= m_options.maxOutput) {
      m_out.pos -= static_cast<size_t>(SinkTotal() - m_options.maxOutput);
      Release(m_out.pos);
      return ResumeEnd::OutputLimit;
    }
    Note(m_br.Position());
    ReleaseSettled(m_br.Position());
    Compact();
    SchedulePause();
    return std::nullopt;
  }

  void Note(uint64_t bit) {
    const uint64_t offset = RunOffset(m_out.pos);
    if (!m_checkpoints.empty() && offset - m_checkpoints.back().offset < kPauseEvery) return;
    m_checkpoints.push_back({bit, offset});
  }

  // Hands on output that came from bits at least the rewind back, and anything beyond
  // kMaxPendingOutput.
  void ReleaseSettled(uint64_t bit) {
    size_t upTo = m_emitted;
    const uint64_t hold = std::max(kResumeRewindBits, m_options.namedDamageRewindBits);
    for (const Checkpoint& c : m_checkpoints) {
      if (c.bit + hold > bit) break;
      upTo = std::max(upTo, BufferPos(c.offset));
    }
    if (m_out.pos - upTo > kMaxPendingOutput) upTo = m_out.pos - kMaxPendingOutput;
    Release(upTo);
  }

  void Release(size_t upTo) {
    size_t a = m_emitted;
    while (a < upTo) {
      if (a >= m_out.unknownEnd) {
        m_sink.Known(m_out.data + a, upTo - a);
        m_known += upTo - a;
        a = upTo;
        break;
      }
      const size_t end = std::min(upTo, m_out.unknownEnd);
      size_t b = a;
      const unsigned char unknown = m_out.mask[a];
      while (b < end && m_out.mask[b] == unknown) ++b;
      if (unknown) {
        m_sink.Unknown(b - a);
        m_unknown += b - a;
      } else {
        m_sink.Known(m_out.data + a, b - a);
        m_known += b - a;
      }
      a = b;
    }
    m_sinkOffset += upTo - m_emitted;
    m_emitted = upTo;
    // Notes before what the sink has can no longer move a withdrawal.
    while (!m_checkpoints.empty() && m_checkpoints.front().offset < RunOffset(m_emitted)) m_checkpoints.pop_front();
  }

  void Compact() {
    const size_t keep = std::min(m_emitted, m_out.pos - kWindow);
    if (keep < kCompactFrom) return;
    std::memmove(m_out.data, m_out.data + keep, m_out.pos - keep);
    if (m_out.maskEnd > keep) {
      std::memmove(m_out.mask, m_out.mask + keep, m_out.maskEnd - keep);
      m_out.maskEnd -= keep;
    } else {
      m_out.maskEnd = 0;
    }
    m_out.unknownEnd = m_out.unknownEnd > keep ? m_out.unknownEnd - keep : 0;
    m_out.pos -= keep;
    m_out.minBase += static_cast<int64_t>(keep);
    m_emitted -= keep;
    m_bufferBase += keep;
  }

  std::optional<ResumeEnd> CopyStored(uint32_t length, bool& inBody) {
    uint64_t byte = m_br.Position() / 8;
    uint32_t left = length;
    while (left > 0) {
      SchedulePause();
      const size_t room = m_out.pauseAt > m_out.pos ? m_out.pauseAt - m_out.pos : 0;
      if (room == 0) {
        m_br.Seek(byte * 8);
        const size_t gaps = m_gaps.size();
        const std::optional<ResumeEnd> end = Pause(byte * 8, inBody);
        if (end || m_gaps.size() != gaps) return end;  // ended, or resumed elsewhere
        continue;
      }
      const size_t want = std::min<size_t>(left, room);
      const size_t got = m_in.Copy(byte, m_out.data + m_out.pos, want);
      m_out.pos += got;
      byte += got;
      left -= static_cast<uint32_t>(got);
      if (got < want) {
        m_br.Seek(byte * 8);
        return ResumeEnd::Truncated;
      }
      m_br.Seek(byte * 8);
      Note(byte * 8);
      ReleaseSettled(byte * 8);
      Compact();
    }
    if (m_finalBlock) return ResumeEnd::StreamEnd;
    return std::nullopt;
  }

  // The output from `from` on is of unknown value.
  void MarkUnknown(size_t from, size_t to) {
    m_out.ValidateMask();
    std::memset(m_out.mask + from, 1, to - from);
    m_out.unknownEnd = std::max(m_out.unknownEnd, to);
  }

  // ---- damage ----

  // Damage met at `bit`: withdraws the output that may be garbage, finds where to go on, and
  // sets the reader there. False when no place to resume was found.
  // Drops the output that may have come from damage met at `bit`: back to the last note made
  // at least kResumeRewindBits before it, or what the sink already has.
  void Withdraw(uint64_t bit, uint64_t rewind = kResumeRewindBits) {
    size_t keep = m_emitted;
    for (const Checkpoint& c : m_checkpoints) {
      if (c.bit + rewind > bit) break;
      keep = std::max(keep, BufferPos(c.offset));
    }
    m_out.pos = std::min(keep, m_out.pos);
    Release(m_out.pos);
  }

  // named: the caller named the place (the output went wrong there), so the damage may have
  // begun shortly before it; a block boundary is then only looked for after it.
  bool Damage(uint64_t bit, bool& inBody, bool named = false, size_t namedPos = SIZE_MAX) {
    DeflateGap gap;
    gap.damageBit = bit;
    const size_t posAtDamage = m_out.pos;
    if (named && m_options.namedDamageRewindBytes && namedPos != SIZE_MAX) {
      const size_t margin = static_cast<size_t>(std::min<uint64_t>(*m_options.namedDamageRewindBytes, namedPos));
      m_out.pos = std::max(m_emitted, std::min(m_out.pos, namedPos - margin));
      Release(m_out.pos);
    } else {
      Withdraw(bit, named ? m_options.namedDamageRewindBits : kResumeRewindBits);
    }
    gap.sinkOffset = m_sinkOffset;
    // Past damage the true output offset is only known from below, which proves no copy too
    // long: trials and what follows accept any distance within the window.
    const uint64_t lowerBound = kWindow;

    // Never before the place: a block found there could run through damage that decodes
    // without error. Right after an error, only headers checked strongly (stored, dynamic):
    // inside fixed-code data, three bits before nearly any symbol read as a fixed header, and
    // the damage may reach past the error. Inside a stored block none begins before its end.
    const uint64_t from = std::max({named ? bit + kResumeGuardBits : bit + 1, m_searchFloor, bit < m_storedEnd ? m_storedEnd : 0});
    std::optional<uint64_t> resume;
    // Inside a stored block every byte is its own: past the named place (and the guard), the
    // block's bytes are data again, and the gap's length is exact.
    std::optional<uint64_t> storedLost;
    if (named && bit < m_storedEnd && namedPos != SIZE_MAX && namedPos <= posAtDamage && RunOffset(m_out.pos) >= m_storedStartRun &&
        RunOffset(namedPos) >= m_storedStartRun) {
      const uint64_t keptByte = m_storedDataByte + (RunOffset(m_out.pos) - m_storedStartRun);
      uint64_t resumeByte = m_storedDataByte + (RunOffset(namedPos) - m_storedStartRun) + kResumeGuardBits / 8;
      // Nothing in stored bytes shows damage: a wiped stretch reaching past the guard is passed
      // over whole.
      for (uint64_t wiped; (wiped = FillEnd(resumeByte - 1, resumeByte + 1)) > resumeByte;) resumeByte = wiped;
      if (resumeByte < m_storedEnd / 8) {
        resume = resumeByte * 8;
        storedLost = resumeByte - keptByte;
        m_storedLeft = static_cast<uint32_t>(m_storedEnd / 8 - resumeByte);
        gap.inBlock = true;
      }
    }
    if (!resume && m_haveCodes) {
      resume = SearchInBlock(bit, bit + kResumeGuardBits, bit + kResumeGuardBits + kMaxInBlockSearchBits, lowerBound, gap.bitsTried);
      // Decoding with one block's codes can run on through the next block when the two codes
      // are much alike: a valid header on the way means the damaged block ended there. Looked
      // for from the damage on: one before `from` is no place to resume, but the codes past it
      // are not the damaged block's either.
      if (resume) {
        const std::optional<uint64_t> boundary = SearchNextBlock(std::max(bit + 1, m_searchFloor), UINT64_MAX, *resume, lowerBound, gap.bitsTried);
        gap.inBlock = !boundary;
        if (boundary) resume = *boundary >= from ? boundary : std::nullopt;
      }
    }
    // Where no restart past the guard holds (in a small part the guard reaches past most of
    // what follows the damage), restarts closer to it, each judged by what it decodes. Only
    // then: what a judged restart cannot vouch for stays unknown, and so do the copies of it.
    bool close = false;
    if (!resume && !storedLost && m_haveCodes && m_options.checkRestart && m_in.Size() <= kMaxCloseRestartStream) {
      const uint64_t first = std::max(bit + kCloseRestartGuardBits, m_searchFloor);
      resume = SearchInBlock(bit, first, bit + kResumeGuardBits, lowerBound, gap.bitsTried, true);
      // As above: a valid header on the way means the damaged block ended there.
      if (resume && SearchNextBlock(std::max(bit + 1, m_searchFloor), UINT64_MAX, *resume, lowerBound, gap.bitsTried)) resume.reset();
      gap.inBlock = close = resume.has_value();
    }
    bool resumeInBody = gap.inBlock && !storedLost;
    m_untrustedUntil = close && resume ? *resume + kCloseRestartUntrustedBits : 0;
    if (!close) m_unvouchedBytes = 0;
    if (!resume) resume = SearchNextBlock(from, std::max(from, bit + kResumeGuardBits), UINT64_MAX, lowerBound, gap.bitsTried);
    // A fixed header found by the search may be three bits of a symbol in fixed-code data, its
    // first symbols a misreading that falls into step: start where readings from every offset
    // after its header meet instead. Where they do not meet, the header proves nothing: the
    // search goes on after it.
    while (resume && !gap.inBlock && !storedLost) {
      InputBits br{&m_in};
      br.Seek(*resume);
      BlockHeader header;
      BlockCodes codes;
      if (!ReadBlockHeader(br, header, codes) || header.type != BlockType::Fixed) break;
      const BlockCodes previous = std::move(m_codes);
      m_codes = BlockCodes{};
      const std::optional<uint64_t> met = Converge(br.Position(), lowerBound);
      if (met) {
        resume = met;
        resumeInBody = true;
        m_finalBlock = header.final;
        m_haveCodes = true;
        m_storedEnd = 0;
        break;
      }
      m_codes = previous;
      resume = SearchNextBlock(*resume + 1, std::max(from, bit + kResumeGuardBits), UINT64_MAX, lowerBound, gap.bitsTried);
    }
    const size_t index = m_gaps.size();
    if (index < m_options.placement.size()) gap.resumeAt = m_options.placement[index];
    if (storedLost && m_placement) gap.resumeAt = gap.sinkOffset + *m_placement + *storedLost;
    if (gap.resumeAt && m_placement) gap.lostBytes = *gap.resumeAt - std::min(*gap.resumeAt, gap.sinkOffset + *m_placement);
    if (storedLost) gap.lostBytes = storedLost;
    m_placement = gap.resumeAt ? std::optional<uint64_t>(*gap.resumeAt - std::min(*gap.resumeAt, gap.sinkOffset)) : std::nullopt;
    m_sink.Lost(gap.resumeAt);
    gap.resumed = resume.has_value();
    if (resume) gap.resumeBit = *resume;
    m_gaps.push_back(gap);
    if (!resume) return false;

    // The history from here on: when the gap's length is known, the window ends with that many
    // unknown bytes after what came before the gap; otherwise it is all unknown.
    const size_t lost = gap.lostBytes ? static_cast<size_t>(std::min<uint64_t>(*gap.lostBytes, kWindow)) : kWindow;
    const size_t before = kWindow - lost;
    m_out.maskEnd = std::max(m_out.maskEnd, m_out.pos - before);
    m_out.ValidateMask();
    std::memmove(m_out.data, m_out.data + m_out.pos - before, before);
    std::memmove(m_out.mask, m_out.mask + m_out.pos - before, before);
    std::memset(m_out.mask + before, 1, lost);
    std::memset(m_out.data + before, 0, lost);
    m_out.pos = kWindow;
    m_out.unknownEnd = kWindow;
    m_out.maskEnd = kWindow;
    m_out.minBase = 0;
    m_emitted = kWindow;
    m_bufferBase = 0;
    m_checkpoints.clear();
    m_searchFloor = *resume + 1;
    m_unvouchedEnd = RunOffset(m_out.pos) + m_unvouchedBytes;
    m_br.Seek(*resume);
    inBody = resumeInBody;
    SchedulePause();
    return true;
  }

  uint64_t TrialSymbols(uint64_t wanted) const { return std::min(wanted, m_workLimit - std::min(m_workLimit, m_work)); }

  // Whether the search may go on; once its work is spent it may not, and the result says so.
  bool WorkLeft() {
    if (m_work < m_workLimit) return true;
    m_cutShort = true;
    return false;
  }

  // The byte offset just past the last wiped stretch (see kFillRun) that overlaps the bytes
  // [from, to), or 0 when there is none.
  uint64_t FillEnd(uint64_t from, uint64_t to) {
    uint64_t end = 0;
    size_t run = 0;
    unsigned char previous = 0x55;
    to = std::min(to + kFillRun, m_in.Size());
    for (uint64_t at = from >= kFillRun ? from - kFillRun : 0; at < to; ++at) {
      const unsigned char b = m_in.Byte(at);
      run = (b == 0x00 || b == 0xff) && b == previous ? run + 1 : 1;
      previous = b;
      if (run >= kFillRun && at + 1 > from) end = at + 1;
    }
    return end;
  }

  // A resume point inside the current block, from `first` on, for damage met at `damage`.
  //
  // Every restart offset in a window lying inside a wiped stretch reads the same filler, so the
  // decodings may meet just after it at a place no true symbol begins; and the wiped stretch may
  // have held the header of a block whose codes differ from the damaged block's only a little,
  // so that reading on with the old ones gives a few wrong symbols and nothing shows. So no
  // resume point in the block is sought past a wiped stretch, and none is accepted with one
  // between it and the block's end.
  // Restart windows begin before `until`. judged: the caller's judge must accept what the
  // decoding from the resume point gives up to the block's end.
  std::optional<uint64_t> SearchInBlock(uint64_t damage, uint64_t first, uint64_t until, uint64_t lowerBound, uint64_t& bitsTried,
                                        bool judged = false) {
    if (FillEnd(damage / 8, first / 8 + 1) != 0) return std::nullopt;
    for (uint64_t start = first; start < until && start < m_in.Bits();) {
      if (bitsTried >= kMaxSearchBitsPerGap || !WorkLeft() || limits::StopRequested()) return std::nullopt;
      if (FillEnd(start / 8, (start + kResumeWindowBits) / 8 + 1) != 0) return std::nullopt;
      bitsTried += kResumeWindowBits;
      const std::optional<uint64_t> met = Converge(start, lowerBound);
      if (!met) {
        start += kResumeWindowBits;
        continue;
      }
      InputBits br{&m_in};
      br.Seek(*met);
      uint64_t symbolStart = *met;
      BodyStop stop;
      uint64_t produced = 0;
      JudgedOut judgedOut{lowerBound, &symbolStart, *met + kCloseRestartUntrustedBits};
      if (judged) {
        stop = DecodeBody(br, m_codes, judgedOut, TrialSymbols(kMaxTrialSymbols), symbolStart);
        m_work += judgedOut.symbols;
        produced = judgedOut.produced;
      } else {
        CountingOut out{lowerBound};
        stop = DecodeBody(br, m_codes, out, TrialSymbols(kMaxTrialSymbols), symbolStart);
        m_work += out.symbols;
        produced = out.produced;
      }
      if (stop == BodyStop::EndOfBlock && Follows(br.Position(), m_finalBlock, lowerBound + produced, 2)) {
        const uint64_t wiped = FillEnd(*met / 8, br.Position() / 8 + 1);
        if (wiped != 0) {
          start = std::max(start + kResumeWindowBits, wiped * 8);
          continue;
        }
        if (!judged) return met;
        // When the restart's block ends the stream and the entry's size is known, the first
        // gap's length follows from what the restart decodes: decoded again after the kept
        // history and that many unknown bytes, its copies out of the kept start are known, as
        // they will be once the tail is placed. A restart that decoded garbage of another
        // length copies them from the wrong places.
        if (m_finalBlock && m_gaps.empty() && m_options.uncompressedSize && SinkTotal() + produced <= *m_options.uncompressedSize) {
          const uint64_t lost = *m_options.uncompressedSize - SinkTotal() - produced;
          const size_t lostInWindow = static_cast<size_t>(std::min<uint64_t>(lost, kWindow));
          const size_t kept = std::min(kWindow - lostInWindow, m_out.pos);
          JudgedOut placed{lowerBound, &symbolStart, *met + kCloseRestartUntrustedBits};
          placed.cap = kMaxJudgedBytes + kept + lostInWindow;
          for (size_t i = m_out.pos - kept; i < m_out.pos; ++i) {
            placed.data.push_back(m_out.data[i]);
            placed.unknown.push_back(i < m_out.unknownEnd && m_out.mask[i] ? 1 : 0);
          }
          placed.data.resize(kept + lostInWindow, 0);
          placed.unknown.resize(kept + lostInWindow, 1);
          placed.produced = kept + lostInWindow;
          InputBits again{&m_in};
          again.Seek(*met);
          DecodeBody(again, m_codes, placed, TrialSymbols(kMaxTrialSymbols), symbolStart);
          m_work += placed.symbols;
          const size_t history = kept + lostInWindow;
          judgedOut.data.assign(placed.data.begin() + static_cast<std::ptrdiff_t>(std::min(history, placed.data.size())), placed.data.end());
          judgedOut.unknown.assign(placed.unknown.begin() + static_cast<std::ptrdiff_t>(std::min(history, placed.unknown.size())), placed.unknown.end());
        }
        m_work += judgedOut.data.size() / 8;
        if (const std::optional<size_t> unvouched = m_options.checkRestart(judgedOut.data.data(), judgedOut.unknown.data(), judgedOut.data.size())) {
          m_unvouchedBytes = *unvouched;
          return met;
        }
        // Garbage from inside the corrupt stretch: a later start may have left it behind.
        start += kResumeWindowBits;
        continue;
      }
      start = std::max(start + kResumeWindowBits, symbolStart);
    }
    return std::nullopt;
  }

  // Follows the decodings started at each offset of [start, start + kResumeWindowBits) in
  // step, always advancing the one furthest behind, until one path is left: where the others
  // joined it or died. That position lies on every surviving decoding.
  std::optional<uint64_t> Converge(uint64_t start, uint64_t lowerBound) {
    struct Path {
      InputBits br;
      CountingOut out;
      uint64_t at;
      bool ended;  // stopped at its end-of-block symbol
    };
    std::vector<Path> paths;
    paths.reserve(kResumeWindowBits);
    for (uint64_t k = 0; k < kResumeWindowBits; ++k) {
      Path p{InputBits{&m_in}, CountingOut{lowerBound}, start + k, false};
      p.br.Seek(p.at);
      paths.push_back(p);
    }
    for (uint64_t steps = 0; steps < kMaxMergeSteps; ++steps) {
      if (paths.size() == 1) return paths.front().at;
      if (paths.empty()) return std::nullopt;
      size_t behind = SIZE_MAX;
      for (size_t i = 0; i < paths.size(); ++i)
        if (!paths[i].ended && (behind == SIZE_MAX || paths[i].at < paths[behind].at)) behind = i;
      if (behind == SIZE_MAX) return std::nullopt;  // all ended, apart
      Path& p = paths[behind];
      ++m_work;
      uint64_t symbolStart = p.at;
      const BodyStop stop = DecodeBody(p.br, m_codes, p.out, 1, symbolStart);
      if (stop == BodyStop::EndOfBlock) {
        p.ended = true;
      } else if (stop != BodyStop::SymbolLimit) {
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(behind));
        continue;
      } else {
        p.at = p.br.Position();
      }
      for (size_t i = 0; i < paths.size(); ++i) {
        if (i == behind || paths[i].at != p.at) continue;
        paths[i].out.produced = std::max(paths[i].out.produced, p.out.produced);
        paths[i].ended = paths[i].ended || p.ended;
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(behind));
        break;
      }
    }
    return std::nullopt;
  }

  // The first block boundary from `from` on whose block decodes to its end and is followed by a
  // valid block or the stream's end.
  // Fixed-code blocks are taken only from fixedFrom on; none from `until` on.
  std::optional<uint64_t> SearchNextBlock(uint64_t from, uint64_t fixedFrom, uint64_t until, uint64_t lowerBound, uint64_t& bitsTried) {
    for (uint64_t bit = from; bit < std::min(until, m_in.Bits()); ++bit) {
      if (bitsTried >= kMaxSearchBitsPerGap || !WorkLeft() || limits::StopRequested()) return std::nullopt;
      ++bitsTried;
      ++m_work;
      if (BlockHolds(bit, bit >= fixedFrom, lowerBound)) return bit;
    }
    return std::nullopt;
  }

  bool StreamEndsAt(uint64_t bit) const {
    const uint64_t bytes = (bit + 7) / 8;
    return m_options.compressedSizeExact ? bytes == m_in.Size() : bytes <= m_in.Size();
  }

  bool BlockHolds(uint64_t bit, bool fixedAllowed, uint64_t lowerBound) {
    InputBits br{&m_in};
    br.Seek(bit);
    BlockHeader header;
    BlockCodes& codes = m_trialCodes;
    if (!ReadBlockHeader(br, header, codes) || br.Position() > m_in.Bits()) return false;
    if (header.type == BlockType::Fixed && !fixedAllowed) return false;
    if (header.type == BlockType::Stored) {
      const uint64_t end = br.Position() + uint64_t{header.storedLength} * 8;
      if (end > m_in.Bits()) return false;
      return Follows(end, header.final, lowerBound + header.storedLength, 2);
    }
    CountingOut out{lowerBound};
    uint64_t symbolStart = bit;
    const BodyStop stop = DecodeBody(br, codes, out, TrialSymbols(kMaxTrialSymbols), symbolStart);
    m_work += out.symbols;
    bool holds = stop == BodyStop::SymbolLimit ? header.type == BlockType::Dynamic && out.symbols >= kMaxTrialSymbols
                                               : stop == BodyStop::EndOfBlock && Follows(br.Position(), header.final, lowerBound + out.produced, 2);
    // A fixed block's end-of-block code is seven zero bits, and an empty stored block (a flush
    // marker) starts with a run of zeros: a fixed-code reading begun anywhere before a marker
    // that survives to it ends there and passes. Such a candidate proves nothing.
    if (holds && header.type == BlockType::Fixed && !header.final && EmptyStoredAt(br.Position())) holds = false;
    // Near the end of the data, a fixed reading begun almost anywhere can end in its last byte
    // after a few symbols: a final fixed block must show more than that.
    if (holds && header.type == BlockType::Fixed && header.final && out.symbols < kMinFinalFixedSymbols) holds = false;
    // A true block after the damage does not run through a wiped stretch.
    return holds && FillEnd(bit / 8, br.Position() / 8 + 1) == 0;
  }

  bool EmptyStoredAt(uint64_t bit) {
    InputBits br{&m_in};
    br.Seek(bit);
    BlockHeader header;
    BlockCodes codes;
    return ReadBlockHeader(br, header, codes) && header.type == BlockType::Stored && header.storedLength == 0;
  }

  // What must come after a block that ends at `bit`: the stream's end after a final block, else
  // `strong` blocks vouched for by strong checks, each decoded to its end: a dynamic header
  // (complete codes; its body proves nothing, complete codes decode any bits), or a stored block
  // with bytes. Fixed blocks and empty stored blocks (flush markers) are passed through without
  // counting unless a fixed one decodes a long way without error: a fixed header is any three
  // bits with the right two, and a marker begins with a run of zeros that also ends a fixed-code
  // reading. A block too long to follow to its end vouches only as the last one needed.
  bool Follows(uint64_t bit, bool final, uint64_t lowerBound, int strong, int blocksLeft = 16) {
    if (final) return StreamEndsAt(bit);
    if (strong == 0) return true;
    if (blocksLeft == 0) return false;
    InputBits br{&m_in};
    br.Seek(bit);
    BlockHeader header;
    BlockCodes codes;
    if (!ReadBlockHeader(br, header, codes) || br.Position() > m_in.Bits()) return false;
    if (header.type == BlockType::Stored) {
      const uint64_t end = br.Position() + uint64_t{header.storedLength} * 8;
      return end <= m_in.Bits() && Follows(end, header.final, lowerBound + header.storedLength, strong - (header.storedLength > 0), blocksLeft - 1);
    }
    const bool fixed = header.type == BlockType::Fixed;
    CountingOut out{lowerBound};
    uint64_t symbolStart = bit;
    const BodyStop stop = DecodeBody(br, codes, out, TrialSymbols(kMaxTrialSymbols), symbolStart);
    m_work += out.symbols;
    if (stop == BodyStop::SymbolLimit) return !fixed && strong == 1 && out.symbols >= kMaxTrialSymbols;
    if (stop != BodyStop::EndOfBlock) return false;
    const bool vouches = !fixed || out.symbols >= kNextBlockTrialSymbols;
    return Follows(br.Position(), header.final, lowerBound + out.produced, strong - vouches, blocksLeft - 1);
  }

  ResumeResult Finish(ResumeEnd end, uint64_t bit) {
    Release(m_out.pos);
    ResumeResult r;
    r.end = end;
    r.endBit = bit;
    r.gaps = std::move(m_gaps);
    r.knownBytes = m_known;
    r.unknownBytes = m_unknown;
    r.searchWork = m_work;
    r.cutShort = m_cutShort;
    return r;
  }

  const ResumeOptions& m_options;
  ResumeSink& m_sink;
  InputBuffer m_in;
  InputBits m_br;
  // Uninitialised on purpose: the buffers are large and every byte is written before it is read.
  std::unique_ptr<unsigned char[]> m_dataStore, m_maskStore;
  WindowOut m_out;
  size_t m_emitted = 0;       // buffer position up to which the sink has the output
  uint64_t m_bufferBase = 0;  // run offset of buffer position 0
  uint64_t m_sinkOffset = 0;
  uint64_t m_known = 0, m_unknown = 0;
  std::deque<Checkpoint> m_checkpoints;
  BlockCodes m_codes;
  BlockCodes m_trialCodes;  // the candidate block's, kept between searches
  bool m_haveCodes = false;  // the current block is a Huffman block whose codes are in m_codes
  bool m_finalBlock = false;
  uint64_t m_storedEnd = 0;  // where the current stored block's bytes end (0: not in one)
  uint64_t m_storedDataByte = 0;  // where its bytes begin...
  uint64_t m_storedStartRun = 0;  // ...and the run offset the first of them went to
  uint32_t m_storedLeft = 0;      // its bytes still to copy after resuming inside it
  uint64_t m_searchFloor = 0;  // resume points only ever move forward
  uint64_t m_work = 0;
  const uint64_t m_workLimit;
  bool m_cutShort = false;
  size_t m_nextForced = 0;
  std::vector<DeflateGap> m_gaps;
  // Entry offset minus sink offset for what the sink receives now, while it is placed.
  std::optional<uint64_t> m_placement;
  uint64_t m_untrustedUntil = 0;  // symbols beginning before this bit give output of unknown value
  uint64_t m_unvouchedEnd = 0;    // and so does output before this run offset (what the judge could not vouch for)
  size_t m_unvouchedBytes = 0;    // the judge's answer for the restart being taken
};

}  // namespace

namespace {

// The search work a decoding may do: its entry's bound, and of the package's budget what is
// left for the `passes` decodings that will each search the same.
uint64_t WorkLimit(const ResumeOptions& options, uint64_t passes) {
  uint64_t limit = options.maxSearchWork;
  if (options.budget) limit = std::min(limit, options.budget->Left() / kResumeUnitsPerWork / passes);
  return limit;
}

ResumeResult Decode(const CompressedReader& read, const ResumeOptions& options, ResumeSink& sink, uint64_t workLimit) {
  Resumer resumer(read, options, sink, workLimit);
  ResumeResult r = resumer.Run();
  if (options.budget) options.budget->Spend(r.searchWork * kResumeUnitsPerWork);
  // The bound per entry is the search's own; only the package's budget cuts it short.
  r.cutShort = r.cutShort && workLimit < options.maxSearchWork;
  return r;
}

}  // namespace

ResumeResult ResumeInflate(const CompressedReader& read, const ResumeOptions& options, ResumeSink& sink) {
  return Decode(read, options, sink, WorkLimit(options, 1));
}

ResumeResult ResumeInflatePlaced(const CompressedReader& read, const ResumeOptions& options, ResumeSink& sink) {
  if (!options.uncompressedSize) return ResumeInflate(read, options, sink);
  // Both passes get the same bound, so the second resumes where the first learnt the placement.
  const uint64_t limit = WorkLimit(options, 2);
  NullSink none;
  const ResumeResult survey = Decode(read, options, none, limit);
  ResumeOptions placed = options;
  placed.placement.assign(survey.gaps.size(), std::nullopt);
  if (survey.end == ResumeEnd::StreamEnd && !survey.gaps.empty()) {
    const DeflateGap& last = survey.gaps.back();
    const uint64_t total = survey.knownBytes + survey.unknownBytes;
    const uint64_t tail = total - last.sinkOffset;
    // The tail must fit after everything before it.
    if (*options.uncompressedSize >= total) placed.placement.back() = *options.uncompressedSize - tail;
  }
  return Decode(read, placed, sink, limit);
}

}  // namespace flate
