// The engine's script values and its archive reader, including the packer's output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/content_type.h"
#include "engine/file_filter.h"
#include "engine/value.h"
#include "port/text.h"

namespace {

using engine::ScopedValue;

// Tests the engine's parts directly, without a window: script values, the archive reader, file
// filters and content types. SimpleText serves the value tests: it converts its own copy in place,
// reads the characters back and returns them as UTF-8, so the caller's value keeps its type. The
// archive tests first damage small blocks built by hand with Header and Entry, then run the
// packing tool on a real folder and look names up in its output. The other tests are tables of
// input and expected result.
std::string SimpleText(ScopedValue v) {
  engine::ValueToString(v.get(), CVT_SIMPLE);
  const char16_t* chars = nullptr;
  size_t length = 0;
  if (engine::ValueStringData(v.get(), &chars, &length) != HV_OK) return "<not a string>";
  return port::ToUtf8(std::u16string(chars, length));
}

// Floats must read as a script prints them and not as printf does: negative zero loses its sign,
// and 1e-7 has no padded exponent such as 1e-07. The smallest integer is written as a subtraction
// because 2147483648 does not fit an int.
TEST(Values, SimpleStringConversionReadsLikeTheScript) {
  const std::vector<std::pair<ScopedValue, std::string>> cases = {
      {ScopedValue::Int(5), "5"},
      {ScopedValue::Int(-2147483647 - 1), "-2147483648"},
      {ScopedValue::Float(1.5), "1.5"},
      {ScopedValue::Float(0.1), "0.1"},
      {ScopedValue::Float(-0.0), "0"},
      {ScopedValue::Float(1e21), "1e+21"},
      {ScopedValue::Float(1e-7), "1e-7"},
      {ScopedValue::Float(std::nan("")), "NaN"},
      {ScopedValue::Float(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {ScopedValue::Bool(false), "false"},
      {ScopedValue::Null(), "null"},
      {ScopedValue(), "undefined"},
      {ScopedValue::String(u"as is \u00e9"), "as is \u00e9"},
      {ScopedValue::String(u""), ""},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SimpleText(value), text);
  }
}

TEST(Values, CopiesAreIndependentAndCompareByTypeAndContent) {
  ScopedValue a = ScopedValue::String(u"path");
  ScopedValue b = a;
  EXPECT_EQ(engine::ValueCompare(a.get(), b.get()), unsigned(HV_OK));
  engine::ValueClear(a.get());
  EXPECT_EQ(SimpleText(b), "path");  // the copy survives the original's release

  // The temporaries live until the end of the whole statement, so the pointers from get() stay
  // valid during the call. The type counts before the content: the text "0", the float 0.0 and
  // undefined all differ from the integer 0.
  EXPECT_EQ(engine::ValueCompare(ScopedValue::Int(0).get(), ScopedValue::Int(0).get()), unsigned(HV_OK));
  EXPECT_NE(engine::ValueCompare(ScopedValue::Int(0).get(), ScopedValue::String(u"0").get()), unsigned(HV_OK));
  EXPECT_NE(engine::ValueCompare(ScopedValue::Int(0).get(), ScopedValue::Float(0.0).get()), unsigned(HV_OK));
  EXPECT_NE(engine::ValueCompare(ScopedValue::Int(0).get(), ScopedValue().get()), unsigned(HV_OK));
  // One text is the start of the other, so a comparison that stopped at the shorter length would
  // wrongly call them equal.
  EXPECT_NE(engine::ValueCompare(ScopedValue::String(u"a").get(), ScopedValue::String(u"ab").get()), unsigned(HV_OK));

  ScopedValue self = ScopedValue::String(u"self");
  // Source and target are the same value. A copy that released its target first would lose the
  // text it is about to read.
  EXPECT_EQ(engine::ValueCopy(self.get(), self.get()), unsigned(HV_OK));
  EXPECT_EQ(SimpleText(self), "self");
}

TEST(Values, WrongUseIsRefusedNotFollowed) {
  int32_t n = 0;
  const char16_t* chars = nullptr;
  EXPECT_EQ(engine::ValueIntData(ScopedValue::String(u"5").get(), &n), unsigned(HV_INCOMPATIBLE_TYPE));
  // The null length pointer does not change the answer: the wrong type is what gets reported.
  EXPECT_EQ(engine::ValueStringData(ScopedValue::Int(5).get(), &chars, nullptr), unsigned(HV_INCOMPATIBLE_TYPE));
  EXPECT_EQ(engine::ValueIntData(nullptr, &n), unsigned(HV_BAD_PARAMETER));
  // Three characters are announced but there is no text to read them from, so the call must refuse
  // and not store an empty string.
  EXPECT_EQ(engine::ValueStringDataSet(ScopedValue().get(), nullptr, 3, 0), unsigned(HV_BAD_PARAMETER));
  EXPECT_EQ(engine::ValueToString(ScopedValue::Int(1).get(), 99), unsigned(HV_BAD_PARAMETER));
}

// Writes the 12 bytes before the index: the magic and the count, lowest byte first. The count is
// not checked against the entries added later, so a test can state any number.
std::vector<uint8_t> Header(uint32_t count) {
  std::vector<uint8_t> b = {'S', 'M', 'A', 'R', 'C', 'H', '0', '1'};
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(count >> (8 * i)));
  return b;
}

// Appends one 16-byte index entry. Both offsets count from the start of the block, not from the
// end of the index.
void Entry(std::vector<uint8_t>& b, uint32_t nameOffset, uint32_t nameLength, uint32_t dataOffset,
           uint32_t dataLength) {
  for (uint32_t v : {nameOffset, nameLength, dataOffset, dataLength})
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

TEST(Archive, DamagedBlocksAreRefused) {
  std::vector<uint8_t> good = Header(1);
  // The header and one entry take 12 + 16 = 28 bytes, so the name is at 28, its single data byte
  // at 29, and the block ends at 30.
  Entry(good, 28, 1, 29, 1);
  good.push_back('a');
  good.push_back('X');
  // The intact block must open, or the refusals of its changed copies below would prove nothing.
  ASSERT_NE(engine::Archive::Open(good.data(), good.size()), nullptr);

  struct Damage {
    const char* what;
    std::vector<uint8_t> block;
  };
  std::vector<Damage> cases;
  cases.push_back({"empty", {}});
  // Each lambda is called on the spot and changes its own copy, so the good block stays intact for
  // the next case.
  cases.push_back({"bad magic", [&] { auto b = good; b[0] = 'X'; return b; }()});
  // 20 bytes hold the whole header but only 8 of the 16 bytes of the entry.
  cases.push_back({"truncated index", std::vector<uint8_t>(good.begin(), good.begin() + 20)});
  // The block is now 29 bytes long, while the entry still claims the byte at offset 29.
  cases.push_back({"data past the end", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  // Bytes 8 to 11 are the count. 4294967295 entries would need an index of about 64 GiB in a block
  // of 30 bytes.
  cases.push_back({"count no block can hold", [&] { auto b = good; b[8] = b[9] = b[10] = b[11] = 0xFF; return b; }()});
  // Bytes 12 to 15 are the name offset. 0xFFFFFFFF plus the length 1 is 0 in 32 bits, so a bounds
  // check on the wrapped sum would accept it.
  cases.push_back({"name offset wraps", [&] { auto b = good; b[12] = b[13] = b[14] = b[15] = 0xFF; return b; }()});
  {
    std::vector<uint8_t> unsorted = Header(2);
    // Two entries end at 12 + 32 = 44, the names are at 44 and 45, and the empty data sits at the
    // block's end, 46. The layout adds up, so only "b" standing before "a" is wrong.
    Entry(unsorted, 44, 1, 46, 0);
    Entry(unsorted, 45, 1, 46, 0);
    unsorted.push_back('b');
    unsorted.push_back('a');
    cases.push_back({"unsorted names", unsorted});
  }
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(engine::Archive::Open(d.block.data(), d.block.size()), nullptr);
  }
  EXPECT_EQ(engine::Archive::Open(nullptr, 100), nullptr);
}

TEST(Archive, PackedFolderIsFoundInAnyLetterCase) {
  // mkdtemp writes the final name over the X characters, so this must be an array of its own and
  // not a pointer to a literal.
  char pattern[] = "/tmp/sheetmend-pack-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path root(pattern);
  std::filesystem::create_directories(root / "src/Quillmoor/Common/Tis");
  std::ofstream(root / "src/Quillmoor/Common/Tis/Config.tis") << "config";
  std::ofstream(root / "src/index.html") << "<html>";
  // Opening and closing the stream leaves a file of zero bytes. Like the other temporary streams
  // it is closed at the end of its statement, before the packer reads the folder.
  std::ofstream(root / "src/empty.css");
  std::ofstream(root / "src/CMakeLists.txt") << "not a document";
  std::string command = std::string(PYTHON) + " " + PACK_TOOL + " " + (root / "src").string() + " " +
                        (root / "out.archive").string() + " --exclude CMakeLists.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::ifstream in(root / "out.archive", std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::vector<uint8_t> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto archive = engine::Archive::Open(block.data(), block.size());
  ASSERT_NE(archive, nullptr);
  // Four files were written and one was excluded. Folders are not entries of their own.
  EXPECT_EQ(archive->size(), 3u);

  const struct {
    std::u16string name;
    const char* bytes;  // nullptr: not found
  } cases[] = {
      {u"quillmoor/common/tis/config.tis", "config"},
      {u"Quillmoor/Common/Tis/Config.tis", "config"},
      {u"QUILLMOOR/COMMON/TIS/CONFIG.TIS", "config"},
      {u"index.html", "<html>"},
      {u"empty.css", ""},
      {u"CMakeLists.txt", nullptr},
      {u"cmakelists.txt", nullptr},
      {u"quillmoor/common/tis", nullptr},
      {u"index.htm", nullptr},
      {u"/index.html", nullptr},
      {std::u16string(u"index.html\0", 11), nullptr},
      {std::u16string(1, char16_t(0xD800)) + u"x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(port::ToUtf8(c.name));
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool found = archive->Find(c.name, &data, &length);
    EXPECT_EQ(found, c.bytes != nullptr);
    // An unexpected find has already failed the check above; this keeps a null pointer from being
    // turned into a string.
    if (found && c.bytes) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), c.bytes);
    }
  }
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// The text is split at "|" and read in pairs, patterns then at ";" with blanks trimmed. A last
// name without patterns and a pair with only empty ones are left out, and an empty name is
// replaced by its pattern.
TEST(FileFilter, PairsOfNameAndPatterns) {
  using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;
  const std::vector<std::pair<std::string, Filters>> cases = {
      {"Microsoft Excel (*.xlsx)|*.xlsx", {{"Microsoft Excel (*.xlsx)", {"*.xlsx"}}}},
      {"Office (*.xlsx;*.docx)|*.xlsx; *.docx|All|*", {{"Office (*.xlsx;*.docx)", {"*.xlsx", "*.docx"}}, {"All", {"*"}}}},
      {"Name only", {}},
      {"A|*.a|Dangling", {{"A", {"*.a"}}}},
      {"Empty patterns|;; |B|*.b", {{"B", {"*.b"}}}},
      {"|*.c", {{"*.c", {"*.c"}}}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    Filters got;
    for (const engine::FileFilter& f : engine::ParseFileFilter(text)) got.push_back({f.name, f.patterns});
    EXPECT_EQ(got, expected);
  }
}

}  // namespace

namespace {

// The extension counts only in the last part of the path and before "?" or "#":
// "page.html?x=1.css#a.png" is HTML, and the dot in "x.d/noextension" belongs to a folder.
TEST(ContentType, ByExtensionOfTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"this://app/quillmoor/res_excel/index.html", "text/html"},
      {"this://app/quillmoor/res_excel/msgbox.htm", "text/html"},
      {"this://app/quillmoor/res_excel/css/index.css", "text/css"},
      {"this://app/quillmoor/common/tis/Config.tis", "text/javascript"},
      {"this://app/x/CODE.JS", "text/javascript"},
      {"this://app/quillmoor/res_excel/image/logo.png", "image/png"},
      {"this://app/x/icon.svg", "image/svg+xml"},
      {"this://app/x/page.html?x=1.css#a.png", "text/html"},
      {"this://app/x.d/noextension", "application/octet-stream"},
      {"this://app/x/archive.bin", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [uri, type] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(engine::ContentTypeOf(uri), type);
  }
}

// Each ASCII letter outside brackets becomes a set of both cases, lower case first, so "*.XLSM"
// and "*.xlsm" give the same glob.
TEST(FileFilter, PatternsMatchEitherLetterCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"*.xlsx", "*.[xX][lL][sS][xX]"},
      {"*.XLSM", "*.[xX][lL][sS][mM]"},
      {"*", "*"},
      {"*.[ch]", "*.[ch]"},           // a bracket expression is the writer's own
      {"a?[0-9]b", "[aA]?[0-9][bB]"},
      {"Ä*.docx", "Ä*.[dD][oO][cC][xX]"},  // only ASCII letters change
  };
  for (const auto& [pattern, glob] : cases) EXPECT_EQ(engine::AnyCaseGlob(pattern), glob) << pattern;
}

}  // namespace
