// tinyxml2 ends lines with "\n" alone; the parts written here end them with CR LF.
#include "repair/package/printed_xml.h"

#include <string_view>

#include <tinyxml2.h>

namespace package {

std::string PrintXml(const tinyxml2::XMLDocument& document, XmlLayout layout) {
  tinyxml2::XMLPrinter printer(nullptr, layout == XmlLayout::Compact);
  document.Print(&printer);
  // CStrSize counts the terminating NUL, so one is taken off; the test for zero keeps the unsigned
  // size from wrapping round.
  const std::string_view printed(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
  std::string text;
  if (layout == XmlLayout::Compact) {
    text = printed;
    // Text that does not start with a declaration gets no line break at all.
    const size_t declarationEnd = text.starts_with("<?xml") ? text.find("?>") : std::string::npos;
    if (declarationEnd != std::string::npos) text.insert(declarationEnd + 2, "\r\n");
    return text;
  }
  text.reserve(printed.size() + printed.size() / 16 + 2);
  for (char c : printed) {
    if (c == '\n') text += "\r\n";
    else text += c;
  }
  // Printing that already ended in "\n" is not given a second line end; empty printing becomes a
  // lone CR LF.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  return text;
}

}  // namespace package
