// What a repair reports is what happened: checks that failed are damage, parts that are gone
// leave no trace, and a package whose content is lost is no repaired package.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "port/temp_path.h"
#include "port/text.h"
#include "repair/repair_package.h"
#include "tests/salvage/consumers.h"
#include "tests/support/package_writer.h"

using namespace testsupport;

namespace {

const std::string kPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kOfficeRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

class HonestOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((m_dir / "tmp").c_str(), 0700);
    port::SetTempPathOverride(Wide((m_dir / "tmp").string()));
  }
  void TearDown() override { port::SetTempPathOverride(u""); }

  // Repairs `bytes` saved as `name`; when repaired, packs it to "repaired-" + name.
  RepairOutcome Repair(const std::string& bytes, const std::string& name) {
    WriteFile(m_dir / name, bytes);
    RepairRun run = RepairPackage(Wide((m_dir / name).string()));
    if (run.file) EXPECT_TRUE(PackRepairedPackage(*run.file, Out(name)));
    return run.outcome;
  }
  std::string Out(const std::string& name) const { return (m_dir / ("repaired-" + name)).string(); }

  TempDir m_dir{"honest-outcome"};
};

// Every entry name of a package, folders included, as libzip reads it.
std::vector<std::string> EntryNames(const std::string& path) {
  std::vector<std::string> names;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) return {"<unreadable>"};
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) names.push_back(zip_get_name(archive, i, 0));
  zip_discard(archive);
  return names;
}

