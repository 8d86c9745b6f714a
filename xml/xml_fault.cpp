// Where decoded XML first stops making sense (the checks are listed in the header).
#include "xml/xml_fault.h"

#include <algorithm>
#include <cstring>

#include "xml/characters.h"
#include "xml/names.h"

namespace xml {
namespace {

constexpr unsigned kMaxReferenceLength = 32;
constexpr uint64_t kHashSeed = 1469598103934665603ull;
constexpr uint64_t kHashPrime = 1099511628211ull;

bool IsSpace(uint32_t c) { return c < 0x80 && IsXmlSpace(static_cast<char>(c)); }

bool IsHexDigit(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint64_t Mix(uint64_t hash, uint32_t c) { return (hash ^ c) * kHashPrime; }

}  // namespace

void XmlFaultFinder::Write(const unsigned char* data, size_t length) {
  size_t i = 0;
  // A character cut by the last write's end is completed first.
  while (m_carried > 0 && i < length && !Failed()) {
    m_carry[m_carried++] = data[i++];
    ++m_next;
    const xml::Utf8Step step = xml::DecodeUtf8(m_carry, m_carried);
    if (step.status == xml::Utf8Status::Incomplete) continue;
    m_carried = 0;
    if (!Decoded(step, m_charStart)) return;
  }
  while (i < length && !Failed()) {
    const unsigned char b = data[i];
    if (b < 0x80) {
      m_offset = m_next++;
      ++i;
      if (!Char(b)) return;
      continue;
    }
    const xml::Utf8Step step = xml::DecodeUtf8(data + i, length - i);
    const uint64_t start = m_next;
    if (step.status == xml::Utf8Status::Incomplete) {
      m_charStart = start;
      m_carried = static_cast<unsigned>(length - i);
      std::memcpy(m_carry, data + i, m_carried);
      m_next += m_carried;
      return;
    }
    i += step.length;
    m_next += step.length;
    if (!Decoded(step, start)) return;
  }
}

bool XmlFaultFinder::Decoded(const xml::Utf8Step& step, uint64_t start) {
  // A bad continuation byte is the fault itself; an overlong form or a surrogate is at its start.
  if (step.status == xml::Utf8Status::Invalid) {
    m_offset = start + step.fault;
    Fail();
    return false;
  }
  m_offset = start;
  return Char(step.code);
}

bool XmlFaultFinder::Char(uint32_t c) {
  // A byte order mark opens the document; anywhere else it is text.
  if (c == 0xFEFF && m_offset == 0) return true;
  if (!IsXmlChar(c)) {
    Fail();
    return false;
  }
  switch (m_state) {
    case State::Prolog:
    case State::Epilog:
      if (IsSpace(c)) return true;
      if (c == '<') {
        m_state = State::TagOpen;
        return true;
      }
      break;
    case State::Text:
      if (c == '<') m_state = State::TagOpen;
      else if (c == '&') {
        m_returnTo = State::Text;
        m_state = State::Reference;
        m_length = 0;
      }
      return true;
    case State::Reference:
      if (m_length == 0) {
        m_numeric = c == '#';
        m_hex = false;
        if (!m_numeric && !IsNameStart(c)) break;
        m_length = 1;
        return true;
      }
      if (c == ';') {
        // "&#;" and "&#x;" name nothing.
        if (m_numeric && (m_length == 1 || (m_hex && m_length == 2))) break;
        m_state = m_returnTo;
        return true;
      }
      if (++m_length > kMaxReferenceLength) break;
      if (m_numeric) {
        if (m_length == 2 && c == 'x') {
          m_hex = true;
          return true;
        }
        if (m_hex ? IsHexDigit(c) : (c >= '0' && c <= '9')) return true;
        break;
      }
      if (IsNameChar(c)) return true;
      break;
    case State::TagOpen:
      if (c == '/') {
        if (!InsideRoot() && !m_inside) break;
        m_state = State::EndTagOpen;
        return true;
      }
      if (c == '!') {
        m_state = State::MarkupDeclaration;
        m_matched = 0;
        return true;
      }
      if (c == '?') {
        m_state = State::Instruction;
        m_questionMark = false;
        return true;
      }
      // A second element at the top is let pass: parts are sometimes written as fragments.
      if (!IsNameStart(c)) break;
      m_state = State::StartName;
      m_hash = Mix(kHashSeed, c);
      m_name.assign(1, static_cast<char>(c < 0x80 ? c : '?'));
      m_r.clear();
      m_attributeR = false;
      return true;
    case State::StartName:
      if (IsNameChar(c)) {
        m_hash = Mix(m_hash, c);
        if (c == ':') m_name.clear();
        else if (m_name.size() < 8) m_name.push_back(static_cast<char>(c < 0x80 ? c : '?'));
        return true;
      }
      if (!IsSpace(c) && c != '>' && c != '/') break;
      m_element = m_name == "row" ? Numbered::Row : m_name == "c" ? Numbered::Cell : Numbered::None;
      if ((c == '>' || c == '/') && !NumberingHolds()) break;
      if (m_stack.size() >= kMaxXmlFaultDepth) {
        m_gaveUp = true;
        return false;
      }
      m_stack.push_back(m_hash);
      m_rootSeen = true;
      m_state = c == '>' ? State::Text : c == '/' ? State::EmptyEnd : State::InTag;
      return true;
    case State::InTag:
    case State::AfterValue:
      if (IsSpace(c)) {
        m_state = State::InTag;
        return true;
      }
      if (c == '>' || c == '/') {
        if (!NumberingHolds()) break;
        m_state = c == '>' ? State::Text : State::EmptyEnd;
        return true;
      }
      // An attribute must be set off from the value before it.
      if (m_state == State::InTag && IsNameStart(c)) {
        m_state = State::AttributeName;
        m_attributeR = c == 'r';
        return true;
      }
      break;
    case State::AttributeName:
      if (IsNameChar(c)) {
        m_attributeR = false;
        return true;
      }
      if (IsSpace(c)) {
        m_state = State::AfterAttributeName;
        return true;
      }
      if (c == '=') {
        m_state = State::BeforeValue;
        return true;
      }
      break;
    case State::AfterAttributeName:
      if (IsSpace(c)) return true;
      if (c == '=') {
        m_state = State::BeforeValue;
        return true;
      }
      break;
    case State::BeforeValue:
      if (IsSpace(c)) return true;
      if (c == '"' || c == '\'') {
        m_quote = static_cast<unsigned char>(c);
        m_state = State::Value;
        return true;
      }
      break;
    case State::Value:
      if (c == m_quote) {
        m_state = State::AfterValue;
        return true;
      }
      if (m_attributeR && m_r.size() < 16) m_r.push_back(static_cast<char>(c < 0x80 ? c : '?'));
      if (c == '<') break;
      if (c == '&') {
        m_returnTo = State::Value;
        m_state = State::Reference;
        m_length = 0;
      }
      return true;
    case State::EmptyEnd:
      if (c != '>') break;
      m_stack.pop_back();
      Popped();
      m_state = AfterMarkup();
      return true;
    case State::EndTagOpen:
      if (!IsNameStart(c)) break;
      m_hash = Mix(kHashSeed, c);
      m_state = State::EndName;
      return true;
    case State::EndName:
    case State::AfterEndName:
      if (m_state == State::EndName && IsNameChar(c)) {
        m_hash = Mix(m_hash, c);
        return true;
      }
      if (IsSpace(c)) {
        m_state = State::AfterEndName;
        return true;
      }
      if (c != '>') break;
      // An element opened before the stretch: its name cannot be checked.
      if (m_stack.empty() && m_inside) {
        m_state = State::Text;
        return true;
      }
      if (m_stack.back() != m_hash) break;
      m_stack.pop_back();
      Popped();
      m_state = AfterMarkup();
      return true;
    case State::MarkupDeclaration: {
      // "<!--", "<![CDATA[" (inside the root) or "<!DOCTYPE" (before it); m_returnTo holds
      // which one the first character began.
      const unsigned k = m_matched++;
      if (k == 0) {
        if (c == '-') m_returnTo = State::Comment;
        else if (c == '[' && (InsideRoot() || m_inside)) m_returnTo = State::CData;
        else if (c == 'D' && !m_rootSeen) m_returnTo = State::Doctype;
        else break;
        return true;
      }
      const char* word = m_returnTo == State::Comment ? "--" : m_returnTo == State::CData ? "[CDATA[" : "DOCTYPE";
      if (c != static_cast<unsigned char>(word[k])) break;
      if (word[k + 1] == '\0') {
        m_state = m_returnTo;
        m_dashes = 0;
        m_length = 0;
      }
      return true;
    }
    case State::Comment:
      if (m_dashes >= 2) {
        // "--" ends a comment, and only there.
        if (c != '>') break;
        m_state = AfterMarkup();
        return true;
      }
      m_dashes = c == '-' ? m_dashes + 1 : 0;
      return true;
    case State::CData:
      if (c == '>' && m_dashes >= 2) m_state = State::Text;
      m_dashes = c == ']' ? m_dashes + 1 : 0;
      return true;
    case State::Doctype:
      // Skipped to its end; m_length counts open brackets of an internal subset.
      if (c == '[') ++m_length;
      else if (c == ']' && m_length > 0) --m_length;
      else if (c == '>' && m_length == 0) m_state = State::Prolog;
      return true;
    case State::Instruction:
      if (c == '>' && m_questionMark) m_state = AfterMarkup();
      m_questionMark = c == '?';
      return true;
  }
  Fail();
  return false;
}

bool XmlFaultFinder::NumberingHolds() {
  if (!m_numbering || m_element == Numbered::None) return true;
  if (m_element == Numbered::Row && m_r.empty()) {
    // A row without its number: its cells cannot be checked against it.
    m_rowNumbered = false;
    return true;
  }
  if (m_r.empty()) return true;
  if (m_element == Numbered::Row) {
    uint64_t row = 0;
    for (char ch : m_r) {
      if (ch < '0' || ch > '9') return false;
      row = row * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (m_rowsSeen && row <= m_row) return false;
    m_rowsSeen = true;
    m_rowNumbered = true;
    m_row = row;
    m_cellColumn = 0;
    return true;
  }
  if (!m_rowsSeen || !m_rowNumbered) return true;
  // A cell: column letters, then its row's number.
  size_t i = 0;
  uint64_t column = 0;
  while (i < m_r.size() && m_r[i] >= 'A' && m_r[i] <= 'Z') column = column * 26 + static_cast<uint64_t>(m_r[i++] - 'A' + 1);
  if (i == 0 || i == m_r.size()) return false;
  uint64_t row = 0;
  for (; i < m_r.size(); ++i) {
    if (m_r[i] < '0' || m_r[i] > '9') return false;
    row = row * 10 + static_cast<uint64_t>(m_r[i] - '0');
  }
  if (row != m_row || column <= m_cellColumn) return false;
  m_cellColumn = column;
  return true;
}

std::optional<size_t> KnownRunsHoldAsXml(const unsigned char* data, const unsigned char* unknown, size_t length, bool numbering,
                                         unsigned minTags) {
  std::optional<size_t> vouchedFrom;
  for (size_t at = 0; at < length;) {
    if (unknown[at]) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < length && !unknown[end]) ++end;
    const void* lt = std::memchr(data + at, '<', end - at);
    if (lt) {
      const size_t from = static_cast<size_t>(static_cast<const unsigned char*>(lt) - data);
      XmlFaultFinder run(numbering);
      run.StartInside();
      run.Write(data + from, end - from);
      if (run.Fault()) return std::nullopt;
      // Whole tags, and no '>' in text: XML allows one there, but producers escape it, and
      // garbage copied from a shifted place often leaves one behind a cut tag.
      // The run is vouched for from the start of its minTags-th whole tag on: the tags before
      // it are the evidence, and the text between them may still be a garbage symbol's.
      uint64_t tags = 0;
      size_t tagStart = from;
      bool inTag = false;
      unsigned char quote = 0;
      for (size_t i = from; i < end; ++i) {
        const unsigned char b = data[i];
        if (quote) {
          if (b == quote) quote = 0;
        } else if (b == '<') {
          inTag = true;
          tagStart = i;
        } else if (b == '>') {
          if (!inTag) return std::nullopt;
          inTag = false;
          if (++tags == minTags && !vouchedFrom) vouchedFrom = tagStart;
        } else if (inTag && (b == '"' || b == '\'')) {
          quote = b;
        }
      }
    }
    at = end;
  }
  return vouchedFrom;
}

}  // namespace xml
