// One call of decompress: scan, then extract every entry found on a worker thread.
#include "ziplib/zip_extractor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "deflate/bit_flip_search.h"
#include "deflate/resume_inflate.h"
#include "limits/run_control.h"
#include "port/file_io.h"
#include "port/files.h"
#include "port/fs_path.h"
#include "port/output_tree.h"
#include "port/text.h"
#include "xml/xml_fault.h"
#include "ziplib/entry_writer.h"
#include "ziplib/verified_inflate.h"

namespace cratekit {
namespace {

// A reader over the package's bytes from `offset` on, for the decoders that go on past damage.
flate::CompressedReader ReadFromPackage(const PackageReader& package, uint64_t offset) {
  return [&package, offset](uint64_t at, unsigned char* destination, size_t length) {
    return package.ReadAt(limits::SaturatingAdd(offset, at), destination, length);
  };
}

// Chunk of compressed input and of decoded output: memory per entry is fixed, whatever its size.
constexpr size_t kChunk = 1u << 20;

enum class InflateEnd { StreamEnd, DataError, InputExhausted, OutputFull };

struct InflateResult {
  InflateEnd end = InflateEnd::InputExhausted;
  uint64_t consumed = 0;  // compressed bytes the stream used
};

// Decodes raw deflate from `offset`, feeding at most maxIn bytes and writing at most maxOut.
// The raw form decodes exactly what a zlib-wrapped copy would and tells where the stream ends.
// What decoded before an error stays written. Out: an OutputFile, or a check of the content
// (Space to decode into, Commit, and FailedSoFar once it wants no more).
// flip: a bit of the data (from `offset`) read turned over: one that damage flipped.
template <class Out>
InflateResult InflateRange(const PackageReader& package, uint64_t offset, uint64_t maxIn, uint64_t maxOut, Out& out,
                           std::optional<uint64_t> flip = std::nullopt) {
  InflateResult result;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  // Kept for the worker's next entry: fresh megabytes per entry cost more to fault in than
  // small entries cost to decode. Not zero-filled: only what was read into it is used.
  thread_local std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
  uint64_t fed = 0;
  uint64_t produced = 0;  // handed over to the file
  // Decoded straight into the file's chunk, which is handed over whole: the writing side gets
  // few large pieces, and nothing is copied on the way.
  unsigned char* decoded = out.Space();
  size_t filled = 0;
  while (true) {
    if (zs.avail_in == 0 && fed < maxIn) {
      const size_t got = package.ReadAt(offset + fed, in.get(), static_cast<size_t>(std::min<uint64_t>(kChunk, maxIn - fed)));
      if (got == 0) {
        maxIn = fed;
      } else {
        if (flip && *flip / 8 >= fed && *flip / 8 < fed + got) in[*flip / 8 - fed] ^= static_cast<unsigned char>(1u << (*flip % 8));
        fed += got;
        zs.next_in = in.get();
        zs.avail_in = static_cast<uInt>(got);
      }
    }
    if (filled == kWriteChunk) {
      out.Commit(filled);
      produced += filled;
      filled = 0;
      decoded = out.Space();
    }
    const size_t room = static_cast<size_t>(std::min<uint64_t>(kWriteChunk - filled, maxOut - produced - filled));
    // With all the output wanted, one byte more is asked for and not kept: a stream that ends
    // right there has given its exact length, which a copy of the data needs.
    unsigned char spare = 0;
    const bool probing = room == 0;
    zs.next_out = probing ? &spare : decoded + filled;
    zs.avail_out = probing ? 1u : static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t asked = probing ? 1 : room;
    const size_t have = asked - zs.avail_out;
    if (probing && have > 0) {
      result.end = InflateEnd::OutputFull;
      break;
    }
    if (!probing) filled += have;
    if (rc == Z_STREAM_END) {
      result.end = InflateEnd::StreamEnd;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result.end = probing ? InflateEnd::OutputFull : InflateEnd::DataError;
      break;
    }
    if (zs.avail_in == 0 && fed >= maxIn && have < asked) {
      result.end = probing ? InflateEnd::OutputFull : InflateEnd::InputExhausted;
      break;
    }
    if (out.FailedSoFar()) break;
  }
  // What decoded before an error is written too.
  out.Commit(filled);
  result.consumed = fed - zs.avail_in;
  inflateEnd(&zs);
  return result;
}

template <class Out>
void CopyRange(const PackageReader& package, uint64_t offset, uint64_t length, Out& out, std::optional<uint64_t> flip = std::nullopt) {
  for (uint64_t done = 0; done < length && !out.FailedSoFar();) {
    const size_t got = package.ReadAt(offset + done, out.Space(), static_cast<size_t>(std::min<uint64_t>(kWriteChunk, length - done)));
    if (flip && *flip / 8 >= done && *flip / 8 < done + got) out.Space()[*flip / 8 - done] ^= static_cast<unsigned char>(1u << (*flip % 8));
    out.Commit(got);
    if (got == 0) break;
    done += got;
  }
}

// Writes what the resuming decoder recovers after what zlib decoded before the damage showed:
// known bytes in place, anything not known as zero bytes that the gap list names, stretches
// lost to damage as holes up to where the data after them belongs (or, when that is not known,
// as a gap of unknown length). The decoder withdraws the last symbols before the damage as
// untrustworthy; zlib's bytes there stay, so no repair keeps less than the plain prefix did,
// and the XML salvage judges them as it always has.
class GapWriter : public flate::ResumeSink {
 public:
  // Nothing is written at or past `limit` (the entry's size): a tail that could not be placed
  // goes on after zlib's bytes, which may reach further than the decoder's did.
  GapWriter(OutputFile& out, uint64_t limit)
      : m_out(out), m_floor(out.Written()), m_limit(std::max(limit, out.Written())), m_at(m_floor) {}
  ~GapWriter() override { Flush(); }
  void Known(const unsigned char* data, size_t length) override {
    const uint64_t end = std::min(limits::SaturatingAdd(m_position, length), m_limit);
    if (end > m_floor && end > m_position) {
      const uint64_t from = std::max(m_position, m_floor);
      PadTo(from);
      Append(data + (from - m_position), static_cast<size_t>(end - from));
    }
    m_position = std::max(m_position, end);
  }
  void Unknown(uint64_t length) override {
    const uint64_t end = std::min(limits::SaturatingAdd(m_position, length), m_limit);
    if (end > m_floor && end > m_position) {
      Add(std::max(m_position, m_floor), end, true, false);
      PadTo(end);
    }
    m_position = std::max(m_position, end);
  }
  void Lost(std::optional<uint64_t> resumeAt) override {
    if (!m_vouched) m_vouched = std::min(m_position, m_floor);
    const uint64_t at = std::min(std::max(m_position, m_floor), m_limit);
    if (resumeAt && *resumeAt >= at && *resumeAt <= m_limit) {
      Add(at, *resumeAt, true, true);
      PadTo(*resumeAt);
      m_position = *resumeAt;
    } else {
      Add(at, at, false, true);
      m_position = at;
    }
  }
  // The bytes before the first gap that the decoder gave itself, after withdrawing the symbols
  // just before the damage: zlib's bytes past them may be garbage that parsed.
  uint64_t Vouched() const { return m_vouched.value_or(0); }
  // Hands over what is gathered; the file then stands where the decoder's next byte belongs.
  void Flush() {
    if (m_fill) m_out.Commit(m_fill);
    m_fill = 0;
  }
  // The gaps found, in one list of their exact size: damage decoded past can leave a million
  // of them, which grew in pieces rather than by doubling one list (every step of that copies
  // it all into fresh pages, and the last step holds it twice over).
  std::vector<CrateGap> TakeGaps() {
    std::vector<CrateGap> gaps;
    size_t count = 0;
    for (const auto& piece : m_gaps) count += piece.size();
    gaps.reserve(count);
    for (auto& piece : m_gaps) {
      gaps.insert(gaps.end(), piece.begin(), piece.end());
      std::vector<CrateGap>().swap(piece);
    }
    m_gaps.clear();
    return gaps;
  }

