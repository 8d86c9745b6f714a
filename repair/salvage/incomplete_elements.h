// A part cut short or resumed after a gap is well-formed once its open elements are closed,
// but an element the cut went through may lack children its format requires (a shape without
// its properties, a table without its grid): Office then asks to repair the file. This pass
// drops such elements whole, or completes them where one empty child is all that is missing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace salvage {

struct CompletedPart {
  std::string xml;
  size_t dropped = 0;    // elements that went whole
  size_t completed = 0;  // empty children added
};

// The well-formed `xml` without the elements of slides, drawings and documents that lack a
// child their format requires, and with table cells of documents that hold no paragraph given
// an empty one. Everything else stays byte for byte. None when nothing changes or the text is
// not one this pass can read (a document type, markup it does not expect, nesting deeper than
// any slide or document has).
std::optional<CompletedPart> DropIncompleteElements(std::string_view xml);

}  // namespace salvage