std::string EntryText(const std::string& path, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return "<unreadable>";
  std::string data;
  zip_stat_t st;
  if (zip_stat(archive, name.c_str(), 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(archive, name.c_str(), 0)) {
      data.resize(st.size);
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
  } else {
    data = "<absent>";
  }
  zip_discard(archive);
  return data;
}

std::vector<ZipEntry> Replaced(std::vector<ZipEntry> parts, const std::string& name, const std::string& data) {
  for (auto& p : parts)
    if (p.name == name) p.data = data;
  return parts;
}

size_t IndexOf(const BuiltPackage& pkg, const std::string& name) {
  for (size_t i = 0; i < pkg.entries.size(); ++i)
    if (pkg.entries[i].name == name) return i;
  return pkg.entries.size();
}

const EntryOutcome* EntryNamed(const RepairOutcome& o, const std::string& name) {
  for (const EntryOutcome& e : o.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// A package's own relationships to its main part and to both properties parts.
std::string PackageRelsWithProperties(const std::string& main) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" + kPackageRels + "\">" +
         "<Relationship Id=\"rId3\" Type=\"" + kOfficeRels + "/extended-properties\" Target=\"docProps/app.xml\"/>" +
         "<Relationship Id=\"rId2\" Type=\"" + kPackageRels + "/metadata/core-properties\" Target=\"docProps/core.xml\"/>" +
         "<Relationship Id=\"rId1\" Type=\"" + kOfficeRels + "/officeDocument\" Target=\"" + main + "\"/></Relationships>";
}

// ---- a changed byte in the package is damage, whatever still decodes ----

// A byte of a stored sheet changed: in two bits of a digit it is damage the CRC-32 shows and
// nothing locates; in one bit the flip is found from the CRC-32 and turned back, and the part is
// as found in the repaired package (packed anew, not copied with the flipped bit). Only where the
// changed bit broke the XML is it surely the damage: of a digit, only the CRC-32 says so, and two
// flips elsewhere could have moved it alike, so the content may differ.
TEST_F(HonestOutcome, ChangedDigitIsReportedOrTurnedBack) {
  const struct {
    const char* label;
    size_t at;    // after the start of A1's value element, <v>1001001</v>
    char change;  // XORed into that byte
    EntryState state;
    std::string summary;
    std::string value;  // A1 as the repaired package holds it
  } cases[] = {
      {"two bits of a digit", 3, 0x06, EntryState::CrcMismatch, "Sheet \"Sheet1\": content may differ from what was saved", "7001001"},
      {"one bit of a digit", 3, 0x02, EntryState::ProbablyCorrected,
       "Sheet \"Sheet1\" was damaged; one changed bit was probably found and set right, but nothing else confirms it: its content may "
       "differ from what was saved",
       "1001001"},
      {"one bit of a tag", 1, 0x02, EntryState::Corrected,
       "Sheet \"Sheet1\" was damaged; one changed bit was found and set right: its content is as saved", "1001001"},
  };
  for (const auto& c : cases) {
    for (const int level : {-1, 0}) {  // stored entry; deflate stream of stored blocks that still decodes
      SCOPED_TRACE(std::string(c.label) + ", level " + std::to_string(level));
      auto parts = XlsxParts();
      for (auto& p : parts)
        if (p.name == "xl/worksheets/sheet1.xml") {
          p.method = level < 0 ? 0 : 8;
          p.level = 0;
        }
      BuiltPackage pkg = BuildPackage(parts);
      const size_t sheet = IndexOf(pkg, "xl/worksheets/sheet1.xml");
      const std::string& text = parts[sheet].data;
      const size_t digit = text.find("<v>1001001</v>") + 3;
      // One block of a stored-block stream has a 5-byte head.
      pkg.bytes[pkg.entries[sheet].dataOffset + digit - 3 + c.at + (level < 0 ? 0 : 5)] ^= c.change;
      const RepairOutcome o = Repair(pkg.bytes, "digit.xlsx");
      ASSERT_EQ(o.result, RepairResult::Repaired);
      const EntryOutcome* e = EntryNamed(o, "xl/worksheets/sheet1.xml");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->state, c.state);
      EXPECT_EQ(o.EntriesDamaged(), 1u);
      EXPECT_EQ(o.summary, std::vector<std::string>{c.summary});
      std::string expected = text;
      expected.replace(digit, 7, c.value);
      EXPECT_EQ(EntryText(Out("digit.xlsx"), "xl/worksheets/sheet1.xml"), expected);
      const auto seen = Consumer({"openpyxl", Out("digit.xlsx")});
      EXPECT_EQ(seen["cells"]["Sheet1"].value("A1", 0), std::stoi(c.value)) << seen.dump();
    }
  }
}

// One changed byte of a bookkeeping part fails its check: it is rebuilt, never dropped.
TEST_F(HonestOutcome, ChangedByteInBookkeepingPartStillOpens) {
  for (const std::string part : {"[Content_Types].xml", "_rels/.rels"}) {
    for (const double where : {0.1, 0.5, 0.9}) {
      for (const uint16_t method : {0, 8}) {
        SCOPED_TRACE(part + " " + std::to_string(where) + " method " + std::to_string(method));
        auto parts = XlsxParts();
        for (auto& p : parts)
          if (p.name == part) p.method = method;
        BuiltPackage pkg = BuildPackage(parts);
        const EntryLocation& at = pkg.entries[IndexOf(pkg, part)];
        // Two bits: one alone would be found from the CRC-32 and turned back.
        pkg.bytes[at.dataOffset + static_cast<uint64_t>(where * at.dataSize)] ^= 0x14;
        const RepairOutcome o = Repair(pkg.bytes, "byte.xlsx");
        ASSERT_EQ(o.result, RepairResult::Repaired);
        const std::vector<std::string> names = EntryNames(Out("byte.xlsx"));
        EXPECT_NE(std::find(names.begin(), names.end(), part), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), part + "/"), names.end());
        const auto seen = Consumer({"openpyxl", Out("byte.xlsx")});
        EXPECT_FALSE(seen.contains("error")) << seen.dump();
        EXPECT_EQ(seen["cells"]["Sheet1"].value("A1", 0), 1001001) << seen.dump();
      }
    }
  }
}

// ---- no part is ever read with its entities expanded ----

