// The text of a document built with tinyxml2, as the bookkeeping parts are written: its
// default (indented) printing with every line ended by CR LF, the last one included, or its
// compact printing with a line break after the declaration only.
#pragma once

#include <string>

namespace tinyxml2 {
class XMLDocument;
}

namespace package {

enum class XmlLayout { Printed, Compact };

std::string PrintXml(const tinyxml2::XMLDocument& document, XmlLayout layout);

}  // namespace package