 private:
  // Damage after which the decoder goes on gives tens of thousands of short known and unknown
  // runs in turn (copies out of the lost history): they gather in one chunk, unknown bytes as
  // zeros, for a chunk and a hole per run made decoding wait on the disk for each.
  void Append(const unsigned char* data, size_t length) {
    while (length > 0 && !m_out.FailedSoFar()) {
      const size_t piece = std::min(length, kWriteChunk - m_fill);
      std::memcpy(m_out.Space() + m_fill, data, piece);
      m_fill += piece;
      m_at += piece;
      data += piece;
      length -= piece;
      if (m_fill == kWriteChunk) Flush();
    }
  }
  // Zero bytes up to `position`: written when short, a hole when a chunk or longer.
  void PadTo(uint64_t position) {
    if (position <= m_at) return;
    if (position - m_at >= kWriteChunk) {
      Flush();
      m_out.SkipTo(position);
      m_at = position;
      return;
    }
    while (m_at < position && !m_out.FailedSoFar()) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(position - m_at, kWriteChunk - m_fill));
      std::memset(m_out.Space() + m_fill, 0, piece);
      m_fill += piece;
      m_at += piece;
      if (m_fill == kWriteChunk) Flush();
    }
  }
  // Adjacent stretches of known length join; the joint one is damaged if either part was.
  void Add(uint64_t start, uint64_t end, bool lengthKnown, bool damaged) {
    if (!m_gaps.empty() && m_gaps.back().back().end == start && m_gaps.back().back().lengthKnown && lengthKnown) {
      m_gaps.back().back().end = end;
      m_gaps.back().back().damaged |= damaged ? 1 : 0;
      return;
    }
    if (m_gaps.empty() || m_gaps.back().size() == kGapsPerPiece) {
      m_gaps.emplace_back();
      m_gaps.back().reserve(m_gaps.size() == 1 ? 16 : kGapsPerPiece);
    }
    m_gaps.back().push_back(CrateGap{start, end, lengthKnown ? 1 : 0, damaged ? 1 : 0});
  }
  static constexpr size_t kGapsPerPiece = 1u << 14;
  OutputFile& m_out;
  std::vector<std::vector<CrateGap>> m_gaps;  // in order; each piece but the last is full
  const uint64_t m_floor;    // bytes zlib wrote before the damage showed
  const uint64_t m_limit;
  uint64_t m_position = 0;   // where the decoder's next byte belongs
  std::optional<uint64_t> m_vouched;  // where the decoder's output stood at its first gap
  uint64_t m_at;             // where the next byte gathered goes in the file
  size_t m_fill = 0;         // bytes gathered in the output's chunk, not yet handed over
};

// How far before the first place its XML breaks a stream's output is withdrawn (not taken as
// history for what follows the damage). Garbage often parses for a while first: a changed
// distance copies well-formed pieces from wrong places, for 2.5 KB in one case measured, 8 KB of
// changed text in another.
// In a worksheet, such pieces carry other rows' numbers, and the check of the numbering sees
// them within a row or two: 512 bytes suffice there.
constexpr uint64_t kXmlFaultRewindBits = 8192;
constexpr uint64_t kNumberedXmlFaultRewindBytes = 512;

// Tags the bytes after a restart close to the damage must show whole, in their known runs,
// before the restart is believed: a few garbage symbols keep the form of markup for a tag or two.
constexpr unsigned kMinJudgedTags = 4;

struct XmlDamage {
  uint64_t at = 0;         // the first byte that breaks the form (or the rows' numbering)
  bool numbered = false;   // the rows' numbering was checked up to there
};

// Decodes the entry again with the decoder that goes on past damage: most of the compressed data
// after a corrupt stretch is intact. What follows zlib's bytes is written after them; the gaps
// say which bytes are not data. xmlDamage: where the content's XML first broke, taken for the
// damage: zlib's bytes from there on go, and the decoder resumes past it.
// False when the package's budget is spent: the entry stays as zlib decoded it, untouched, and
// its finding says the search was cut short.
// xmlContent: the content is XML (`worksheet`: one that numbers its rows), so a restart close to the
// damage in a small part can be judged by the form of what it decodes.
bool ResumeAfterDamage(const PackageReader& package, uint64_t dataOffset, uint64_t compressedSize, bool sizeExact, uint64_t size, OutputFile& out,
                       EntryFinding& finding, limits::SearchBudget& budget, bool xmlContent, bool worksheet,
                       std::optional<XmlDamage> xmlDamage = std::nullopt) {
  if (budget.Left() < flate::kResumeUnitsPerWork) {
    finding.searchesCut |= CRATE_SEARCH_RESUME;
    return false;
  }
  finding.gaps.clear();
  flate::ResumeOptions options;
  options.compressedSize = compressedSize;
  options.compressedSizeExact = sizeExact;
  options.uncompressedSize = size;
  options.maxOutput = size;
  options.budget = &budget;
  if (xmlContent) {
    options.checkRestart = [worksheet](const unsigned char* data, const unsigned char* unknown, size_t length) {
      return xml::KnownRunsHoldAsXml(data, unknown, length, worksheet, kMinJudgedTags);
    };
  }
  if (xmlDamage) {
    out.TruncateTo(xmlDamage->at);
    options.damageAtSinkOffsets = {xmlDamage->at};
    if (xmlDamage->numbered) options.namedDamageRewindBytes = kNumberedXmlFaultRewindBytes;
    else options.namedDamageRewindBits = kXmlFaultRewindBits;
  }
  GapWriter writer(out, size);
  const flate::ResumeResult r = flate::ResumeInflatePlaced(ReadFromPackage(package, dataOffset), options, writer);
  writer.Flush();
  // What the decoder could not reach, from where it stopped to the entry's size, is not data.
  if (r.end != flate::ResumeEnd::StreamEnd && out.Written() < size) writer.Lost(size);
  if (r.cutShort) finding.searchesCut |= CRATE_SEARCH_RESUME;
  writer.Flush();
  // The list stays with the findings for the whole repair; damage decoded past can make it long.
  finding.gaps = writer.TakeGaps();
  finding.vouchedBytes = finding.gaps.empty() ? 0 : writer.Vouched();
  finding.placedByXml = xmlDamage.has_value() && !finding.gaps.empty();
  return true;
}

