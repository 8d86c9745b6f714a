// Markup found by its delimiters alone (see the header).
#include "xml/markup.h"

#include <algorithm>

#include "xml/names.h"

namespace xml {

// `lt` is the index of the opening '<'. Whole gives the index just past the closer, Open gives the
// end of the data, and Broken gives the index of the next '<'.
MarkupExtent FindMarkupEnd(std::string_view data, size_t lt) {
  auto closing = [&](std::string_view closer, size_t from) -> MarkupExtent {
    const size_t at = data.find(closer, from);
    return at == std::string_view::npos ? MarkupExtent{MarkupExtent::Open, data.size()} : MarkupExtent{MarkupExtent::Whole, at + closer.size()};
  };
  // An opener cut by the end of the bytes ("<!-") finds no '>' below: it is Open like any tag.
  const char second = lt + 1 < data.size() ? data[lt + 1] : '\0';
  // The search starts after the opener, so its dashes can't serve as the closer too: "<!-->" alone
  // is Open.
  if (second == '!' && data.compare(lt, 4, "<!--") == 0) return closing("-->", lt + 4);
  if (second == '!' && data.compare(lt, 9, "<![CDATA[") == 0) return closing("]]>", lt + 9);
  if (second == '?') return closing("?>", lt + 2);
  char quote = 0;
  for (size_t at = lt + 1; at < data.size(); ++at) {
    const char c = data[at];
    // Tested before the quote state, so a '<' inside a quoted value breaks the tag as well: `<a
    // b="x<c>` is Broken at 7.
    if (c == '<') return {MarkupExtent::Broken, at};
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return {MarkupExtent::Whole, at + 1};
    }
  }
  return {MarkupExtent::Open, data.size()};
}

// The tag must hold at least its '<', since substr throws when the start lies past the end.
std::string_view TagName(std::string_view tag) {
  const size_t start = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  size_t end = start;
  while (end < tag.size() && !IsXmlSpace(tag[end]) && tag[end] != '>' && tag[end] != '/') ++end;
  return tag.substr(start, end - start);
}

AttributeReader::AttributeReader(std::string_view tag) : m_tag(tag), m_at(std::min(tag.size(), 1 + TagName(tag).size())) {}

// For `<c r="A1">` begin is 2, the space before the name, valueBegin is 6 and end is 9, just past
// the closing quote.
std::optional<TagAttribute> AttributeReader::Next() {
  const std::string_view tag = m_tag;
  size_t at = m_at;
  TagAttribute attribute;
  attribute.begin = at;
  while (at < tag.size() && IsXmlSpace(tag[at])) ++at;
  const size_t nameStart = at;
  while (at < tag.size() && tag[at] != '=' && tag[at] != '>' && tag[at] != '/' && !IsXmlSpace(tag[at])) ++at;
  if (at == nameStart) {
    m_at = at;
    return std::nullopt;
  }
  attribute.name = tag.substr(nameStart, at - nameStart);
  while (at < tag.size() && IsXmlSpace(tag[at])) ++at;
  // Malformed input returns without moving m_at, so further calls stop at the same place.
  if (at >= tag.size() || tag[at] != '=') return std::nullopt;
  ++at;
  while (at < tag.size() && IsXmlSpace(tag[at])) ++at;
  if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) return std::nullopt;
  const size_t close = tag.find(tag[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  attribute.valueBegin = at + 1;
  attribute.value = tag.substr(at + 1, close - at - 1);
  attribute.end = close + 1;
  m_at = attribute.end;
  return attribute;
}

// The first match wins, its value is a view into `tag` with entities left undecoded, and
// attributes after a malformed one are not reached.
std::optional<std::string_view> AttributeValue(std::string_view tag, std::string_view name) {
  AttributeReader reader(tag);
  while (std::optional<TagAttribute> a = reader.Next())
    if (a->name == name) return a->value;
  return std::nullopt;
}

// Text already escaped is escaped again, "&lt;" becoming "&amp;lt;". Apostrophes stay, so a value
// belongs in double quotes.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace xml
