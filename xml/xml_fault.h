// Where decoded XML first stops making sense. A deflate stream damaged in a way that still
// decodes (most flipped bits, many changed bytes) gives the right bytes up to the damage and
// then bytes that soon break the XML's form: copies read from shifted places cut names, tags and
// references apart. The first byte that breaks it names where to treat the stream as damaged.
//
// A small streaming check of the document's form, not a parser: UTF-8 and the characters
// XML 1.0 allows, tag, attribute and reference syntax, end tags matching their start tags, no
// text outside the elements. Memory is bounded: element names are kept as
// hashes, and past kMaxXmlFaultDepth open elements the check gives up (no fault named).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xml/characters.h"

namespace xml {

constexpr size_t kMaxXmlFaultDepth = 4096;

class XmlFaultFinder {
 public:
  // numbering: the document is a worksheet, whose rows' numbering is checked too (see NumbersRows).
  explicit XmlFaultFinder(bool numbering = false) : m_numbering(numbering) {}
  // Checks a stretch that starts inside the document's elements, at a start tag (where data
  // after a corrupt stretch is taken up again): end tags of elements opened before it, and
  // text between them, are let pass. Called before the first Write.
  void StartInside() {
    m_inside = true;
    m_rootSeen = true;
    m_state = State::Text;
  }
  // Where the first element the stretch opened at its top closed (one past its end), when one has.
  std::optional<uint64_t> FirstTopClosed() const { return m_firstTopClosed; }
  // The next bytes of the document. Once a fault is found (or the check gave up) further bytes
  // are ignored.
  void Write(const unsigned char* data, size_t length);
  // True once the check has an answer and needs no more bytes.
  bool Failed() const { return m_fault.has_value() || m_gaveUp; }
  // Offset of the first byte that breaks the document's form, if one did.
  std::optional<uint64_t> Fault() const { return m_fault; }
  // Whether the document numbers its rows (a worksheet): a fault is then also a row whose number
  // does not follow the one before it, or a cell named for another row or out of column order.
  // Damage that parses shows there first: garbage copies pieces of other rows.
  bool NumbersRows() const { return m_rowsSeen; }
  // Whether everything written so far is one whole document: its root element closed, no fault,
  // and the check did not give up.
  bool Whole() const { return !m_fault && !m_gaveUp && m_rootSeen && m_stack.empty(); }

 private:
  enum class State : uint8_t {
    Prolog,         // before the root element: whitespace, declaration, comments
    Text,           // character data inside the root
    Epilog,         // after the root: whitespace, comments, processing instructions
    Reference,      // after '&' (in text or an attribute value)
    TagOpen,        // after '<'
    StartName,      // a start tag's name
    InTag,          // a start tag after its name or an attribute
    AttributeName,
    AfterAttributeName,  // expecting '='
    BeforeValue,         // expecting a quote
    Value,
    AfterValue,          // expecting whitespace, '/' or '>'
    EmptyEnd,            // after '/' in a start tag
    EndTagOpen,          // after "</"
    EndName,
    AfterEndName,
    MarkupDeclaration,   // after "<!"
    Comment,
    CData,
    Doctype,
    Instruction,         // "<?...?>"
  };

  bool Decoded(const xml::Utf8Step& step, uint64_t start);  // false at a fault
  bool Char(uint32_t c);  // false at a fault
  void Fail() { m_fault = m_offset; }
  bool InsideRoot() const { return !m_stack.empty(); }
  State AfterMarkup() const { return m_stack.empty() && !m_inside ? (m_rootSeen ? State::Epilog : State::Prolog) : State::Text; }
  void Popped() {
    if (m_stack.empty() && !m_firstTopClosed) m_firstTopClosed = m_next;
  }

  State m_state = State::Prolog;
  State m_returnTo = State::Text;  // where a reference or markup declaration goes back to
  uint64_t m_offset = 0;           // offset of the character being checked (its first byte)
  uint64_t m_next = 0;             // offset of the next byte
  std::optional<uint64_t> m_fault;
  bool m_gaveUp = false;
  bool m_rootSeen = false;
  bool m_inside = false;  // the stretch starts inside elements opened before it
  std::optional<uint64_t> m_firstTopClosed;
  // A character cut by the end of a write
  unsigned char m_carry[4] = {};
  unsigned m_carried = 0;
  uint64_t m_charStart = 0;
  // names and references
  uint64_t m_hash = 0;
  unsigned m_length = 0;
  unsigned char m_quote = 0;
  bool m_numeric = false;
  bool m_hex = false;
  unsigned m_dashes = 0;     // comment: '-' seen in a row; CDATA: ']' seen in a row
  unsigned m_matched = 0;    // characters of "--" / "[CDATA[" / "DOCTYPE" matched after "<!"
  bool m_questionMark = false;
  std::vector<uint64_t> m_stack;  // open elements' name hashes
  // Row and cell numbering (worksheets): the start tag's local name, the attribute being read.
  enum class Numbered : uint8_t { None, Row, Cell };
  bool NumberingHolds();  // at the end of a start tag
  Numbered m_element = Numbered::None;
  bool m_attributeR = false;  // the attribute being read is "r"
  std::string m_name;         // the start tag's local name so far (short names only)
  std::string m_r;            // the value of its "r" attribute
  bool m_numbering = false;
  bool m_rowsSeen = false;
  bool m_rowNumbered = false;    // the current row gave its number
  uint64_t m_row = 0;            // the last row's number
  uint64_t m_cellColumn = 0;     // the last cell's column in that row (1-based; 0 none yet)
};

// Whether bytes decoded from a restart after a corrupt stretch hold together as XML: each run of
// known bytes (unknown[i] != 0 marks a byte copied out of lost history), checked from its first
// '<' as a stretch inside the document's elements, breaks nowhere, and one run shows at least
// `minTags` tags ended. A restart inside the stretch decodes garbage that copies then spread; in
// markup, garbage seldom keeps its form for long. Nor does it escape a '>' in text, as producers
// do. The answer, when they hold, is how many bytes at the start the check could not vouch for:
// everything before that run's minTags-th tag (short garbage may hold its form).
std::optional<size_t> KnownRunsHoldAsXml(const unsigned char* data, const unsigned char* unknown, size_t length, bool numbering, unsigned minTags);

}  // namespace xml