// Parts whose content is XML: where plain decoding of damaged data gave bytes that still parse
// for a while, the place their form breaks tells where the damage is.
bool IsXmlName(const std::string& name) {
  auto endsWith = [&](std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
  };
  return endsWith(".xml") || endsWith(".rels") || endsWith(".vml");
}

// Decodes the stream once more with zlib, as far as `decoded` bytes, into the check of the
// XML's form: where it first breaks, if it does (never at the very start: content that is not
// XML at all names no place).
// The check of the XML's form as a place to decode into.
class FaultFinderOutput {
 public:
  explicit FaultFinderOutput(xml::XmlFaultFinder& finder) : m_finder(finder), m_space(new unsigned char[kWriteChunk]) {}
  unsigned char* Space() { return m_space.get(); }
  void Commit(size_t length) { m_finder.Write(m_space.get(), length); }
  bool FailedSoFar() const { return m_finder.Failed(); }

 private:
  xml::XmlFaultFinder& m_finder;
  std::unique_ptr<unsigned char[]> m_space;
};

std::optional<XmlDamage> LocateXmlDamage(const PackageReader& package, uint64_t dataOffset, uint64_t available, uint64_t decoded,
                                         bool worksheet) {
  xml::XmlFaultFinder finder(worksheet);
  FaultFinderOutput output(finder);
  InflateRange(package, dataOffset, available, decoded, output);
  const std::optional<uint64_t> fault = finder.Fault();
  if (!fault || *fault == 0 || *fault >= decoded) return std::nullopt;
  return XmlDamage{*fault, finder.NumbersRows()};
}

// Whether `name` (after '<', up to the byte past it) is the start of an element that the
// repair can put back on its own after a gap: a row, a shared-string item, a paragraph, a
// table, a shape.
bool IsUnitStart(const unsigned char* name, size_t length) {
  size_t end = 0;
  while (end < length && name[end] != ' ' && name[end] != '>' && name[end] != '/' && name[end] != '\t' && name[end] != '\r' &&
         name[end] != '\n' && name[end] != '<')
    ++end;
  if (end == length || name[end] == '<') return false;
  std::string_view qname(reinterpret_cast<const char*>(name), end);
  const size_t colon = qname.find(':');
  const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  for (std::string_view unit : {"row", "si", "p", "tbl", "sp", "pic", "graphicFrame", "grpSp", "cxnSp"})
    if (local == unit) return true;
  return false;
}

// The first unit start in [from, size) of stored data at `dataOffset`; none when there is none.
std::optional<uint64_t> NextUnitStart(const PackageReader& package, uint64_t dataOffset, uint64_t from, uint64_t size, uint64_t& read) {
  constexpr size_t kWindow = 64 * 1024;
  constexpr size_t kLongestName = 48;  // a prefix, a local name and the byte after it
  std::vector<unsigned char> block(kWindow + kLongestName);
  for (uint64_t at = from; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
    const size_t got = package.ReadAt(dataOffset + at, block.data(), want);
    read += got;
    if (got == 0) return std::nullopt;
    const size_t scan = got == want && at + got < size ? std::min(got, kWindow) : got;
    for (size_t i = 0; i < scan; ++i) {
      const void* hit = std::memchr(block.data() + i, '<', scan - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - block.data());
      if (IsUnitStart(block.data() + i + 1, got - i - 1)) return at + i;
    }
    at += scan;
  }
  return std::nullopt;
}

// Stored XML whose CRC-32 does not match: the corrupt stretch begins where the XML stops making
// sense, and stored bytes keep their places, so what follows it is the part's own data at its
// own offsets. It ends at the first unit start after the fault from which the XML makes sense
// again, at least through that unit's end; a later fault begins another stretch. The stretches
// become gaps of known length (their bytes zero in the file), and the salvage puts back the
// units after them as it does after a deflate stream's gaps. Nothing changes when the XML
// holds no fault (the damage is in values that still parse: the CRC-32 alone tells of it).
void PlaceStoredDamage(const PackageReader& package, uint64_t dataOffset, uint64_t size, bool worksheet, OutputFile& out, EntryFinding& finding,
                       limits::SearchBudget& budget) {
  xml::XmlFaultFinder whole(worksheet);
  FaultFinderOutput intoWhole(whole);
  CopyRange(package, dataOffset, size, intoWhole);
  uint64_t checked = size;
  std::optional<uint64_t> fault = whole.Fault();
  if (!fault || *fault == 0 || *fault >= size) {
    budget.Spend(checked);
    return;
  }
  // Candidates that break again before their own unit ends cost a check each: all of them
  // together read no more than a few times the part.
  const uint64_t bound = limits::SaturatingAdd(limits::SaturatingMul(size, 8), 1u << 20);
  std::vector<CrateGap> gaps;
  while (fault) {
    const uint64_t damageAt = *fault;
    std::optional<uint64_t> resumeAt;
    std::optional<uint64_t> next;
    for (uint64_t from = damageAt + 1; checked < bound && budget.Allows(checked);) {
      const std::optional<uint64_t> candidate = NextUnitStart(package, dataOffset, from, size, checked);
      if (!candidate) break;
      xml::XmlFaultFinder rest(worksheet);
      rest.StartInside();
      FaultFinderOutput intoRest(rest);
      CopyRange(package, dataOffset + *candidate, size - *candidate, intoRest);
      const std::optional<uint64_t> again = rest.Fault();
      checked += again ? *again : size - *candidate;
      if (rest.FirstTopClosed()) {
        resumeAt = candidate;
        if (again) next = *candidate + *again;
        break;
      }
      from = *candidate + 1;
    }
    if (!resumeAt && checked >= bound) finding.searchesCut |= CRATE_SEARCH_RESUME;
    gaps.push_back(CrateGap{damageAt, resumeAt.value_or(size), 1, 1});
    fault = next;
  }
  budget.Spend(checked);
  out.Rewind();
  uint64_t at = 0;
  for (const CrateGap& gap : gaps) {
    CopyRange(package, dataOffset + at, gap.start - at, out);
    out.SkipTo(gap.end);
    at = gap.end;
  }
  CopyRange(package, dataOffset + at, size - at, out);
  finding.gaps = std::move(gaps);
}

struct Descriptor {
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  uint64_t length = 0;  // bytes the descriptor itself takes
};

