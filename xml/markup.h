// Markup in text that is not parsed as a whole: where a tag, comment, CDATA section or
// instruction ends, a start tag's name and attributes, and text escaped for a value. Shared by
// every reader that finds its elements lexically (salvage, the reference filter, the
// content-types edit), so that all of them agree on what a tag is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xml {

struct MarkupExtent {
  enum Kind : unsigned char {
    Whole,   // `end` is one past the markup's last byte
    Open,    // it does not end before the bytes at hand do
    Broken,  // a '<' inside a tag, in a quoted value or not: `end` is that '<'
  };
  Kind kind;
  size_t end;
};

// Where the markup that `data[lt]` ('<') opens ends, within `data`. Comments, CDATA sections and
// instructions end at their closer; a tag at the first '>' outside quotes. XML allows no '<'
// inside a tag, not even inside an attribute value.
MarkupExtent FindMarkupEnd(std::string_view data, size_t lt);

// One past the end of the markup at `lt` when it ends within data[0, limit); npos when it runs
// past `limit` or is broken.
inline size_t MarkupEnd(std::string_view data, size_t lt, size_t limit = std::string_view::npos) {
  const MarkupExtent extent = FindMarkupEnd(data.substr(0, limit), lt);
  return extent.kind == MarkupExtent::Whole ? extent.end : std::string_view::npos;
}

// The qualified name of a tag's text ("<a:b x='1'>" or "</a:b>" gives "a:b").
std::string_view TagName(std::string_view tag);

// One attribute of a start tag's text as written: name, value (references not resolved) and
// where it lies in the tag, the white space before it included.
struct TagAttribute {
  std::string_view name;
  std::string_view value;
  size_t begin = 0;       // the white space before the name
  size_t valueBegin = 0;  // the value's first byte (after its quote)
  size_t end = 0;         // one past the closing quote
};

// A start tag's attributes in order. Reading stops at the tag's end, and at the first thing
// that is no `name = "value"` (white space allowed around '=').
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view tag);
  std::optional<TagAttribute> Next();
  // Where reading stopped: at the '>' or "/>" that ends the tag when every attribute was read.
  size_t Position() const { return m_at; }

 private:
  std::string_view m_tag;
  size_t m_at;
};

// The value of attribute `name` (as written, prefix included) in a start tag's text.
std::optional<std::string_view> AttributeValue(std::string_view tag, std::string_view name);

// Text with the characters that may not stand for themselves in an attribute value or in
// character data replaced by references ('&', '<', '>', '"').
std::string Escape(std::string_view text);

}  // namespace xml
