// Each fault is found by the lexical checker on the text mended so far, so the mender follows
// the one tokenizer the salvage uses; the number of passes is bounded by the fault limit.
#include "xml_mend.h"

#include <optional>

#include "salvage_stop.h"
#include "salvage_xml.h"
#include "xml_lexical_check.h"

namespace salvage {
namespace {

const char* FaultName(LexicalFault fault) {
  switch (fault) {
    case LexicalFault::ForbiddenCharacter: return "a character XML does not allow";
    case LexicalFault::InvalidUtf8: return "a byte that is not UTF-8";
    case LexicalFault::BadReference: return "an unescaped '&'";
    case LexicalFault::LessThanInAttribute: return "an unescaped '<' in an attribute value";
    default: return "a fault";
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Mends the fault at `at`; the number of bytes the text grew by (negative when it shrank), or
// none when the fault is not one that can be mended in place.
std::optional<long> MendAt(std::string& text, LexicalFault fault, size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[at]);
  switch (fault) {
    case LexicalFault::ForbiddenCharacter:
      if (c < 0x20) {
        text.erase(at, 1);
        return -1;
      }
      // U+FFFE or U+FFFF: a character, only not one XML allows.
      if (text.compare(at, 2, "\xEF\xBF") == 0 && at + 2 < text.size()) {
        text.replace(at, 3, kReplacement);
        return 0;
      }
      return std::nullopt;
    case LexicalFault::InvalidUtf8:
      text.replace(at, 1, kReplacement);
      return 2;
    case LexicalFault::BadReference:
      if (c != '&') return std::nullopt;
      text.insert(at + 1, "amp;");
      return 4;
    case LexicalFault::LessThanInAttribute:
      if (c != '<') return std::nullopt;
      text.replace(at, 1, "&lt;");
      return 3;
    default:
      return std::nullopt;
  }
}

}  // namespace

XmlMend MendLexicalFaults(std::string_view data, uint64_t maxFaults) {
  XmlMend result;
  std::string text(data);
  LexicalFault firstFault = LexicalFault::None;
  for (;;) {
    ThrowIfStopped();
    LexicalFinding finding = CheckXmlLexically(text);
    if (finding.fault == LexicalFault::None) break;
    if (result.count >= maxFaults) return {};
    const size_t at = static_cast<size_t>(finding.offset);
    std::optional<long> grown = MendAt(text, finding.fault, at);
    if (!grown) return {};
    if (result.count == 0) {
      firstFault = finding.fault;
      result.firstOffset = finding.offset;
    }
    ++result.count;
  }
  if (result.count > 0) ThrowIfStopped();
  if (result.count == 0 || !IsWellFormedXml(text)) return {};
  result.mended = true;
  result.xml = std::move(text);
  result.detail = std::to_string(result.count) + (result.count == 1 ? " fault" : " faults") + " mended in place (first: " +
                  FaultName(firstFault) + ", at byte " + std::to_string(result.firstOffset) + ")";
  return result;
}

}  // namespace salvage