// A data descriptor at `at` that describes `compressed` bytes of data, in any of its four
// layouts: with or without signature, 32- or 64-bit sizes. The layouts overlap (a 64-bit
// size reads as a 32-bit one followed by zero), so when several fit, the one whose
// uncompressed size matches `expected` wins, else the first that declares a non-zero size.
std::optional<Descriptor> DescriptorAt(const PackageReader& package, uint64_t at, uint64_t compressed,
                                       std::optional<uint64_t> expected = std::nullopt) {
  unsigned char d[24] = {};
  const size_t got = package.ReadAt(at, d, sizeof d);
  const bool withSignature = got >= 4 && LoadU32(d) == kDescriptorSignature;
  std::vector<Descriptor> fits;
  if (withSignature && got >= 16 && LoadU32(d + 8) == compressed) fits.push_back({compressed, LoadU32(d + 12), LoadU32(d + 4), 16});
  if (withSignature && got >= 24 && LoadU64(d + 8) == compressed) fits.push_back({compressed, LoadU64(d + 16), LoadU32(d + 4), 24});
  if (got >= 12 && LoadU32(d + 4) == compressed) fits.push_back({compressed, LoadU32(d + 8), LoadU32(d), 12});
  if (got >= 20 && LoadU64(d + 4) == compressed) fits.push_back({compressed, LoadU64(d + 12), LoadU32(d), 20});
  if (fits.empty()) return std::nullopt;
  for (const auto& f : fits)
    if (expected ? f.uncompressedSize == *expected : f.uncompressedSize != 0) return f;
  return fits.front();
}

struct DescriptorSearch {
  std::optional<Descriptor> descriptor;
  uint64_t nextHeader = UINT64_MAX;  // first header signature after the data start, if any
};

// For data whose length only its trailing descriptor tells: the first descriptor whose
// compressed size equals its distance from the data start. A descriptor with signature is
// recognised anywhere; one without only right before the next header signature. Stored data
// must also declare equal sizes. Compressed data cannot hold headers in the clear, so its
// search ends at the next header signature; stored data may (a package stored inside), so
// its search goes on to the end of the file.
// `budget` is what all searches of one call may still read; spent, searches end early, so
// that many such entries cannot make an extraction quadratic in the package size.
DescriptorSearch FindDescriptor(const PackageReader& package, uint64_t dataOffset, bool stored, uint64_t& budget) {
  DescriptorSearch search;
  const uint64_t size = package.Size();
  std::vector<unsigned char> block(kChunk);
  for (uint64_t start = dataOffset; start + 4 <= size && budget > 0;) {
    const size_t got = package.ReadAt(start, block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), budget)));
    budget -= std::min<uint64_t>(budget, got);
    if (got < 4) break;
    for (size_t i = 0; i + 4 <= got; ++i) {
      const void* hit = std::memchr(block.data() + i, 'P', got - 3 - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - block.data());
      const uint32_t window = LoadU32(block.data() + i);
      const uint64_t at = start + i;
      if (window == kDescriptorSignature) {
        auto d = DescriptorAt(package, at, at - dataOffset, stored ? std::optional<uint64_t>(at - dataOffset) : std::nullopt);
        if (d && (!stored || d->uncompressedSize == d->compressedSize)) {
          search.descriptor = d;
          return search;
        }
      } else if (window == kLocalHeaderSignature || window == kCentralHeaderSignature || window == kEndOfCentralSignature) {
        search.nextHeader = std::min(search.nextHeader, at);
        for (uint64_t width : {12u, 20u}) {
          if (at < dataOffset + width) continue;
          const uint64_t distance = at - width - dataOffset;
          auto d = DescriptorAt(package, at - width, distance, stored ? std::optional<uint64_t>(distance) : std::nullopt);
          if (d && (!stored || d->uncompressedSize == d->compressedSize)) {
            search.descriptor = d;
            return search;
          }
        }
        if (!stored) return search;
      }
    }
    start += got - 3;
  }
  return search;
}

// The local time an entry's header gives (MS-DOS form), as packing writes it back; none when the
// fields hold no valid date.
std::optional<time_t> DosTime(uint16_t time, uint16_t date) {
  struct tm t {};
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = (time >> 11) & 0x1F;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59) return std::nullopt;
  const time_t when = mktime(&t);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  return when;
}

}  // namespace

CZipExtractor::CZipExtractor(std::u16string packagePath, std::u16string outputFolder, const CrateWatcher* watcher)
    : m_packagePath(std::move(packagePath)), m_outputFolder(std::move(outputFolder)), m_watcher(watcher) {}

bool CZipExtractor::Run(EntryRecord& record) {
  record = EntryRecord();
  if (!m_package.Open(port::NarrowPath(m_packagePath))) return false;
  // The folder is known from here on: parts a later step writes there can be recorded.
  record = EntryRecord(m_outputFolder, {});
  m_record = EntryRecord(m_outputFolder, port::NarrowPath(m_packagePath));
  m_outputBudget = limits::SaturatingMul(m_package.Size(), kMaxDeflateRatio);
  m_searchBudget = limits::SaturatingAdd(limits::SaturatingMul(m_package.Size(), 8), 64u << 20);
  m_budget = limits::SearchBudget::ForInput(m_package.Size());
  try {
    std::thread worker([this, control = limits::ThisThreadsControl()] {
      limits::ControlScope scope(control);
      ScanAndExtract();
    });
    worker.join();
  } catch (const std::system_error&) {
    // The worker could not start: nothing is extracted, yet the package was read.
  }
  if (m_scanFailed && m_record.Findings().empty()) return false;
  m_record.Trim();
  record = std::move(m_record);
  return true;
}

void CZipExtractor::ScanAndExtract() {
  // Memory running out part-way ends the worker; the pairs recorded so far stay paired.
  try {
    m_central = CentralDirectory::Read(m_package);
    LocalHeaderScanner scanner(m_package, m_central.EndRecord());
    WriteBehind writer;
    m_writer = &writer;
    std::unordered_set<uint64_t> headersFound;
    for (uint64_t p = 0; auto entry = scanner.Next(p);) {
      // Between entries: the entry a stop came in is not written in full, and none after it
      // is recorded.
      if (limits::StopRequested()) break;
      headersFound.insert(entry->headerOffset);
      Extracted x = ExtractEntry(*entry);
      m_record.AddFinding(std::move(x.finding));
      // Data known to be whole is passed over: headers in it are a package stored inside this
      // one. Everywhere else the scan looks on right after the name, so that what follows
      // damaged or unchecked data is still found.
      if (x.verifiedEnd) scanner.PassOver(entry->DataOffset(), *x.verifiedEnd);
      else if (x.storedEnd) scanner.PassOver(entry->DataOffset(), *x.storedEnd);
      p = entry->NameEnd();
    }
    // An entry whose local header was damaged past reading is still where the central directory
    // says, with the sizes and CRC-32 it records: taken only when its data matches them whole.
    for (const CentralRecord* listed : m_central.InOffsetOrder()) {
      if (limits::StopRequested()) break;
      if (headersFound.count(listed->headerOffset)) continue;
      // The same content found under its name elsewhere (the directory's offsets moved by damage).
      if (const std::optional<size_t> at = m_record.Find(port::ToUtf16(listed->name)))
        if (const std::optional<RawOrigin>& origin = m_record.At(*at).origin; origin && origin->crc == listed->crc) continue;
      if (const std::optional<ZipLocalEntry> entry = ListedEntry(*listed)) m_record.AddFinding(std::move(ExtractEntry(*entry).finding));
    }
    if (!m_record.Findings().empty()) m_record.AddMissingBookkeepingNames();
  } catch (const std::bad_alloc&) {
    m_scanFailed = true;
  }
}