// `xml` with a document type declaring ten levels of entities, each ten of the one before (10^10
// copies of "lol" in all), the last one used in an attribute of the root element, where libxml2
// expands entities whatever its options say.
std::string WithEntityBomb(const std::string& xml) {
  std::string dtd = "<!DOCTYPE r [<!ENTITY lol0 \"lol\">";
  for (int level = 1; level < 10; ++level) {
    dtd += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) dtd += "&lol" + std::to_string(level - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  const size_t root = xml.find('<', xml.compare(0, 5, "<?xml") == 0 ? xml.find("?>") + 2 : 0);
  const size_t nameEnd = xml.find_first_of(" />", root + 1);
  std::string out = xml;
  out.insert(nameEnd, " lolz=\"&lol9;\"");
  out.insert(root, dtd);
  return out;
}

// Each bookkeeping part and each content part with a document type of nested entities, its
// CRC-32 intact: the repair treats the part as damaged, no document type reaches the repaired
// package, and the rest of the workbook opens with its values.
TEST_F(HonestOutcome, NestedEntitiesInAnyPartAreDamageNotExpanded) {
  const struct {
    const char* part;
    const char* sheet;  // the sheet whose A1 must still be read (a workbook rebuilt names its sheets anew)
  } cases[] = {
      {"[Content_Types].xml", "Sheet1"},          {"_rels/.rels", "Sheet1"},
      {"xl/_rels/workbook.xml.rels", "Sheet1"},   {"xl/workbook.xml", "Recovered sheet 1"},
      {"xl/worksheets/sheet2.xml", "Sheet1"},     {"xl/sharedStrings.xml", "Sheet1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    XlsxOptions options;
    options.sheets = 2;
    auto parts = XlsxParts(options);
    bool found = false;
    for (auto& p : parts)
      if (p.name == c.part) {
        p.data = WithEntityBomb(p.data);
        ASSERT_NE(p.data.find("<!DOCTYPE r ["), std::string::npos);
        found = true;
      }
    ASSERT_TRUE(found);
    const RepairOutcome o = Repair(BuildPackage(parts).bytes, "entities.xlsx");
    ASSERT_EQ(o.result, RepairResult::Repaired) << o.lost;
    const EntryOutcome* e = EntryNamed(o, c.part);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, EntryState::Intact);
    const bool rewritten = std::find(o.bookkeepingRewritten.begin(), o.bookkeepingRewritten.end(), c.part) != o.bookkeepingRewritten.end();
    const bool salvaged = std::any_of(o.salvage.begin(), o.salvage.end(), [&](const PartSalvage& p) { return port::ToUtf8(p.part) == c.part && p.action != "kept"; });
    EXPECT_TRUE(rewritten || salvaged) << "the part is told as damaged";
    for (const std::string& name : EntryNames(Out("entities.xlsx")))
      EXPECT_EQ(EntryText(Out("entities.xlsx"), name).find("<!DOCTYPE"), std::string::npos) << name;
    const auto seen = Consumer({"openpyxl", Out("entities.xlsx")});
    EXPECT_FALSE(seen.contains("error")) << seen.dump();
    ASSERT_TRUE(seen.contains("cells") && seen["cells"].contains(c.sheet)) << seen.dump();
    EXPECT_EQ(seen["cells"][c.sheet].value("A1", 0), 1001001) << seen.dump();
  }
}

// ---- only what is really there is packed and related ----

TEST_F(HonestOutcome, DroppedPartIsNeitherPackedNorAFolder) {
  const RepairOutcome o = Repair(BuildPackage(Replaced(XlsxParts(), "xl/styles.xml", "not XML at all")).bytes, "styles.xlsx");
  ASSERT_EQ(o.result, RepairResult::Repaired);
  const std::vector<std::string> names = EntryNames(Out("styles.xlsx"));
  for (const std::string& name : names) EXPECT_EQ(name.rfind("xl/styles.xml", 0), std::string::npos) << name;
  EXPECT_EQ(EntryText(Out("styles.xlsx"), "[Content_Types].xml").find("/xl/styles.xml"), std::string::npos);
  EXPECT_FALSE(Consumer({"openpyxl", Out("styles.xlsx")}).contains("error"));
}

TEST_F(HonestOutcome, EmptyStoredCustomPropertiesGetNoRelationship) {
  auto parts = XlsxParts();
  parts.erase(std::remove_if(parts.begin(), parts.end(), [](const ZipEntry& e) { return e.name == "_rels/.rels"; }), parts.end());
  parts.push_back({"docProps/custom.xml", "", 0});
  const RepairOutcome o = Repair(BuildPackage(parts).bytes, "custom.xlsx");
  ASSERT_EQ(o.result, RepairResult::Repaired);
  const std::string rels = EntryText(Out("custom.xlsx"), "_rels/.rels");
  EXPECT_NE(rels.find("xl/workbook.xml"), std::string::npos) << rels;
  EXPECT_EQ(rels.find("custom"), std::string::npos) << rels;
  EXPECT_FALSE(Consumer({"openpyxl", Out("custom.xlsx")}).contains("error"));
}

TEST_F(HonestOutcome, TypeMissingFromAnOverrideComesFromTheCatalogue) {
  auto parts = XlsxParts();
  std::string types;
  for (auto& p : parts)
    if (p.name == "[Content_Types].xml") {
      const std::string styles = " ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"";
      p.data.erase(p.data.find(styles), styles.size());
      for (size_t at = p.data.find("><"); at != std::string::npos; at = p.data.find("><", at + 3)) p.data.replace(at, 2, ">\r\n<");
      types = p.data;
    }
  const RepairOutcome o = Repair(BuildPackage(parts).bytes, "types.xlsx");
  ASSERT_EQ(o.result, RepairResult::Repaired);
  std::string expected = types;
  const std::string bare = "<Override PartName=\"/xl/styles.xml\"";
  expected.insert(expected.find(bare) + bare.size(), " ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"");
  EXPECT_EQ(EntryText(Out("types.xlsx"), "[Content_Types].xml"), expected);
}

// Readers follow the package's relationships to its properties: lost parts must not be named.
TEST_F(HonestOutcome, LostPropertiesPartsLeaveNoRelationshipAndTheFileOpens) {
  std::vector<std::string> outputs;
  for (const std::string name : {"deck.pptx", "letter.docx"}) {
    const bool slides = name.ends_with("pptx");
    auto parts = slides ? PptxParts(2) : DocxParts({"Still here"});
    parts = Replaced(parts, "_rels/.rels", PackageRelsWithProperties(slides ? "ppt/presentation.xml" : "word/document.xml"));
    parts.push_back({"docProps/core.xml", "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"/>"});
    parts.push_back({"docProps/app.xml", "<?xml version=\"1.0\"?><Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\"/>"});
    BuiltPackage pkg = BuildPackage(parts);
    DropCentralDirectory(pkg);
    TruncateTo(pkg, pkg.entries[IndexOf(pkg, "docProps/core.xml")].headerOffset + 10);  // both cut off
    const RepairOutcome o = Repair(pkg.bytes, name);
    ASSERT_EQ(o.result, RepairResult::Repaired) << o.lost;
    EXPECT_EQ(EntryText(Out(name), "_rels/.rels").find("docProps"), std::string::npos);
    outputs.push_back(Out(name));
  }
  const auto seen = Consumer({"soffice", (m_dir / "lo").string(), outputs[0], outputs[1]});
  EXPECT_EQ(seen[outputs[0]].value("pages", 0), 2) << seen.dump();
  EXPECT_NE(seen[outputs[1]].value("text", "").find("Still here"), std::string::npos) << seen.dump();
}

// ---- what cannot be repaired says so ----

TEST_F(HonestOutcome, NothingRecoverableIsNoRepair) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> parts;
    const char* gone;  // every part whose name starts with this is left out
  } cases[] = {{"body.docx", DocxParts(), "word/document.xml"},
               {"sheets.xlsx", XlsxParts(), "xl/worksheets/"},
               {"slides.pptx", PptxParts(2), "ppt/slides/"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.parts.erase(std::remove_if(c.parts.begin(), c.parts.end(), [&](const ZipEntry& e) { return e.name.rfind(c.gone, 0) == 0; }),
                  c.parts.end());
    const RepairOutcome o = Repair(BuildPackage(c.parts).bytes, c.name);
    EXPECT_EQ(o.result, RepairResult::NothingRecoverable);
    EXPECT_FALSE(o.lost.empty());
    EXPECT_FALSE(std::filesystem::exists(Out(c.name)));
  }
}

// A compound file (the legacy and the password-protected formats) holding streams of these
// names: a header sector and one directory sector, as a reader finds them.
std::string CompoundFile(std::vector<std::u16string> streams) {
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  bytes.resize(1024, '\0');
  streams.insert(streams.begin(), u"Root Entry");
  for (size_t i = 0; i < streams.size(); ++i) {
    std::string entry(128, '\0');
    for (size_t c = 0; c < streams[i].size(); ++c) {
      entry[2 * c] = static_cast<char>(streams[i][c] & 0xFF);
      entry[2 * c + 1] = static_cast<char>(streams[i][c] >> 8);
    }
    const size_t length = (streams[i].size() + 1) * 2;
    entry[64] = static_cast<char>(length);
    entry[66] = i == 0 ? 5 : 2;
    bytes += entry;
  }
  bytes.resize(2048, '\0');
  return bytes;
}

// The first entry of an OpenDocument package: "mimetype", stored, naming its kind.
std::string OpenDocument(const std::string& type) {
  std::string header("PK\x03\x04\x14\0\0\0\0\0", 10);
  header += std::string(16, '\0');
  header[18] = header[22] = static_cast<char>(type.size());
  header += std::string("\x08\0\0\0", 4) + "mimetype" + type;
  return header + BuildPackage(XlsxParts()).bytes.substr(0, 200);
}

TEST_F(HonestOutcome, AFileOfAnotherKindIsToldForWhatItIs) {
  const struct {
    const char* name;
    std::string bytes;
    RepairResult result;
    const char* why;
  } cases[] = {
      {"legacy.xlsx", CompoundFile({u"Workbook", u"\x05SummaryInformation"}), RepairResult::NothingRecoverable,
       "a legacy Excel workbook (.xls format), not an .xlsx package"},
      {"legacy.docx", CompoundFile({u"WordDocument", u"1Table"}), RepairResult::NothingRecoverable,
       "a legacy Word document (.doc format), not a .docx package"},
      {"locked.xlsx", CompoundFile({u"EncryptionInfo", u"EncryptedPackage", u"\x06DataSpaces"}), RepairResult::NothingRecoverable,
       "encrypted with a password: this file is not damaged; open it with its password"},
      {"calc.xlsx", OpenDocument("application/vnd.oasis.opendocument.spreadsheet"), RepairResult::NothingRecoverable,
       "an OpenDocument spreadsheet"},
      {"table.xlsx", "name,amount\nalpha,1\nbeta,2\ngamma,3\n", RepairResult::NothingRecoverable, "plain text (CSV)"},
      {"page.xlsx", "<!DOCTYPE html>\n<html><body><table><tr><td>1</td></tr></table></body></html>", RepairResult::NothingRecoverable,
       "a web page (HTML), not an Office package"},
      {"zeros.xlsx", std::string(9000, '\0'), RepairResult::NothingRecoverable, "every byte is zero: nothing to recover"},
      {"notes.txt", "Dear reader,\nthis is a letter.\n", RepairResult::NotAPackage,
       "the file name does not end in an Office package's extension (.xlsx, .docx, .pptx)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RepairOutcome o = Repair(c.bytes, c.name);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.refusal, c.why);
    EXPECT_EQ(o.summary, std::vector<std::string>{std::string("Not repaired: ") + c.why});
    EXPECT_FALSE(std::filesystem::exists(Out(c.name)));
  }
  // A damaged package is still a package: its start may be anything.
  std::string damaged = BuildPackage(XlsxParts()).bytes;
  damaged.replace(0, 8, "abc,def\n");
  EXPECT_EQ(Repair(damaged, "damaged.xlsx").result, RepairResult::Repaired);
}

// Sheet parts lost with the workbook's relationships: no sheet's rows may show under another's
// name, and the summary says in the workbook's words what came back and what did not.
TEST_F(HonestOutcome, SheetsKeepTheirNamesOnlyWhereTheirPartIsCertain) {
  const struct {
    const char* label;
    std::vector<std::string> gone;
    std::vector<std::string> sheets;  // as the repaired workbook lists them
    std::vector<std::string> summary;
  } cases[] = {
      {"first two of four sheets and the relationships",
       {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/_rels/workbook.xml.rels"},
       {"Recovered sheet 3", "Recovered sheet 4"},
       {"Partly recovered: 2 of 4 sheets", "The workbook's table of links to its sheets was rebuilt from the parts that survived",
        "Sheet \"Recovered sheet 3\" came back under a new name: its own name was lost",
        "Sheet \"Recovered sheet 4\" came back under a new name: its own name was lost",
        "Not recovered under their names: \"Sheet1\", \"Sheet2\", \"Sheet3\", \"Sheet4\" (some of them may be the sheets that came back under a new name)"}},
      {"second sheet and the styles",
       {"xl/worksheets/sheet2.xml", "xl/styles.xml"},
       {"Sheet1", "Sheet3", "Sheet4"},
       {"Partly recovered: 3 of 4 sheets", "Lost: sheet \"Sheet2\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto parts = XlsxParts({.sheets = 4});
    std::erase_if(parts, [&](const ZipEntry& e) { return std::find(c.gone.begin(), c.gone.end(), e.name) != c.gone.end(); });
    const RepairOutcome o = Repair(BuildPackage(parts).bytes, "four.xlsx");
    ASSERT_EQ(o.result, RepairResult::Repaired);
    nlohmann::json seen = Consumer({"openpyxl", Out("four.xlsx")});
    ASSERT_TRUE(seen.contains("sheets")) << seen.dump().substr(0, 300);
    EXPECT_EQ(seen["sheets"].get<std::vector<std::string>>(), c.sheets);
    // Each sheet's cells are its own: sheet s holds r * 1000 + c + s * 1000000.
    for (const std::string& name : c.sheets) {
      const int s = name.back() - '0';
      EXPECT_EQ(seen["cells"][name].value("A1", 0), 1001 + s * 1000000) << name;
    }
    EXPECT_EQ(o.summary, c.summary);
  }
}

// A macro-enabled workbook whose list of parts (and links) was lost keeps its kind: the main
// part typed as macro-enabled, the macro project typed and linked, so Office opens it as saved.
TEST_F(HonestOutcome, MacroEnabledWorkbookKeepsItsTypeAndMacros) {
  const std::string vbaType = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
  for (bool linksLost : {false, true}) {
    SCOPED_TRACE(linksLost ? "content types and workbook links lost" : "content types lost");
    auto parts = XlsxParts();
    std::erase_if(parts, [&](const ZipEntry& e) {
      return e.name == "[Content_Types].xml" || (linksLost && e.name == "xl/_rels/workbook.xml.rels");
    });
    for (ZipEntry& e : parts)
      if (e.name == "xl/_rels/workbook.xml.rels")
        e.data.insert(e.data.rfind("</Relationships>"), "<Relationship Id=\"rId99\" Type=\"" + vbaType + "\" Target=\"vbaProject.bin\"/>");
    parts.push_back({"xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1016, '\0')});
    const RepairOutcome o = Repair(BuildPackage(parts).bytes, "Macros.XLSM");
    ASSERT_EQ(o.result, RepairResult::Repaired);
    const std::string out = Out("Macros.XLSM");
    const std::string types = EntryText(out, "[Content_Types].xml");
    EXPECT_NE(types.find("PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\""),
              std::string::npos) << types;
    EXPECT_NE(types.find("PartName=\"/xl/vbaProject.bin\" ContentType=\"application/vnd.ms-office.vbaProject\""), std::string::npos)
        << types;
    EXPECT_EQ(EntryText(out, "xl/vbaProject.bin").size(), 1024u);
    const std::string links = EntryText(out, "xl/_rels/workbook.xml.rels");
    EXPECT_NE(links.find(vbaType), std::string::npos) << links;
    if (linksLost) continue;
    // LibreOffice takes a macro-enabled workbook by its name: it must read the sheet.
    const std::string copy = (m_dir / "macros.xlsm").string();
    std::filesystem::copy_file(out, copy, std::filesystem::copy_options::overwrite_existing);
    const auto seen = Consumer({"soffice", (m_dir / "lo").string(), copy});
    EXPECT_NE(seen[copy].value("csv", "").find("1001001"), std::string::npos) << seen.dump();
  }
}

// Damage that only shows where the XML stops making sense: the start kept before it may already
// hold changed bytes that parsed, and is never reported as as saved.
TEST_F(HonestOutcome, StartKeptBeforeAnUnlocatedDamageMayDiffer) {
  auto parts = XlsxParts({.rows = 40, .distinctStrings = 40});
  for (auto& p : parts)
    if (p.name == "xl/sharedStrings.xml") p.method = 0;
  BuiltPackage pkg = BuildPackage(parts);
  const size_t table = IndexOf(pkg, "xl/sharedStrings.xml");
  const std::string& text = parts[table].data;
  // Two changed bytes (no single flip to turn back): "text-5" reads "tExt-5", and a later
  // item's end tag breaks.
  pkg.bytes[pkg.entries[table].dataOffset + text.find("text-5<") + 1] ^= 0x20;
  pkg.bytes[pkg.entries[table].dataOffset + text.find("</si>", text.find("text-30<")) + 1] ^= 0x01;
  const RepairOutcome o = Repair(pkg.bytes, "strings.xlsx");
  ASSERT_EQ(o.result, RepairResult::Repaired);
  const auto found = std::find_if(o.salvage.begin(), o.salvage.end(), [](const PartSalvage& p) { return p.part == u"xl/sharedStrings.xml"; });
  ASSERT_NE(found, o.salvage.end());
  EXPECT_EQ(found->action, "truncated");
  EXPECT_TRUE(found->mayDiffer);
  bool told = false;
  for (const std::string& line : o.summary) told |= line.find("may differ") != std::string::npos;
  EXPECT_TRUE(told) << ::testing::PrintToString(o.summary);
}

// Garbage that parses, just before the place where damage shows, in stored parts (the bytes
// changed in place, the CRC-32 recorded for the original): a cell value cut short whose end tags
// the garbage copied from elsewhere ("<v>4</v></c></row>" where "<v>40002</v>" stood, then a
// row numbered out of order), and shared-string items written again from just before them, as
// a zeroed stretch of compressed data decodes. No cell shows a value the original does not hold
// there; the rows and items after the damage come back.
TEST_F(HonestOutcome, GarbageThatParsesBeforeTheDamageIsNotKept) {
  for (const bool strings : {false, true}) {
    SCOPED_TRACE(strings ? "shared strings written again" : "a cell value cut short");
    const std::string part = strings ? "xl/sharedStrings.xml" : "xl/worksheets/sheet1.xml";
    auto parts = XlsxParts({.rows = 60, .columns = 2, .sharedStrings = strings, .distinctStrings = 60});
    for (auto& p : parts)
      if (p.name == part) p.method = 0;
    BuiltPackage pkg = BuildPackage(parts);
    const size_t index = IndexOf(pkg, part);
    const std::string& text = parts[index].data;
    const uint64_t data = pkg.entries[index].dataOffset;
    if (strings) {
      const size_t from = text.find("<si><t>text-34<"), to = text.find("<si><t>text-40<");
      pkg.bytes.replace(data + to, to - from, text.substr(from, to - from));
      pkg.bytes[data + to + (to - from)] = '\x01';
    } else {
      const std::string garbage = "</v></c></row><row r=\"12\">";
      pkg.bytes.replace(data + text.find("<c r=\"B40\"><v>") + 15, garbage.size(), garbage);
    }
    const std::string name = strings ? "strings.xlsx" : "cells.xlsx";
    ASSERT_EQ(Repair(pkg.bytes, name).result, RepairResult::Repaired);
    const nlohmann::json seen = Consumer({"openpyxl", Out(name)});
    ASSERT_TRUE(seen.is_object() && seen.contains("cells")) << seen.dump().substr(0, 400);
    const nlohmann::json& cells = seen["cells"]["Sheet1"];
    int later = 0;
    for (const auto& [cell, value] : cells.items()) {
      const int r = std::atoi(cell.c_str() + 1);
      if (cell[0] == 'C') EXPECT_EQ(value, "text-" + std::to_string(r - 1)) << cell;
      else EXPECT_EQ(value, r * 1000 + (cell[0] - 'A' + 1) + 1000000) << cell;
      later += r > 50 && cell[0] == (strings ? 'C' : 'A');
    }
    EXPECT_EQ(later, 10);
  }
}

// A document cut short inside a paragraph keeps its whole paragraphs only: the start of the
// paragraph the cut went through ("Pay 1,") would read as if it were all of it.
TEST_F(HonestOutcome, DocumentCutShortKeepsOnlyWholeParagraphs) {
  auto parts = DocxParts({"First paragraph", "Second paragraph", "Pay 1,000 dollars by Friday", "Fourth"});
  std::stable_partition(parts.begin(), parts.end(), [](const ZipEntry& p) { return p.name != "word/document.xml"; });
  parts.back().method = 0;
  BuiltPackage pkg = BuildPackage(parts);
  const size_t index = IndexOf(pkg, "word/document.xml");
  const std::string& text = parts[index].data;
  pkg.bytes.resize(pkg.entries[index].dataOffset + text.find("1,000") + 2);
  ASSERT_EQ(Repair(pkg.bytes, "cut.docx").result, RepairResult::Repaired);
  const std::string body = EntryText(Out("cut.docx"), "word/document.xml");
  EXPECT_NE(body.find("Second paragraph"), std::string::npos) << body;
  EXPECT_EQ(body.find("Pay"), std::string::npos) << body;
}

// A sheet large enough to be salvaged in pieces, its package cut in half inside it, so that the
// styles (and shared strings) behind it are lost too: the sheet is packed as the rows kept and
// their closing tags, never at the size its header claimed with the undecoded rest as zeros.
TEST_F(HonestOutcome, HalfOfALargeSheetIsPackedAsItsKeptRows) {
  const struct {
    const char* label;
    bool sharedStrings;
  } cases[] = {{"numbers only, nothing to drop but the styles", false}, {"a text column whose strings are lost", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    constexpr int kRows = 30000, kColumns = 3;
    std::vector<ZipEntry> parts = XlsxParts({.rows = kRows, .columns = kColumns, .sharedStrings = c.sharedStrings});
    // The styles go behind the sheet (the shared strings already are), so the cut takes them.
    auto styles = std::find_if(parts.begin(), parts.end(), [](const ZipEntry& e) { return e.name == "xl/styles.xml"; });
    ZipEntry moved = *styles;
    parts.erase(styles);
    parts.push_back(moved);
    BuiltPackage pkg = BuildPackage(parts);
    const EntryLocation& sheet = pkg.entries[IndexOf(pkg, "xl/worksheets/sheet1.xml")];
    TruncateTo(pkg, sheet.dataOffset + sheet.dataSize / 2);
    const std::string name = c.sharedStrings ? "strings.xlsx" : "numbers.xlsx";
    const RepairOutcome o = Repair(pkg.bytes, name);
    ASSERT_EQ(o.result, RepairResult::Repaired) << o.lost;
    const auto found = std::find_if(o.salvage.begin(), o.salvage.end(), [](const PartSalvage& p) { return p.part == u"xl/worksheets/sheet1.xml"; });
    ASSERT_NE(found, o.salvage.end());
    EXPECT_EQ(found->action, "truncated");
    ASSERT_GT(found->unitsKept, 0u);
    ASSERT_LT(found->unitsKept, static_cast<uint64_t>(kRows));

    const std::string packed = EntryText(Out(name), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(packed.find('\0'), std::string::npos);
    EXPECT_LT(packed.size(), sheet.uncompressedSize);
    const std::string closing = "</row></sheetData></worksheet>";
    ASSERT_GE(packed.size(), closing.size());
    EXPECT_EQ(packed.substr(packed.size() - closing.size()), closing);

    const auto seen = Consumer({"openpyxl", Out(name)});
    ASSERT_TRUE(seen.contains("cells")) << seen.dump().substr(0, 500);
    ASSERT_EQ(seen["sheets"].size(), 1u);
    const auto& cells = seen["cells"][seen["sheets"][0].get<std::string>()];
    // Every kept row whole with its numbers, the lost strings' values gone.
    EXPECT_EQ(cells.size(), found->unitsKept * kColumns);
    const std::string last = std::to_string(found->unitsKept);
    EXPECT_EQ(cells.value("A1", nlohmann::json()).dump(), "1001001");
    EXPECT_EQ(cells.value("C" + last, nlohmann::json()).dump(), std::to_string(found->unitsKept * 1000 + 3 + 1000000));
  }
}

// A part that the disk would not take in full is not passed off as repaired.
TEST_F(HonestOutcome, WriteFailureFailsTheRepair) {
  XlsxOptions options;
  options.rows = 8000;
  const std::string bytes = BuildXlsx(options).bytes;
  WriteFile(m_dir / "big.xlsx", bytes);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &limited);
  RepairRun run = RepairPackage(Wide((m_dir / "big.xlsx").string()));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(run.outcome.result, RepairResult::Failed);
  EXPECT_NE(run.outcome.lost.find("xl/worksheets/sheet1.xml could not be written in full"), std::string::npos) << run.outcome.lost;
  EXPECT_EQ(run.file, nullptr);
  const EntryOutcome* e = EntryNamed(run.outcome, "xl/worksheets/sheet1.xml");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, EntryState::NotWritten);
  EXPECT_TRUE(IsDamage(e->state));
}

}  // namespace
