// libFuzzer target for putting back what follows a part's gaps and for mending a producer's
// mistakes: untrusted part bytes and an untrusted gap map. Whatever they are, a part put back
// or mended parses, a part put back holds no byte from inside a gap, and a mend changes only
// what it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "repair/salvage/resumed_salvage.h"
#include "repair/salvage/salvage_xml.h"
#include "repair/salvage/xml_mend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first byte picks the kind, the next two place one gap (start, length or unknown).
  const auto kind = static_cast<salvage::ResumeKind>(data[0] % 4);
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t start = text.empty() ? 0 : data[1] * text.size() / 256;
  const bool lengthKnown = data[2] & 1;
  const size_t length = std::min<size_t>(data[2] >> 1, text.size() - start);
  std::vector<ByteGap> gaps{{start, lengthKnown ? start + length : start, lengthKnown}};
  if (lengthKnown) text.replace(start, length, std::string(length, '\0'));

  const salvage::XmlPartKind xmlKind = kind == salvage::ResumeKind::Worksheet       ? salvage::XmlPartKind::Worksheet
                                       : kind == salvage::ResumeKind::SharedStrings ? salvage::XmlPartKind::SharedStrings
                                                                                    : salvage::XmlPartKind::Generic;
  const salvage::XmlSalvage prefix = salvage::SalvageXml(std::string_view(text).substr(0, start), xmlKind);
  const salvage::ResumedPart part = salvage::ResumeAfterGaps(text, gaps, kind, prefix);
  if (part.resumed && !salvage::IsWellFormedXml(part.xml)) std::abort();
  if (part.resumed && part.lostStrings && part.lostStrings->first > part.lostStrings->end) std::abort();

  const salvage::XmlMend mend = salvage::MendLexicalFaults(text, 8);
  if (mend.mended && (!salvage::IsWellFormedXml(mend.xml) || mend.count == 0 || mend.count > 8)) std::abort();
  if (part.resumed && part.lostStrings) {
    uint64_t dropped = 0;
    if (auto fixed = salvage::DropValuesOfLostStrings(part.xml, *part.lostStrings, &dropped); fixed && dropped == 0) std::abort();
  }
  return 0;
}