CZipExtractor::Extracted CZipExtractor::ExtractEntry(const ZipLocalEntry& entry) {
  Extracted x;
  EntryFinding& finding = x.finding;
  finding.name = port::ToUtf16(entry.name);
  finding.headerOffset = entry.headerOffset;
  finding.declaredSize = entry.uncompressedSize;
  if (IsUnsafeEntryName(entry.name)) {
    finding.kind = CRATE_ENTRY_UNSAFE_NAME;
    return x;
  }
  const CentralRecord* central = m_central.At(entry.headerOffset, entry.name);
  const ZipLocalEntry sized = WithCentralSizes(entry, central);
  const bool streamed = (sized.flags & kFlagDescriptor) && sized.compressedSize == 0;
  const bool folder = entry.name.back() == '/' || (sized.compressedSize == 0 && !streamed);
  // A name met again. Entries are written in file order, each over the last (an update appended
  // to a package means just that), except that a damaged entry never replaces one that verified.
  // Where the central directory lists the name at another local header that really carries it,
  // this one is a leftover of an earlier save: the listed one is the entry, wherever it stands.
  const std::optional<uint64_t> listedAt = folder ? std::nullopt : m_central.ListedOffset(entry.name);
  if (listedAt && *listedAt != entry.headerOffset) {
    const std::optional<ZipLocalEntry> listed = ReadLocalHeader(m_package, *listedAt);
    if (listed && listed->name == entry.name) {
      finding.kind = CRATE_ENTRY_DUPLICATE;
      return x;
    }
  }
  std::vector<CrateFinding>& findings = m_record.Findings();
  const size_t position = m_record.Add(finding.name, folder);
  if (m_writtenFinding.size() <= position) m_writtenFinding.resize(position + 1, 0);
  const uint32_t earlier = m_writtenFinding[position];
  const bool listedHere = listedAt == entry.headerOffset;
  const bool overVerified = !folder && !listedHere && earlier != 0 &&
                            (findings[earlier - 1].kind == CRATE_ENTRY_OK || findings[earlier - 1].kind == CRATE_ENTRY_CORRECTED);
  const std::string name = port::NarrowPath(finding.name);
  const bool foldersMade = m_tree.CreateEntryFolders(name, folder);
  if (folder) {
    finding.kind = foldersMade ? CRATE_ENTRY_FOLDER : CRATE_ENTRY_NOT_WRITTEN;
    return x;
  }
  uint64_t dataLength = UINT64_MAX;  // unknown unless the data's exact extent was seen
  // Over a file that verified, the entry is written beside it first, and takes its name only
  // when it verifies too.
  const std::string beside = name + ".sheetmend-next";
  x.verifiedEnd = WriteEntryFile(sized, overVerified ? beside : name, finding, &dataLength, central);
  if (!x.verifiedEnd && sized.method == 0 && !streamed && finding.kind != CRATE_ENTRY_NOT_WRITTEN &&
      EntryBoundaryAt(m_package, limits::SaturatingAdd(sized.DataOffset(), sized.compressedSize), sized.flags & kFlagDescriptor, sized.compressedSize))
    x.storedEnd = sized.DataOffset() + sized.compressedSize;
  if (overVerified) {
    const std::string folderText = port::NarrowPath(m_outputFolder);
    const bool verified = x.verifiedEnd && (finding.kind == CRATE_ENTRY_OK || finding.kind == CRATE_ENTRY_CORRECTED);
    const std::u16string besidePath = port::WidePath(folderText + beside);
    bool replaced = false;
    if (verified) {
      replaced = port::RenameOver(besidePath, port::WidePath(folderText + name));
    } else {
      std::error_code ec;
      std::filesystem::remove(port::FsPath(folderText + beside), ec);
    }
    if (!replaced) {
      finding.kind = CRATE_ENTRY_DUPLICATE;
      finding.gaps.clear();
      finding.vouchedBytes = 0;
      finding.placedByXml = false;
      return x;
    }
  }
  // The file now holds this entry's content: its origin is this entry's data when verified, and
  // none otherwise (an earlier entry of the name may have left one).
  std::optional<RawOrigin>& origin = m_record.At(position).origin;
  origin.reset();
  // A corrected entry's data still holds the flipped bit: it is packed from its file.
  if (x.verifiedEnd && finding.kind == CRATE_ENTRY_OK && dataLength != UINT64_MAX && (sized.method == 0 || sized.method == 8))
    origin = RawOrigin{.dataOffset = sized.DataOffset(), .compressedSize = dataLength, .uncompressedSize = finding.decodedSize, .crc = finding.crc, .method = sized.method};
  if (earlier != 0) findings[earlier - 1].kind = CRATE_ENTRY_DUPLICATE;
  m_writtenFinding[position] = static_cast<uint32_t>(findings.size() + 1);  // the finding this one is about to be
  return x;
}

ZipLocalEntry CZipExtractor::WithCentralSizes(const ZipLocalEntry& entry, const CentralRecord* central) const {
  if (!central || central->compressedSize == 0) return entry;
  const bool descriptor = entry.flags & kFlagDescriptor;
  const bool streamed = descriptor && entry.compressedSize == 0;
  if (!streamed && entry.compressedSize == central->compressedSize && entry.uncompressedSize == central->uncompressedSize) return entry;
  auto leadsOn = [&](uint64_t compressed) {
    return EntryBoundaryAt(m_package, limits::SaturatingAdd(entry.DataOffset(), compressed), descriptor, compressed);
  };
  if ((!streamed && leadsOn(entry.compressedSize)) || !leadsOn(central->compressedSize)) return entry;
  ZipLocalEntry sized = entry;
  sized.compressedSize = central->compressedSize;
  sized.uncompressedSize = central->uncompressedSize;
  if (streamed) sized.crc = central->crc;
  return sized;
}

namespace {

// Whether the `compressed` bytes at `offset`, stored (method 0) or one deflate stream ending at
// their last byte (8), give exactly `size` bytes of CRC-32 `crc`.
bool DataMatches(const PackageReader& package, uint64_t offset, uint16_t method, uint64_t compressed, uint64_t size, uint32_t crc) {
  constexpr size_t kChunk = 64u << 10;
  std::vector<unsigned char> in(kChunk), out(method == 0 ? 0 : kChunk);
  uLong sum = crc32(0L, Z_NULL, 0);
  if (method == 0) {
    if (compressed != size) return false;
    for (uint64_t at = 0; at < compressed;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, compressed - at));
      if (package.ReadAt(offset + at, in.data(), want) != want) return false;
      sum = crc32(sum, in.data(), static_cast<uInt>(want));
      at += want;
    }
    return sum == crc;
  }
  if (method != 8) return false;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint64_t fed = 0, produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK && produced <= size) {
    if (z.avail_in == 0) {
      if (fed == compressed) break;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, compressed - fed));
      if (package.ReadAt(offset + fed, in.data(), want) != want) break;
      fed += want;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(want);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = out.size() - z.avail_out;
    sum = crc32(sum, out.data(), static_cast<uInt>(got));
    produced += got;
  }
  const bool whole = rc == Z_STREAM_END && fed - z.avail_in == compressed;
  inflateEnd(&z);
  return whole && produced == size && sum == crc;
}

}  // namespace

