// The smallest pieces of XML's grammar, shared by every reader of bytes: white space and the
// parts of a qualified name.
#pragma once

#include <string_view>

namespace xml {

// XML's white space: space, tab, carriage return, line feed.
constexpr bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "a:b" gives "b"; a name without a prefix is its own local name. (Names are a few bytes long:
// a loop beats a call to memchr.)
constexpr std::string_view LocalName(std::string_view qname) {
  for (size_t i = 0; i < qname.size(); ++i)
    if (qname[i] == ':') return qname.substr(i + 1);
  return qname;
}

// "a:b" gives "a"; empty for a name without a prefix.
constexpr std::string_view PrefixOf(std::string_view qname) {
  for (size_t i = 0; i < qname.size(); ++i)
    if (qname[i] == ':') return qname.substr(0, i);
  return {};
}

}  // namespace xml
