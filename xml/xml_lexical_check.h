// The check that a part whose CRC-32 matched still gets: its producer wrote exactly these bytes,
// so its structure needs no parser, but producers do write bytes that consumers refuse. One pass
// at memory speed, in pieces of any size, finds the first of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xml {

enum class LexicalFault {
  None,
  ForbiddenCharacter,   // a character XML 1.0 does not allow (most C0 controls, U+FFFE, U+FFFF)
  InvalidUtf8,          // a byte that starts or continues no valid UTF-8 sequence (overlong, surrogate, past U+10FFFF, cut short)
  BadReference,         // an '&' that starts no reference XML knows without a DTD
  LessThanInAttribute,  // a '<' inside an attribute value
  NotMarkup,            // text before the first markup or after the last, or markup left open at the end
  Declaration,          // "<!DOCTYPE" or another declaration: no Office part carries one, and it could declare entities
  Unreadable,           // the file could not be read
};

struct LexicalFinding {
  LexicalFault fault = LexicalFault::None;
  uint64_t offset = 0;  // of the first byte of what is at fault
};

// Feed the part piece by piece, then Finish; the first fault is kept, later ones are not looked for.
class XmlLexicalChecker {
 public:
  void Feed(std::string_view piece);
  // Ends the input: a sequence or reference still open is a fault.
  LexicalFinding Finish();
  bool Failed() const { return m_finding.fault != LexicalFault::None || m_notMarkupAt != UINT64_MAX; }

 private:
  enum class State { Text, MarkupOpen, Tag, Value, Comment, Instruction, Cdata, Declaration, Reference };
  void Fail(LexicalFault fault, uint64_t offset);
  void DeclarationOpened();
  // A byte inside a tag, outside its values: a quote opens a value, '>' ends the tag.
  void TagByte(unsigned char c);
  // Checks one character that is not ASCII; answers how many bytes it took, 0 when it needs more.
  size_t Character(const unsigned char* at, size_t available, bool last);
  void EndReference(uint64_t offset);
  void NonAsciiSeen(const char* bytes, size_t used);

  State m_state = State::Text;
  State m_afterReference = State::Text;  // Text or Value
  char m_quote = 0;
  std::string m_markup;      // the first bytes of markup, to tell a comment from CDATA or a tag
  uint64_t m_markupAt = 0;   // of the '<' that opened it
  std::string m_closer;      // what ends the current comment, CDATA section or instruction
  size_t m_closerMatched = 0;
  std::string m_reference;   // the reference's text after '&'
  uint64_t m_referenceAt = 0;
  std::string m_carry;       // a UTF-8 sequence cut by the end of a piece
  uint64_t m_fed = 0;        // bytes fed so far
  uint64_t m_bomBytes = 0;   // of a byte-order mark at the very start
  bool m_started = false;
  uint64_t m_notMarkupAt = UINT64_MAX;  // the first visible byte, when it is not '<'     // a byte other than white space (or a byte-order mark) was seen
  char m_lastVisible = 0;    // the last byte that was not white space
  uint64_t m_offset = 0;     // of the next byte fed
  LexicalFinding m_finding;
};

// The check on bytes in memory, and on a file read in pieces.
LexicalFinding CheckXmlLexically(std::string_view data);
LexicalFinding CheckXmlFileLexically(const std::string& path);

}  // namespace xml
