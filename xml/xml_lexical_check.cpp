// A byte-level state machine: text, markup, attribute values, comments, CDATA sections,
// instructions and references are told apart by their delimiters alone. Plain ASCII, the bulk
// of any part, is skipped through a table without looking further.
#include "xml/xml_lexical_check.h"

#include "port/file_io.h"
#include "port/text.h"
#include "xml/characters.h"

#include <array>
#include <cstdio>
#include <vector>

namespace xml {
namespace {

// Per state, the bytes it must look at: controls and non-ASCII always, and its own delimiters.
// Everything else is skipped in a tight loop.
using ByteTable = std::array<bool, 256>;
constexpr ByteTable Notable(std::string_view delimiters) {
  ByteTable notable{};
  for (int c = 0; c < 256; ++c) notable[static_cast<size_t>(c)] = c < 0x20 || c >= 0x80;
  for (unsigned char c : delimiters) notable[c] = true;
  return notable;
}
constexpr ByteTable kTextBytes = Notable("<&");
constexpr ByteTable kTagBytes = Notable("\"'>");
constexpr ByteTable kDoubleQuotedBytes = Notable("\"<&");
constexpr ByteTable kSingleQuotedBytes = Notable("'<&");
constexpr ByteTable kCommentBytes = Notable("->");
constexpr ByteTable kCdataBytes = Notable("]>");
constexpr ByteTable kInstructionBytes = Notable("?>");
constexpr ByteTable kDeclarationBytes = Notable("[]>");
constexpr ByteTable kEveryByte = Notable("<>&\"'-]?[;!/");
// Markup just opened is told apart byte by byte ("<![CDATA[" from "<!DOCTYPE"): a few bytes at most.
constexpr ByteTable kAllBytes = [] {
  ByteTable all{};
  all.fill(true);
  return all;
}();

// After '<': a byte that makes it a start or end tag rather than a comment, CDATA section,
// document type or instruction.
bool OpensTag(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c == '/'; }

bool IsReferenceChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' || c == ':' ||
         c == '-' || c == '.' || c >= 0x80;
}

// Whether `text` (what lies between '&' and ';') is a reference that needs no DTD.
bool KnownReference(std::string_view text) {
  if (text == "amp" || text == "lt" || text == "gt" || text == "quot" || text == "apos") return true;
  if (text.size() < 2 || text[0] != '#') return false;
  const bool hex = text[1] == 'x';
  std::string_view digits = text.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t cp = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    if (cp > 0x10FFFF) return false;
  }
  return xml::IsXmlChar(cp);
}

// Longest reference text looked at: the longest known one is "#x10FFFF".
constexpr size_t kLongestReference = 16;

}  // namespace

void XmlLexicalChecker::TagByte(unsigned char c) {
  if (c == '"' || c == '\'') {
    m_state = State::Value;
    m_quote = static_cast<char>(c);
  } else if (c == '>') {
    m_state = State::Text;
  }
}

void XmlLexicalChecker::Fail(LexicalFault fault, uint64_t offset) {
  if (m_finding.fault == LexicalFault::None) m_finding = {fault, offset};
}

// A document type is where entities are declared, and the parsers that read a part later must
// never meet one: it is a fault like any byte consumers refuse (their own readers refuse it too).
void XmlLexicalChecker::DeclarationOpened() {
  m_state = State::Declaration;
  Fail(LexicalFault::Declaration, m_markupAt);
}

size_t XmlLexicalChecker::Character(const unsigned char* at, size_t available, bool last) {
  const xml::Utf8Step step = xml::DecodeUtf8(at, available);
  if (step.status == xml::Utf8Status::Incomplete) {
    if (last) Fail(LexicalFault::InvalidUtf8, m_offset);
    return last ? 1 : 0;
  }
  if (step.status == xml::Utf8Status::Invalid) {
    Fail(LexicalFault::InvalidUtf8, m_offset);
    return 1;
  }
  if (!xml::IsXmlChar(step.code)) Fail(LexicalFault::ForbiddenCharacter, m_offset);
  return step.length;
}

// What a character outside ASCII does to the state, wherever its bytes came from.
void XmlLexicalChecker::NonAsciiSeen(const char* bytes, size_t used) {
  if (m_state == State::Reference) {
    if (m_reference.size() >= kLongestReference) Fail(LexicalFault::BadReference, m_referenceAt);
    m_reference.append(bytes, used);
  } else if (m_state == State::MarkupOpen) {
    // "<!" and then no comment or CDATA section: a declaration; "<" and a name: a tag.
    if (m_markup.size() >= 2 && m_markup[1] == '!') DeclarationOpened();
    else m_state = State::Tag;
    m_closerMatched = 0;
  } else if (m_state == State::Comment || m_state == State::Cdata || m_state == State::Instruction) {
    m_closerMatched = 0;
  }
}

