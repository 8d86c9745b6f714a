// libFuzzer target for the passes that go over a large worksheet in pieces on several cores:
// the salvage of a cut sheet (scan, damage search and parse per piece, references fixed on the
// way) and the rewrite of its references. Whatever the bytes, the pieces must come to what one
// pass over the whole gives. The input is a sheet's head, one row that is repeated until the
// sheet is large enough to be cut into pieces, and a tail; the first byte picks where the part is
// cut short.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "repair/salvage/cell_references.h"
#include "repair/salvage/salvage_xml.h"

namespace {

std::string Slurp(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// The references of a whole text fixed in one pass.
salvage::CellFix Whole(std::string_view xml) {
  salvage::CellReferenceFilter filter(7, 2, true);
  filter.Feed(xml, true);
  salvage::CellFix fix = filter.Counts();
  if (filter.Changed()) fix.xml = std::move(filter.Output());
  return fix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // head | row | tail, split at the first two 0x01 bytes (a byte no part may hold anyway).
  const size_t a = input.find('\x01'), b = a == std::string_view::npos ? a : input.find('\x01', a + 1);
  if (b == std::string_view::npos || b == a + 1) return 0;
  const std::string_view head = input.substr(0, a), row = input.substr(a + 1, b - a - 1), tail = input.substr(b + 1);
  std::string sheet(head);
  while (sheet.size() < (1u << 20) + (600u << 10)) sheet += row;
  sheet += tail;
  const size_t good = data[0] == 0 ? std::string::npos : sheet.size() * data[0] / 256;
  const std::string_view kept = std::string_view(sheet).substr(0, std::min(good, sheet.size()));

  const std::string base = "/tmp/sheet_pieces_fuzz_" + std::to_string(getpid());
  std::ofstream(base + ".in", std::ios::binary) << sheet;
  const salvage::XmlSalvage memory = salvage::SalvageXml(kept, salvage::XmlPartKind::Worksheet);
  std::optional<salvage::PendingCut> cut;
  salvage::CutReferences references;
  references.sharedStrings = 7;
  references.cellFormats = 2;
  references.outPath = base + ".fixed";
  const uint64_t limit = good == std::string::npos ? UINT64_MAX : good;
  const salvage::XmlSalvage pieces =
      salvage::SalvageXmlFile(base + ".in", salvage::XmlPartKind::Worksheet, limit, base + ".out", &cut, &references);
  if (cut) {
    if (!pieces.salvaged || !memory.salvaged) std::abort();
    // A cut in pieces is exactly the one pass's: same text, same rows, same words.
    if (std::string(kept.substr(0, cut->keep)) + cut->tail != memory.xml || pieces.detail != memory.detail) std::abort();
    if (references.written) {
      const salvage::CellFix fix = Whole(memory.xml);
      const std::string fixed = Slurp(base + ".fixed");
      if (fix.xml ? fixed != *fix.xml : fixed != memory.xml) std::abort();
      if (references.valuesDropped != fix.valuesDropped || references.formatsDropped != fix.formatsDropped) std::abort();
    }
  }
  if (memory.salvaged) {
    // The rewrite of a well-formed sheet in pieces gives what the whole text gives.
    std::ofstream(base + ".in", std::ios::binary) << memory.xml;
    const salvage::CellFix whole = Whole(memory.xml);
    salvage::CellFix counts;
    bool changed = false;
    if (salvage::FixWorksheetReferencesFile(base + ".in", 7, 2, base + ".out", &counts, &changed)) {
      const std::string out = Slurp(base + ".out");
      if (changed != whole.xml.has_value() || (whole.xml && out != *whole.xml) || counts.valuesDropped != whole.valuesDropped) std::abort();
    }
  }
  for (const char* suffix : {".in", ".out", ".fixed"}) unlink((base + suffix).c_str());
  return 0;
}
