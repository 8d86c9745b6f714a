// Throughput of the byte-level XML readers: the lexical check, the fault finder, the damage
// limit and the salvage scan, over a sheet of about 100 MB (as Excel lays one out) and over
// parts of a few KB, the size most parts of a package have.
//
//   xml_readers_bench [megabytes [rounds]]
//
// Prints the best MB/s of the rounds per reader and size, by processor time: on a machine that
// other work shares, wall-clock time measures the load more than the reader. Run two builds
// one after the other to compare them.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "repair/salvage/salvage_xml.h"
#include "xml/xml_fault.h"
#include "xml/xml_lexical_check.h"

namespace {

std::string Sheet(size_t bytes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"http://schemas.openxmlformats.org/"
      "spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
  for (uint64_t row = 1; xml.size() < bytes; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\" spans=\"1:4\">";
    xml += "<c r=\"A" + r + "\" s=\"1\" t=\"s\"><v>" + std::to_string(row % 977) + "</v></c>";
    xml += "<c r=\"B" + r + "\"><v>" + std::to_string(row * 3.25) + "</v></c>";
    xml += "<c r=\"C" + r + "\" t=\"inlineStr\"><is><t>Gr\xC3\xBC\xC3\x9F" "e &amp; Stra\xC3\x9F" "e " + r + "</t></is></c>";
    xml += "<c r=\"D" + r + "\"><f>SUM(B1:B" + r + ")</f><v>1</v></c></row>";
  }
  return xml + "</sheetData></worksheet>";
}

template <typename Run>
double MegabytesPerSecond(const std::vector<std::string>& parts, int rounds, Run run) {
  size_t total = 0;
  for (const std::string& p : parts) total += p.size();
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    const std::clock_t start = std::clock();
    for (const std::string& p : parts) run(p);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    rates.push_back(static_cast<double>(total) / 1e6 / seconds);
  }
  return *std::max_element(rates.begin(), rates.end());
}

uint64_t g_sink = 0;  // printed at the end, so that no reader's work is optimised away

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<std::string> large{Sheet(megabytes << 20)};
  // Parts of 300 bytes to 8 KB, 64 MB in all.
  std::vector<std::string> small;
  for (size_t size = 300, total = 0; total < (64u << 20); size = size >= 8192 ? 300 : size * 2) {
    small.push_back(Sheet(size));
    total += small.back().size();
  }
  struct Reader {
    const char* name;
    void (*run)(const std::string&);
  };
  const Reader readers[] = {
      {"lexical check", [](const std::string& p) { g_sink += xml::CheckXmlLexically(p).offset; }},
      {"lexical check, 64 KB pieces",
       [](const std::string& p) {
         xml::XmlLexicalChecker checker;
         for (size_t at = 0; at < p.size(); at += 65536) checker.Feed(std::string_view(p).substr(at, 65536));
         g_sink += checker.Finish().offset;
       }},
      {"fault finder (rows numbered)",
       [](const std::string& p) {
         xml::XmlFaultFinder finder(true);
         finder.Write(reinterpret_cast<const unsigned char*>(p.data()), p.size());
         g_sink += finder.Whole();
       }},
      {"damage limit", [](const std::string& p) { g_sink += salvage::FindDamageStart(p); }},
      {"salvage scan (sheet)",
       [](const std::string& p) { g_sink += salvage::SalvageXml(p, salvage::XmlPartKind::Worksheet).xml.size(); }},
  };
  std::printf("%-32s %14s %14s\n", "reader", "100 MB: MB/s", "few KB: MB/s");
  for (const Reader& reader : readers)
    std::printf("%-32s %14.0f %14.0f\n", reader.name, MegabytesPerSecond(large, rounds, reader.run),
                MegabytesPerSecond(small, rounds, reader.run));
  std::fprintf(stderr, "(%llu)\n", static_cast<unsigned long long>(g_sink));
  return 0;
}