void XmlLexicalChecker::EndReference(uint64_t offset) {
  if (!KnownReference(m_reference)) Fail(LexicalFault::BadReference, m_referenceAt);
  (void)offset;
  m_state = m_afterReference;
}

void XmlLexicalChecker::Feed(std::string_view piece) {
  // A part is markup from its first visible byte to its last: anything else is no XML at all.
  for (size_t i = 0; i < piece.size() && !m_started; ++i) {
    const uint64_t at = m_fed + i;
    const char c = piece[i];
    if (at < 3 && at == m_bomBytes && c == "\xEF\xBB\xBF"[at]) {
      ++m_bomBytes;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    m_started = true;
    // Told at the end, unless a fault comes before it: a piece's bytes are all looked at
    // whatever the piece size, so the first fault is the same however the part is cut.
    if (c != '<') m_notMarkupAt = at;
  }
  const size_t last = piece.find_last_not_of(" \t\r\n");
  if (m_started && last != std::string_view::npos) m_lastVisible = piece[last];
  m_fed += piece.size();
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* end = p + piece.size();
  // A sequence cut by the last piece's end is completed first, from this piece's start.
  if (!m_carry.empty() && m_finding.fault == LexicalFault::None) {
    const size_t length = xml::Utf8SequenceLength(static_cast<unsigned char>(m_carry[0]));
    while (m_carry.size() < length && p < end) m_carry += static_cast<char>(*p++);
    if (m_carry.size() < length) return;
    const uint64_t resume = m_offset + m_carry.size();
    const size_t used = Character(reinterpret_cast<const unsigned char*>(m_carry.data()), m_carry.size(), true);
    NonAsciiSeen(m_carry.data(), used);
    m_carry.clear();
    m_offset = resume;
  }
  // Offsets are worked out from the position only where something needs one.
  const unsigned char* const begin = p;
  const uint64_t origin = m_offset;
  while (p < end && m_finding.fault == LexicalFault::None) {
    // The three states nearly every byte of a part is in, with their usual way out, in place.
    if (m_state == State::Text) {
      while (p < end && !kTextBytes[*p]) ++p;
      if (p + 1 < end && *p == '<' && OpensTag(p[1])) {
        m_state = State::Tag;
        p += 2;
        continue;
      }
    } else if (m_state == State::Tag) {
      while (p < end && !kTagBytes[*p]) ++p;
      if (p < end && *p == '>') {
        m_state = State::Text;
        ++p;
        continue;
      }
      if (p < end && (*p == '"' || *p == '\'')) {
        m_quote = static_cast<char>(*p);
        m_state = State::Value;
        ++p;
        continue;
      }
    } else if (m_state == State::Value) {
      const ByteTable& value = m_quote == '"' ? kDoubleQuotedBytes : kSingleQuotedBytes;
      while (p < end && !value[*p]) ++p;
      if (p < end && *p == static_cast<unsigned char>(m_quote)) {
        m_state = State::Tag;
        ++p;
        continue;
      }
    }
    if (p >= end) break;
    m_offset = origin + static_cast<uint64_t>(p - begin);
    // Everything else, one notable byte at a time: plain ASCII the state need not look at first.
    const ByteTable& notable = m_state == State::Text          ? kTextBytes
                               : m_state == State::Tag         ? kTagBytes
                               : m_state == State::Value       ? (m_quote == '"' ? kDoubleQuotedBytes : kSingleQuotedBytes)
                               : m_state == State::Comment     ? kCommentBytes
                               : m_state == State::Cdata       ? kCdataBytes
                               : m_state == State::Instruction ? kInstructionBytes
                               : m_state == State::Declaration ? kDeclarationBytes
                               : m_state == State::MarkupOpen  ? kAllBytes
                                                               : kEveryByte;
    const auto* start = p;
    while (p < end && !notable[*p]) ++p;
    if (m_state == State::Reference && p > start) {
      for (const auto* q = start; q < p; ++q) {
        if (!IsReferenceChar(*q) || m_reference.size() >= kLongestReference) {
          Fail(LexicalFault::BadReference, m_referenceAt);
          return;
        }
        m_reference += static_cast<char>(*q);
      }
    } else if ((m_state == State::Comment || m_state == State::Cdata || m_state == State::Instruction) && p > start) {
      m_closerMatched = 0;
    }
    m_offset += static_cast<uint64_t>(p - start);
    if (p >= end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const size_t used = Character(p, static_cast<size_t>(end - p), false);
      if (used == 0) {
        m_carry.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
        return;
      }
      NonAsciiSeen(reinterpret_cast<const char*>(p), used);
      p += used;
      m_offset += used;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      Fail(LexicalFault::ForbiddenCharacter, m_offset);
      return;
    }
    const uint64_t here = m_offset;
    ++p;
    ++m_offset;
    switch (m_state) {
      case State::Text:
        if (c == '<') {
          m_state = State::MarkupOpen;
          m_markup.assign(1, '<');
          m_markupAt = here;
        } else if (c == '&') {
          m_state = State::Reference;
          m_afterReference = State::Text;
          m_reference.clear();
          m_referenceAt = here;
        }
        break;
      case State::MarkupOpen: {
        m_markup += static_cast<char>(c);
        const std::string_view seen = m_markup;
        if (seen == "<!--") {
          m_state = State::Comment;
          m_closer = "-->";
          m_closerMatched = 0;
        } else if (seen == "<![CDATA[") {
          m_state = State::Cdata;
          m_closer = "]]>";
          m_closerMatched = 0;
        } else if (seen == "<?") {
          m_state = State::Instruction;
          m_closer = "?>";
          m_closerMatched = 0;
        } else if (seen.size() >= 2 && seen[1] == '!') {
          if (!std::string_view("<!--").starts_with(seen) && !std::string_view("<![CDATA[").starts_with(seen)) {
            DeclarationOpened();
            m_closerMatched = 0;  // bracket depth of an internal subset
          }
        } else {
          // A tag; the byte that told so is one of its own.
          m_state = State::Tag;
          TagByte(c);
        }
        break;
      }
      case State::Tag:
        TagByte(c);
        break;
      case State::Value:
        if (c == static_cast<unsigned char>(m_quote)) {
          m_state = State::Tag;
        } else if (c == '<') {
          Fail(LexicalFault::LessThanInAttribute, here);
        } else if (c == '&') {
          m_state = State::Reference;
          m_afterReference = State::Value;
          m_reference.clear();
          m_referenceAt = here;
        }
        break;
      case State::Comment:
      case State::Cdata:
      case State::Instruction:
        if (c == static_cast<unsigned char>(m_closer[m_closerMatched])) {
          if (++m_closerMatched == m_closer.size()) m_state = State::Text;
        } else if (!(m_closerMatched > 0 && c == static_cast<unsigned char>(m_closer[0]) && m_closer[m_closerMatched - 1] == m_closer[0])) {
          // "--->" and "]]]>" still end on their last three bytes.
          m_closerMatched = c == static_cast<unsigned char>(m_closer[0]) ? 1 : 0;
        }
        break;
      case State::Declaration:
        if (c == '[') ++m_closerMatched;
        else if (c == ']' && m_closerMatched > 0) --m_closerMatched;
        else if (c == '>' && m_closerMatched == 0) m_state = State::Text;
        break;
      case State::Reference:
        if (c == ';') {
          EndReference(here);
        } else if (!IsReferenceChar(c) || m_reference.size() >= kLongestReference) {
          Fail(LexicalFault::BadReference, m_referenceAt);
        } else {
          m_reference += static_cast<char>(c);
        }
        break;
    }
  }
  if (m_finding.fault == LexicalFault::None) m_offset = origin + static_cast<uint64_t>(end - begin);
}

LexicalFinding XmlLexicalChecker::Finish() {
  if (!m_carry.empty()) Fail(LexicalFault::InvalidUtf8, m_offset);
  if (m_state == State::Reference) Fail(LexicalFault::BadReference, m_referenceAt);
  if (m_notMarkupAt != UINT64_MAX && (m_finding.fault == LexicalFault::None || m_notMarkupAt < m_finding.offset)) m_finding = {LexicalFault::NotMarkup, m_notMarkupAt};
  if (!m_started || m_state != State::Text || m_lastVisible != '>') Fail(LexicalFault::NotMarkup, m_offset);
  return m_finding;
}

LexicalFinding CheckXmlLexically(std::string_view data) {
  XmlLexicalChecker checker;
  checker.Feed(data);
  return checker.Finish();
}

LexicalFinding CheckXmlFileLexically(const std::string& path) {
  FILE* in = port::OpenStdioFile(port::WidePath(path), "rb");
  if (!in) return {LexicalFault::Unreadable, 0};
  XmlLexicalChecker checker;
  std::vector<char> buffer(1u << 20);
  size_t got;
  while (!checker.Failed() && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) checker.Feed({buffer.data(), got});
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return {LexicalFault::Unreadable, 0};
  return checker.Finish();
}

}  // namespace xml
