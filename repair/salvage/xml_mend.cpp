// Each fault is found by the lexical checker on the text mended so far, so the mender follows
// the one tokenizer the salvage uses; the text streams through once.
#include "repair/salvage/xml_mend.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "port/file_io.h"
#include "port/fs_path.h"
#include "repair/salvage/salvage_stop.h"
#include "repair/salvage/salvage_xml.h"

namespace salvage {
namespace {

// Text held past a settle point before the next is made. A fault is noticed at most a
// reference's length (or a UTF-8 sequence's) after its first byte, far less than this.
constexpr size_t kSettleEvery = 1u << 17;
constexpr size_t kReadPiece = 1u << 16;

const char* FaultName(LexicalFault fault) {
  switch (fault) {
    case LexicalFault::ForbiddenCharacter: return "a character XML does not allow";
    case LexicalFault::InvalidUtf8: return "a byte that is not UTF-8";
    case LexicalFault::BadReference: return "an unescaped '&'";
    case LexicalFault::LessThanInAttribute: return "an unescaped '<' in an attribute value";
    case LexicalFault::Declaration: return "a document type declaration";
    default: return "a fault";
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Mends the fault at `at`; false when the fault is not one that can be mended in place.
bool MendAt(std::string& text, LexicalFault fault, size_t at) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  switch (fault) {
    case LexicalFault::ForbiddenCharacter:
      if (c < 0x20) {
        text.erase(at, 1);
        return true;
      }
      // U+FFFE or U+FFFF: a character, only not one XML allows.
      if (text.compare(at, 2, "\xEF\xBF") == 0 && at + 2 < text.size()) {
        text.replace(at, 3, kReplacement);
        return true;
      }
      return false;
    case LexicalFault::InvalidUtf8:
      text.replace(at, 1, kReplacement);
      return true;
    case LexicalFault::BadReference:
      if (c != '&') return false;
      text.insert(at + 1, "amp;");
      return true;
    case LexicalFault::LessThanInAttribute:
      if (c != '<') return false;
      text.replace(at, 1, "&lt;");
      return true;
    default:
      return false;
  }
}

XmlMend Described(const LexicalMender& mender) {
  XmlMend result;
  result.mended = true;
  result.count = mender.Count();
  result.firstOffset = mender.FirstOffset();
  result.detail = std::to_string(result.count) + (result.count == 1 ? " fault" : " faults") + " mended in place (first: " +
                  FaultName(mender.FirstFault()) + ", at byte " + std::to_string(result.firstOffset) + ")";
  return result;
}

}  // namespace

LexicalMender::LexicalMender(Sink sink, uint64_t maxFaults) : m_sink(std::move(sink)), m_maxFaults(maxFaults) {}

bool LexicalMender::Feed(std::string_view piece) {
  if (m_failed) return false;
  m_pending.append(piece);
  m_live.Feed(piece);
  m_scanned += piece.size();
  return Settle(false);
}

bool LexicalMender::Finish() { return !m_failed && Settle(true) && m_sink(m_pending); }

// The first fault of the text so far is the first of the whole part: the checker keeps the first
// it meets, and nothing later can come before it.
bool LexicalMender::Settle(bool finished) {
  for (;;) {
    ThrowIfStopped();
    if (!finished && !m_live.Failed()) break;
    const LexicalFinding finding = XmlLexicalChecker(m_live).Finish();
    if (finding.fault == LexicalFault::None) break;
    if (!MendFault(finding)) {
      m_failed = true;
      return false;
    }
  }
  const uint64_t end = m_olderAt + m_pending.size();
  if (!finished && end - m_newerAt >= kSettleEvery) {
    // What lies before the newer point can no longer change: hand it on.
    const size_t settled = static_cast<size_t>(m_newerAt - m_olderAt);
    if (!m_sink(std::string_view(m_pending).substr(0, settled))) {
      m_failed = true;
      return false;
    }
    m_pending.erase(0, settled);
    m_older = std::move(m_newer);
    m_olderAt = m_newerAt;
    m_newer = m_live;
    m_newerAt = end;
  }
  return true;
}

bool LexicalMender::MendFault(const LexicalFinding& finding) {
  if (m_count >= m_maxFaults || finding.offset < m_olderAt) return false;
  if (!MendAt(m_pending, finding.fault, static_cast<size_t>(finding.offset - m_olderAt))) return false;
  if (m_count == 0) {
    m_firstFault = finding.fault;
    m_firstOffset = finding.offset;
  }
  ++m_count;
  // The checker reads the text again from the last settle point before the fault.
  if (finding.offset < m_newerAt) {
    m_newer = m_older;
    m_newerAt = m_olderAt;
  }
  m_live = m_newer;
  const std::string_view again = std::string_view(m_pending).substr(static_cast<size_t>(m_newerAt - m_olderAt));
  m_live.Feed(again);
  m_scanned += again.size();
  return true;
}

XmlMend MendLexicalFaults(std::string_view data, uint64_t maxFaults) {
  std::string text;
  LexicalMender mender([&](std::string_view piece) {
    text.append(piece);
    return true;
  }, maxFaults);
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += kReadPiece) ok = mender.Feed(data.substr(at, kReadPiece));
  if (!ok || !mender.Finish() || mender.Count() == 0 || !IsWellFormedXml(text)) return {};
  XmlMend result = Described(mender);
  result.xml = std::move(text);
  return result;
}

XmlMend MendLexicalFaultsInFile(const std::filesystem::path& path, const std::filesystem::path& outPath, limits::SearchBudget& budget,
                                uint64_t maxFaults) {
  XmlMend result;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return result;
  if (!budget.Allows(size * kMendUnitsPerByte)) {
    result.cutShort = true;
    return result;
  }
  FILE* in = port::OpenStdioPath(path, "rb");
  if (!in) return result;
  FILE* out = port::OpenStdioPath(outPath, "wb");
  if (!out) {
    std::fclose(in);
    return result;
  }
  LexicalMender mender([&](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size(); }, maxFaults);
  std::vector<char> buffer(kReadPiece);
  bool ok = true;
  for (size_t got; ok && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) ok = mender.Feed({buffer.data(), got});
  ok = ok && !std::ferror(in) && mender.Finish();
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  budget.Spend(mender.Scanned() * kMendUnitsPerByte);
  if (!ok || mender.Count() == 0 || !IsWellFormedXmlFile(port::FsPathText(outPath))) {
    std::filesystem::remove(outPath, ec);
    return result;
  }
  return Described(mender);
}

}  // namespace salvage