std::optional<ZipLocalEntry> CZipExtractor::ListedEntry(const CentralRecord& listed) const {
  if (listed.name.empty() || listed.name.back() == '/' || listed.compressedSize == 0 || IsUnsafeEntryName(listed.name) ||
      (listed.method != 0 && listed.method != 8) || listed.uncompressedSize > m_outputBudget || listed.headerOffset >= m_package.Size())
    return std::nullopt;
  ZipLocalEntry entry;
  entry.headerOffset = listed.headerOffset;
  entry.versionNeeded = 20;
  entry.flags = listed.flags;
  entry.method = listed.method;
  entry.modTime = listed.modTime;
  entry.modDate = listed.modDate;
  entry.crc = listed.crc;
  entry.compressedSize = listed.compressedSize;
  entry.uncompressedSize = listed.uncompressedSize;
  entry.name = listed.name;
  if (listed.name.size() > kLongestPlausibleLength) return std::nullopt;
  entry.nameLength = static_cast<uint16_t>(listed.name.size());
  // The header's extra field length, when that field survived, else the first length whose data
  // ends at a header or descriptor; producers write short extra fields or none.
  std::vector<uint16_t> extras;
  unsigned char fields[2];
  if (m_package.ReadAt(limits::SaturatingAdd(listed.headerOffset, 28), fields, 2) == 2 && LoadU16(fields) <= kLongestPlausibleLength)
    extras.push_back(LoadU16(fields));
  constexpr uint16_t kLongestExtraTried = 1024;
  for (uint16_t extra = 0; extra <= kLongestExtraTried; ++extra) extras.push_back(extra);
  const bool descriptor = listed.flags & kFlagDescriptor;
  for (const uint16_t extra : extras) {
    entry.extraLength = extra;
    const uint64_t data = entry.DataOffset();
    if (data >= m_package.Size() || !EntryBoundaryAt(m_package, limits::SaturatingAdd(data, listed.compressedSize), descriptor, listed.compressedSize))
      continue;
    if (DataMatches(m_package, data, listed.method, listed.compressedSize, listed.uncompressedSize, listed.crc)) return entry;
  }
  return std::nullopt;
}

