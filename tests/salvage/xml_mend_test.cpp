// A producer's lexical mistakes mended where they are: everything else of the part stays byte
// for byte, and the result parses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "repair/salvage/salvage_xml.h"
#include "repair/salvage/xml_mend.h"

using namespace salvage;

namespace {

std::string Cells(const std::string& middle) {
  std::string xml = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (int i = 0; i < 500; ++i) xml += "<si><t>item " + std::to_string(i) + "</t></si>";
  xml += middle;
  for (int i = 500; i < 1000; ++i) xml += "<si><t>item " + std::to_string(i) + "</t></si>";
  return xml + "</sst>";
}

struct MendCase {
  const char* name;
  std::string written;  // the faulty item
  std::string mended;   // what it becomes
  uint64_t faults;
};

// The mender fed in pieces of `piece` bytes; what it hands on, none when it gives up.
std::optional<std::string> MendInPieces(std::string_view data, size_t piece, uint64_t maxFaults = 64, uint64_t* count = nullptr) {
  std::string out;
  LexicalMender mender([&](std::string_view settled) {
    out.append(settled);
    return true;
  }, maxFaults);
  for (size_t at = 0; at < data.size(); at += piece)
    if (!mender.Feed(data.substr(at, piece))) return std::nullopt;
  if (!mender.Finish()) return std::nullopt;
  if (count) *count = mender.Count();
  return out;
}

struct TempFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("mend-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                                          "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

void Write(const std::filesystem::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const MendCase kCases[] = {
      {"vertical tab in text", "<si><t>a\vb</t></si>", "<si><t>ab</t></si>", 1},
      {"bare ampersand in text", "<si><t>Smith & Sons</t></si>", "<si><t>Smith &amp; Sons</t></si>", 1},
      {"ampersand starting an unknown reference", "<si><t>R&D;</t></si>", "<si><t>R&amp;D;</t></si>", 1},
      {"bare ampersand in an attribute", "<si><t xml:space=\"a&b\">x</t></si>", "<si><t xml:space=\"a&amp;b\">x</t></si>", 1},
      {"less-than in an attribute", "<si><t xml:space=\"a<b\">x</t></si>", "<si><t xml:space=\"a&lt;b\">x</t></si>", 1},
      {"invalid UTF-8 byte", "<si><t>caf\xE9!</t></si>", "<si><t>caf\xEF\xBF\xBD!</t></si>", 1},
      {"U+FFFF", "<si><t>x\xEF\xBF\xBFy</t></si>", "<si><t>x\xEF\xBF\xBDy</t></si>", 1},
      {"several faults", "<si><t>\x01 & \x02</t></si>", "<si><t> &amp; </t></si>", 3},
};

TEST(MendLexicalFaults, FaultsAreMendedWhereTheyAreAndNothingElseChanges) {
  for (const MendCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string part = Cells(c.written);
    ASSERT_FALSE(IsWellFormedXml(part));
    XmlMend mend = MendLexicalFaults(part);
    ASSERT_TRUE(mend.mended);
    EXPECT_EQ(mend.xml, Cells(c.mended));
    EXPECT_EQ(mend.count, c.faults);
    size_t fault = c.written.find_first_of("\v&\xE9\xEF\x01");
    if (fault == std::string::npos) fault = c.written.find("a<b") + 1;
    EXPECT_EQ(mend.firstOffset, part.find(c.written) + fault);
    EXPECT_NE(mend.detail.find("mended in place"), std::string::npos);
  }
}

// The part streams through the mender: however it is cut into pieces, and from a file to a file,
// it comes out as mended whole.
TEST(MendLexicalFaults, StreamedInPiecesItMendsAsWhole) {
  for (const MendCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string part = Cells(c.written);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(piece);
      uint64_t count = 0;
      EXPECT_EQ(MendInPieces(part, piece, 64, &count), Cells(c.mended));
      EXPECT_EQ(count, c.faults);
    }
    TempFolder dir;
    Write(dir.path / "part.xml", part);
    limits::SearchBudget budget = limits::SearchBudget::ForInput(0);
    const XmlMend mend = MendLexicalFaultsInFile(dir.path / "part.xml", dir.path / "mended.xml", budget);
    ASSERT_TRUE(mend.mended);
    EXPECT_EQ(Read(dir.path / "mended.xml"), Cells(c.mended));
    const XmlMend whole = MendLexicalFaults(part);
    EXPECT_EQ(mend.count, whole.count);
    EXPECT_EQ(mend.firstOffset, whole.firstOffset);
    EXPECT_EQ(mend.detail, whole.detail);
    EXPECT_GE(budget.Spent(), part.size());
  }
}

// A part far larger than what the mender holds, faults spread over it: near its start, across
// the points where it hands text on, at its very end, and a reference cut by a piece's end.
TEST(MendLexicalFaults, FaultsFarApartInALargePart) {
  std::string written = "<?xml version=\"1.0\"?><r>", mended = written;
  auto both = [&](const std::string& w, const std::string& m) {
    written += w;
    mended += m;
  };
  const std::string filler = "<i a=\"1\">abc &amp; &#x41; d</i>";
  uint64_t faults = 0;
  for (int i = 0; i < 40000; ++i) {
    both(filler, filler);
    if (i % 997 == 5) {
      both(i % 2 ? "<i>R&D</i>" : "<i b=\"x<y\">\x01</i>", i % 2 ? "<i>R&amp;D</i>" : "<i b=\"x&lt;y\"></i>");
      faults += i % 2 ? 1 : 2;
    }
  }
  both("<i>end &</i></r>", "<i>end &amp;</i></r>");
  ++faults;
  ASSERT_GT(written.size(), 1u << 20);
  for (size_t piece : {size_t{4093}, size_t{1} << 16}) {
    SCOPED_TRACE(piece);
    uint64_t count = 0;
    const std::optional<std::string> out = MendInPieces(written, piece, 1000, &count);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == mended);
    EXPECT_EQ(count, faults);
  }
  EXPECT_FALSE(MendInPieces(written, 4096, faults - 1).has_value());
}

// A part larger than what is left of the package's budget is not read: the mend is cut short,
// and nothing is written.
TEST(MendLexicalFaults, APartTheBudgetDoesNotCoverIsNotTried) {
  TempFolder dir;
  const std::string part = Cells("<si><t>a & b</t></si>");
  Write(dir.path / "part.xml", part);
  limits::SearchBudget budget(part.size() - 1);
  const XmlMend mend = MendLexicalFaultsInFile(dir.path / "part.xml", dir.path / "mended.xml", budget);
  EXPECT_FALSE(mend.mended);
  EXPECT_TRUE(mend.cutShort);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "mended.xml"));
  EXPECT_EQ(budget.Left(), part.size() - 1);
}

TEST(MendLexicalFaults, StructuralFaultsAndTooManyFaultsAreNotMended) {
  EXPECT_FALSE(MendLexicalFaults(Cells("<si><t>x</si>")).mended);         // not lexical: the salvage cuts
  EXPECT_FALSE(MendLexicalFaults(Cells("<si><t>x</t></si>")).mended);      // nothing to mend
  EXPECT_FALSE(MendLexicalFaults(Cells("<si><t>\x01\x01\x01</t></si>"), 2).mended);
  // From a file, a structural fault leaves nothing behind.
  TempFolder dir;
  Write(dir.path / "part.xml", Cells("<si><t>x & y</si>"));
  limits::SearchBudget budget = limits::SearchBudget::Unlimited();
  EXPECT_FALSE(MendLexicalFaultsInFile(dir.path / "part.xml", dir.path / "mended.xml", budget).mended);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "mended.xml"));
}

}  // namespace
