// A strict judge of Office parts: the transitional part schemas (tests/schemas), applied after
// Markup Compatibility as a consumer applies it. Parts of namespaces the schemas do not cover
// (relationships, content types, properties, drawings of other kinds) are not judged.
#pragma once

#include <string>

namespace testsupport {

enum class SchemaVerdict { Valid, Invalid, NotJudged };

struct SchemaJudgement {
  SchemaVerdict verdict = SchemaVerdict::NotJudged;
  std::string errors;  // the validator's first messages when Invalid, or why it could not judge
};

// Where the transitional part schemas (sml.xsd, wml.xsd, pml.xsd and their imports) are:
// $SHEETMEND_PART_SCHEMAS, tests/schemas, or schemas/ in the shared folder beside the checkout;
// "" when none holds them. They are published data this project does not keep in its tree: a
// judgement without them is NotJudged, and the tests that need them skip.
std::string SchemaFolder();

// Judges one part's XML. Text that is not well-formed XML is Invalid.
SchemaJudgement JudgePart(const std::string& xml);

// The part after Markup Compatibility: elements and attributes of namespaces declared ignorable
// are gone, and each alternate-content block is replaced by its fallback's children.
std::string ApplyMarkupCompatibility(const std::string& xml);

}  // namespace testsupport