// How long the written file is (the declared size when the data can plausibly produce it):
//   stored:  what was copied; copies never exceed the bytes the package holds.
//   deflate: a stream that reached its end gives exactly what it decoded. A broken or cut
//            stream gives the declared size, but at most 1032 bytes per compressed byte
//            present and never less than what decoded; the rest is zero.
//   other:   zero bytes, as many as for a broken deflate stream of the same data.
// All entries of one call together stay within 1032 bytes per byte of the package.
std::optional<uint64_t> CZipExtractor::WriteEntryFile(const ZipLocalEntry& entry, const std::string& name, EntryFinding& finding,
                                                     uint64_t* dataLength, const CentralRecord* central) {
  // Never through a link: a folder on the way or the file itself that is one stops the entry.
  const port::FileHandle file = m_tree.OpenEntryFile(name);
  if (file == port::kNoFile) {
    finding.kind = CRATE_ENTRY_NOT_WRITTEN;
    return std::nullopt;
  }
  // Data that the file cuts short will hardly verify, and a verdict counts only for data that
  // does: such an entry is not shown to the watcher (the caller checks its file if need be).
  const bool cutShort = !((entry.flags & kFlagDescriptor) && entry.compressedSize == 0) &&
                        (entry.DataOffset() >= m_package.Size() || m_package.Size() - entry.DataOffset() < entry.compressedSize);
  OutputFile out(*m_writer, file, cutShort ? nullptr : m_watcher, finding.name.c_str());
  // The part keeps the time its producer gave it, so a repaired package carries its entries'
  // own times and two repairs of one input are the same to the byte.
  struct ModifiedOnClose {
    OutputFile& out;
    std::optional<time_t> when;
    ~ModifiedOnClose() {
      if (when) out.SetModified(*when);
    }
  } keepTime{out, DosTime(entry.modTime, entry.modDate)};
  const uint64_t packageSize = m_package.Size();
  const uint64_t dataOffset = entry.DataOffset();
  const uint64_t searchedBefore = m_budget.Spent();
  const uint64_t present = dataOffset < packageSize ? packageSize - dataOffset : 0;
  const bool streamed = (entry.flags & kFlagDescriptor) && entry.compressedSize == 0;
  const bool xml = IsXmlName(entry.name);
  const bool worksheet = xml && entry.name.find("worksheets/") != std::string::npos;
  const uint64_t budget = m_outputBudget;
  bool budgetBound = false;  // a limit was cut to the budget
  auto limited = [&](uint64_t wanted) {
    if (wanted > budget) budgetBound = true;
    return std::min(wanted, budget);
  };
  uint64_t length = 0;  // final file length before the budget
  uint64_t declared = entry.uncompressedSize;
  CrateFindingKind kind = CRATE_ENTRY_OK;
  // Where the entry's data (and its descriptor) ends, and the CRC-32 its producer recorded: with
  // flag bit 3 the descriptor after the data holds it, else the header does.
  uint64_t dataEnd = dataOffset;
  std::optional<uint32_t> recordedCrc;
  if (!(entry.flags & kFlagDescriptor) || entry.crc != 0) recordedCrc = entry.crc;
  // The central directory's record verifies data whose local header or descriptor is damaged:
  // the data matches it whole.
  auto matchesCentral = [&] { return central && out.Written() == central->uncompressedSize && out.Crc() == central->crc; };
  // Data that did not decode to its recorded size and CRC-32: one flipped bit is looked for,
  // and when turning it back gives both the entry is whole again. Data that decoded cleanly to
  // its size has the flip weighed from one decoding; data that a flip broke (decoding fails, or
  // gives another size) has every bit before the failure tried, in small parts only.
  // The CRC-32 alone cannot tell one flip from several whose changes of it add up to the same:
  // the bit counts as found (CORRECTED) only when the content itself says so too (decoding
  // broke, or the XML's form or numbering did, and with the bit turned back it is one whole
  // document); otherwise it is PROBABLY_CORRECTED.
  auto turnBackFlip = [&](uint64_t compressed) -> std::optional<CrateFindingKind> {
    if (!recordedCrc || (*recordedCrc == out.Crc() && out.Written() == declared) || matchesCentral()) return std::nullopt;
    const bool decodingBroke = out.Written() != declared;
    const flate::CompressedReader data = ReadFromPackage(m_package, dataOffset);
    std::vector<uint32_t> targets{*recordedCrc};
    if (central && central->crc != *recordedCrc) targets.push_back(central->crc);
    std::optional<uint64_t> bit;
    uint32_t target = *recordedCrc;
    bool cutShort = false;  // told only when no search found the bit
    for (const uint32_t crc : targets) {
      flate::FlipSearch search;
      if (entry.method == 0) {
        if (out.Written() == declared) search = flate::FindFlippedStoredBit(data, declared, crc, m_budget);
        cutShort = cutShort || search.cutShort;
      } else {
        if (out.Written() == declared) search = flate::FindFlippedBit(data, compressed, declared, crc, m_budget);
        cutShort = cutShort || search.cutShort;
        if (!search.bit) search = flate::FindFlippedBitByTrial(data, compressed, declared, crc, m_budget);
        cutShort = cutShort || search.cutShort;
      }
      bit = search.bit;
      target = crc;
      if (bit) break;
    }
    if (!bit && cutShort) finding.searchesCut |= CRATE_SEARCH_FLIPPED_BIT;
    if (!bit) return std::nullopt;
    auto decode = [&](auto& into, std::optional<uint64_t> flip) {
      if (entry.method == 0) CopyRange(m_package, dataOffset, declared, into, flip);
      else InflateRange(m_package, dataOffset, compressed, declared, into, flip);
    };
    out.Rewind();
    decode(out, bit);
    if (out.Written() == declared && out.Crc() == target) {
      recordedCrc = target;
      if (!xml) return decodingBroke ? CRATE_ENTRY_CORRECTED : CRATE_ENTRY_PROBABLY_CORRECTED;
      xml::XmlFaultFinder before(worksheet), after(worksheet);
      FaultFinderOutput intoBefore(before), intoAfter(after);
      decode(intoAfter, bit);
      if (after.Whole()) decode(intoBefore, std::nullopt);
      return after.Whole() && (decodingBroke || before.Fault()) ? CRATE_ENTRY_CORRECTED : CRATE_ENTRY_PROBABLY_CORRECTED;
    }
    out.Rewind();
    decode(out, std::nullopt);  // the search and the decoder disagree: the data goes as it was
    return std::nullopt;
  };
  auto takeDescriptorAfter = [&](uint64_t compressed, bool exact) {
    dataEnd = dataOffset + compressed;
    if (exact) *dataLength = compressed;
    if (!(entry.flags & kFlagDescriptor)) return;
    if (auto d = DescriptorAt(m_package, dataEnd, compressed, declared)) {
      recordedCrc = d->crc;
      dataEnd += d->length;
    }
  };

  if (!streamed) {
    const uint64_t available = std::min(entry.compressedSize, present);
    const uint64_t plausible = entry.method == 0 ? available : limits::SaturatingMul(available, kMaxDeflateRatio);
    // Data that is all there, with its CRC-32 in the header, is most likely whole: the fast
    // decoder goes first, and anything but the promised result is decoded anew as ever.
    const bool likelyWhole = entry.method == 8 && !(entry.flags & kFlagDescriptor) && available == entry.compressedSize &&
                             declared <= plausible && declared <= budget;
    if (likelyWhole && InflateVerified(m_package, dataOffset, available, declared, entry.crc, out)) {
      kind = CRATE_ENTRY_OK;
      takeDescriptorAfter(available, true);
      length = out.Written();
    } else if (entry.method == 8) {
      if (likelyWhole) out.Rewind();
      const InflateResult r = InflateRange(m_package, dataOffset, available, limited(std::min(declared, plausible)), out);
      if (out.Written() == declared) {
        kind = CRATE_ENTRY_OK;
        takeDescriptorAfter(r.consumed, r.end == InflateEnd::StreamEnd);
      } else if (r.end == InflateEnd::StreamEnd && r.consumed < available && available == entry.compressedSize) {
        // The stream "ended" well before its data did: damage made a block look final.
        kind = CRATE_ENTRY_DECODE_FAILED;
      } else if (r.end == InflateEnd::StreamEnd) kind = CRATE_ENTRY_DATA_SHORT;
      else if (available < entry.compressedSize && r.end == InflateEnd::InputExhausted) kind = CRATE_ENTRY_DATA_SHORT;
      else kind = CRATE_ENTRY_DECODE_FAILED;
      // A stream that ended cleanly has said all it holds; only a broken one is padded.
      const bool endedEarly = r.end == InflateEnd::StreamEnd && r.consumed < available && available == entry.compressedSize &&
                              out.Written() != declared;
      length = r.end == InflateEnd::StreamEnd && !endedEarly ? out.Written() : std::min(declared, plausible);
      const bool exact = available == entry.compressedSize;
      // The descriptor, if any, holds the CRC-32 the search needs.
      if (exact && !recordedCrc) takeDescriptorAfter(available, true);
      if (const auto fixed = exact ? turnBackFlip(available) : std::nullopt) {
        kind = *fixed;
        length = declared;
        takeDescriptorAfter(available, true);
      } else if (r.end == InflateEnd::DataError || endedEarly) {
        ResumeAfterDamage(m_package, dataOffset, available, exact, std::min(length, budget), out, finding, m_budget, xml, worksheet);
      } else if (xml && exact && (r.end == InflateEnd::StreamEnd || r.end == InflateEnd::OutputFull) && recordedCrc && *recordedCrc != out.Crc() &&
                 !matchesCentral()) {
        // The stream decoded to its end, yet not to what was recorded: damage that decodes.
        const std::optional<XmlDamage> fault = LocateXmlDamage(m_package, dataOffset, available, out.Written(), worksheet);
        const uint64_t whole = std::min(declared, plausible);
        if (fault && ResumeAfterDamage(m_package, dataOffset, available, true, std::min(whole, budget), out, finding, m_budget, xml, worksheet, fault)) {
          length = whole;
          kind = CRATE_ENTRY_CRC_MISMATCH;
        }
      }
    } else if (entry.method == 0) {
      CopyRange(m_package, dataOffset, limited(std::min(declared, available)), out);
      kind = out.Written() == declared ? CRATE_ENTRY_OK : CRATE_ENTRY_DATA_SHORT;
      if (kind == CRATE_ENTRY_OK) takeDescriptorAfter(declared, true);
      if (kind == CRATE_ENTRY_OK) kind = turnBackFlip(declared).value_or(kind);
      if (kind == CRATE_ENTRY_OK && xml && recordedCrc && *recordedCrc != out.Crc() && !matchesCentral())
        PlaceStoredDamage(m_package, dataOffset, declared, worksheet, out, finding, m_budget);
      length = out.Written();
    } else {
      kind = CRATE_ENTRY_BAD_METHOD;
      length = std::min(declared, plausible);
    }
  } else if (entry.method == 8) {
    // Sizes follow the data: the stream's own end tells where the data stops.
    const InflateResult r = InflateRange(m_package, dataOffset, present, limited(limits::SaturatingMul(present, kMaxDeflateRatio)), out);
    const uint64_t decoded = out.Written();
    declared = decoded;
    length = decoded;
    const std::optional<Descriptor> descriptorAtEnd =
        r.end == InflateEnd::StreamEnd ? DescriptorAt(m_package, dataOffset + r.consumed, r.consumed, decoded) : std::nullopt;
    // The central directory describes a stream of this length when its descriptor is damaged.
    const bool centralAtEnd = r.end == InflateEnd::StreamEnd && !descriptorAtEnd && central && central->compressedSize == r.consumed;
    // A stream that ends where neither its descriptor nor another header follows did not end
    // there: damage made a block look final (one flipped bit does). Its descriptor, further on,
    // tells its size and CRC-32, and the rest of the stream is decoded past the damage.
    const bool endedEarly = r.end == InflateEnd::StreamEnd && !descriptorAtEnd && !centralAtEnd &&
                            !EntryBoundaryAt(m_package, dataOffset + r.consumed, true, r.consumed);
    if (r.end == InflateEnd::StreamEnd && !endedEarly) {
      dataEnd = dataOffset + r.consumed;
      *dataLength = r.consumed;
      if (descriptorAtEnd || centralAtEnd) {
        declared = descriptorAtEnd ? descriptorAtEnd->uncompressedSize : central->uncompressedSize;
        length = std::max(decoded, std::min(declared, limits::SaturatingMul(r.consumed, kMaxDeflateRatio)));
        recordedCrc = descriptorAtEnd ? descriptorAtEnd->crc : central->crc;
        if (descriptorAtEnd) dataEnd += descriptorAtEnd->length;
      }
      kind = declared == decoded ? CRATE_ENTRY_OK : CRATE_ENTRY_DECODE_FAILED;
      const bool declaredPlausible = declared <= limits::SaturatingMul(r.consumed, kMaxDeflateRatio);
      if (const auto fixed = declaredPlausible ? turnBackFlip(r.consumed) : std::nullopt) {
        kind = *fixed;
        length = declared;
      }
      // Decoded to its end, yet not to what was recorded: damage that decodes. Changed code
      // lengths can make such a stream end in step with its data yet longer or shorter than
      // the entry: the descriptor's size is still the entry's, and what follows the damage is
      // placed by it.
      if (kind != CRATE_ENTRY_CORRECTED && kind != CRATE_ENTRY_PROBABLY_CORRECTED && xml && recordedCrc && *recordedCrc != out.Crc() && declaredPlausible) {
        const std::optional<XmlDamage> fault = LocateXmlDamage(m_package, dataOffset, r.consumed, decoded, worksheet);
        if (fault && fault->at < declared &&
            ResumeAfterDamage(m_package, dataOffset, r.consumed, true, std::min(declared, budget), out, finding, m_budget, xml, worksheet, fault)) {
          length = declared;
          if (kind == CRATE_ENTRY_OK) kind = CRATE_ENTRY_CRC_MISMATCH;
        }
      }
    } else if (r.end == InflateEnd::InputExhausted) {
      kind = CRATE_ENTRY_DATA_SHORT;
    } else {
      kind = CRATE_ENTRY_DECODE_FAILED;
      if (auto d = FindDescriptor(m_package, dataOffset, false, m_searchBudget).descriptor) {
        declared = d->uncompressedSize;
        length = std::max(decoded, std::min(declared, limits::SaturatingMul(d->compressedSize, kMaxDeflateRatio)));
        recordedCrc = d->crc;
        if (const auto fixed = declared <= limits::SaturatingMul(d->compressedSize, kMaxDeflateRatio) ? turnBackFlip(d->compressedSize) : std::nullopt) {
          kind = *fixed;
          length = declared;
          dataEnd = dataOffset + d->compressedSize + d->length;
          *dataLength = d->compressedSize;
        } else if (r.end == InflateEnd::DataError || endedEarly) {
          ResumeAfterDamage(m_package, dataOffset, d->compressedSize, true, std::min(length, budget), out, finding, m_budget, xml, worksheet);
        }
      }
    }
  } else {
    const DescriptorSearch search = FindDescriptor(m_package, dataOffset, entry.method == 0, m_searchBudget);
    if (entry.method == 0) {
      if (search.descriptor) {
        declared = search.descriptor->uncompressedSize;
        CopyRange(m_package, dataOffset, limited(declared), out);
        kind = out.Written() == declared ? CRATE_ENTRY_OK : CRATE_ENTRY_DATA_SHORT;
        recordedCrc = search.descriptor->crc;
        if (kind == CRATE_ENTRY_OK) kind = turnBackFlip(declared).value_or(kind);
        if (kind == CRATE_ENTRY_OK && xml && *recordedCrc != out.Crc() && !matchesCentral())
          PlaceStoredDamage(m_package, dataOffset, declared, worksheet, out, finding, m_budget);
        dataEnd = dataOffset + declared + search.descriptor->length;
        *dataLength = declared;
      } else {
        // No descriptor: the data runs to the next header, or to the end of the file.
        const uint64_t end = std::min(search.nextHeader, packageSize);
        CopyRange(m_package, dataOffset, limited(end > dataOffset ? end - dataOffset : 0), out);
        declared = out.Written();
        kind = CRATE_ENTRY_DATA_SHORT;
      }
      length = out.Written();
    } else {
      kind = CRATE_ENTRY_BAD_METHOD;
      declared = search.descriptor ? search.descriptor->uncompressedSize : 0;
      length = search.descriptor ? std::min(declared, limits::SaturatingMul(search.descriptor->compressedSize, kMaxDeflateRatio)) : 0;
    }
  }

  const uint64_t needed = std::max(length, out.Written());
  out.ExtendTo(std::min(needed, budget));
  const bool overBudget = needed > budget || (budgetBound && out.Written() >= budget);
  finding.declaredSize = declared;
  finding.decodedSize = kind == CRATE_ENTRY_BAD_METHOD ? 0 : out.Written();
  finding.kind = overBudget || out.Failed() ? CRATE_ENTRY_NOT_WRITTEN : kind;
  finding.crc = out.Crc();
  finding.searchWork = m_budget.Spent() - searchedBefore;
  m_outputBudget -= std::min(m_outputBudget, needed);
  const int32_t watched = out.EndWatch();
  const bool written = finding.kind != CRATE_ENTRY_NOT_WRITTEN && finding.kind != CRATE_ENTRY_BAD_METHOD;
  if (written && finding.kind != CRATE_ENTRY_CORRECTED && finding.kind != CRATE_ENTRY_PROBABLY_CORRECTED && finding.gaps.empty() &&
      matchesCentral()) {
    // Whole by the central directory's record, whatever the local header or descriptor said.
    finding.kind = CRATE_ENTRY_OK;
    finding.declaredSize = central->uncompressedSize;
    recordedCrc = central->crc;
    const uint64_t end = limits::SaturatingAdd(dataOffset, central->compressedSize);
    if (dataEnd <= dataOffset && EntryBoundaryAt(m_package, end, entry.flags & kFlagDescriptor, central->compressedSize)) dataEnd = end;
  }
  if ((finding.kind != CRATE_ENTRY_OK && finding.kind != CRATE_ENTRY_CORRECTED && finding.kind != CRATE_ENTRY_PROBABLY_CORRECTED) || !recordedCrc)
    return std::nullopt;
  if (*recordedCrc != finding.crc) {
    finding.kind = CRATE_ENTRY_CRC_MISMATCH;
    return std::nullopt;
  }
  // What was watched is what its producer wrote: only then does the verdict stand for the part.
  finding.watched = watched;
  return dataEnd;
}

}  // namespace cratekit
