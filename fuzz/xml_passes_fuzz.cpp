// libFuzzer target for the passes that read untrusted part bytes as a stream: the lexical
// check, the worksheet reference pass and the root tag search. Each must give the same answer
// whether it reads the bytes whole or in pieces, and never read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repair/salvage/cell_references.h"
#include "repair/salvage/salvage_xml.h"
#include "repair/salvage/xml_lexical_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size, the rest is the part.
  const size_t piece = 1 + data[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const salvage::LexicalFinding whole = salvage::CheckXmlLexically(text);
  salvage::XmlLexicalChecker checker;
  for (size_t at = 0; at < text.size(); at += piece) checker.Feed(text.substr(at, piece));
  const salvage::LexicalFinding pieces = checker.Finish();
  if (whole.fault != pieces.fault || whole.offset != pieces.offset) std::abort();

  salvage::CellReferenceFilter once(3, 2, true);
  once.Feed(text, true);
  salvage::CellReferenceFilter stepwise(3, 2, true);
  std::string pending, out;
  for (size_t at = 0; at < text.size(); at += piece) {
    pending.append(text.substr(at, piece));
    pending.erase(0, stepwise.Feed(pending, false));
    out += stepwise.Output();
    stepwise.Output().clear();
  }
  stepwise.Feed(pending, true);
  out += stepwise.Output();
  if (out != once.Output() || once.Counts().valuesDropped != stepwise.Counts().valuesDropped) std::abort();

  const size_t root = salvage::FindRootStartTag(text);
  if (root != std::string_view::npos && (root >= text.size() || text[root] != '<')) std::abort();
  return 0;
}
