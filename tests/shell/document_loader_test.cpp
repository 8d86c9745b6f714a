// The load-data answer for archive addresses, "res:" addresses and everything else, through
// MainFrame's host callback as the engine calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/headless.h"
#include "port/text.h"
#include "shell/main_frame.h"

namespace {

namespace headless = engine::headless;

// Writes an archive in the engine's format: names must be lower case and come sorted.
std::vector<uint8_t> BuildArchive(const std::map<std::string, std::string>& items) {
  // Appends four bytes with the lowest first, whatever the byte order of the machine: 60 becomes
  // 3C 00 00 00.
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> block = {'S', 'M', 'A', 'R', 'C', 'H', '0', '1'};
  u32(block, uint32_t(items.size()));
  // The index follows the 8-byte magic and the 4-byte count, and takes four 32-bit numbers, 16
  // bytes, for each item. With the three items of the fixture the names start at 12 + 48 = 60.
  uint32_t names = uint32_t(12 + 16 * items.size());
  uint32_t data = names;
  // The data area starts behind all the names, so their total length must be known before the
  // first entry is written. The fixture's names have 31, 29 and 30 characters, which puts its data
  // at 60 + 90 = 150.
  for (const auto& [name, bytes] : items) data += uint32_t(name.size());
  std::string nameBytes, dataBytes;
  for (const auto& [name, bytes] : items) {
    // An offset is the start of its area plus what was gathered so far, so it has to be taken
    // before this item's name and bytes are appended below. The order of the names comes from
    // std::map, which walks its keys in ascending order.
    u32(block, names + uint32_t(nameBytes.size()));
    u32(block, uint32_t(name.size()));
    u32(block, data + uint32_t(dataBytes.size()));
    u32(block, uint32_t(bytes.size()));
    nameBytes += name;
    dataBytes += bytes;
  }
  block.insert(block.end(), nameBytes.begin(), nameBytes.end());
  block.insert(block.end(), dataBytes.begin(), dataBytes.end());
  return block;
}

// Owns the memory that the archive and the resource table point into, so the block and the strings
// must stay unchanged while a frame uses them. Frames are local to the test bodies and are gone
// before TearDown closes the archive; the members go last.
class DocumentLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    m_block = BuildArchive({{"quillmoor/common/tis/config.tis", "var ConfigUrl;"},
                            {"quillmoor/res_excel/empty.css", ""},
                            {"quillmoor/res_excel/index.html", "<html>main</html>"}});
    m_archive = Api().OpenArchive(m_block.data(), m_block.size());
    ASSERT_NE(m_archive, nullptr);
    m_longName = std::u16string(255, u'n');  // with ".png" the name fills 259 characters
    // One character more: with ".png" it comes to 260, and the load is expected to be dropped
    // although the table below has an entry of exactly this name.
    m_tooLongName = std::u16string(256, u'n');
    // The entries hold plain pointers into the member strings. "blank" is present with length 0,
    // which must be answered like a missing resource.
    m_resources = {{u"logo", u"png", Bytes(m_logo), m_logo.size()},
                   {u"about", shell::kHtmlResourceType, Bytes(m_about), m_about.size()},
                   {u"blank", u"png", Bytes(m_blank), 0},
                   {m_longName, u"png", Bytes(m_logo), m_logo.size()},
                   {m_tooLongName, u"png", Bytes(m_logo), m_logo.size()}};
    // The records live in the headless engine and not in the fixture, so loads of an earlier test
    // could otherwise still be listed.
    headless::ResetRecords();
  }
  void TearDown() override { Api().CloseArchive(m_archive); }

  static const EngineApi& Api() { return *headless::Api(); }
  static const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

  std::vector<uint8_t> m_block;
  EngineArchive* m_archive = nullptr;
  std::string m_logo = "PNG-BYTES", m_about = "<p>about</p>", m_blank;
  std::u16string m_longName, m_tooLongName;
  shell::ResourceTable m_resources;
};

// The answer alone does not tell the outcome, since LOAD_OK comes in two kinds: with bytes when
// the callback supplied the document, and without when it let an address pass that it does not
// serve.
struct LoadCase {
  std::u16string uri;
  unsigned answer;
  const char* data;  // the bytes handed over, or nullptr when none were
};

TEST_F(DocumentLoading, AnswersEveryKindOfAddress) {
  const std::u16string longRes = u"res:" + m_longName + u".png";
  const std::u16string tooLongRes = u"res:" + m_tooLongName + u".png";
  const std::vector<LoadCase> cases = {
      {u"this://app/quillmoor/res_excel/index.html", LOAD_OK, "<html>main</html>"},
      {u"this://app///quillmoor/res_excel/index.html", LOAD_OK, "<html>main</html>"},
      {u"this://app/quillmoor/common/tis/Config.tis", LOAD_OK, "var ConfigUrl;"},
      {u"this://app/QUILLMOOR/COMMON/TIS/CONFIG.TIS", LOAD_OK, "var ConfigUrl;"},
      {u"this://app/quillmoor/res_excel/tis/en.tis", LOAD_DISCARD, nullptr},
      {u"this://app/quillmoor/res_excel/empty.css", LOAD_DISCARD, nullptr},
      {u"this://app/", LOAD_DISCARD, nullptr},
      {u"this://app////quillmoor/res_excel/index.html", LOAD_DISCARD, nullptr},  // only one "//" is skipped
      {u"THIS://APP/quillmoor/res_excel/index.html", LOAD_OK, nullptr},
      {u"this://App/quillmoor/res_excel/index.html", LOAD_OK, nullptr},
      {u"https://example.org/index.html", LOAD_OK, nullptr},
      {u"", LOAD_OK, nullptr},
      {u"res:", LOAD_DISCARD, nullptr},
      {u"res:logo.png", LOAD_OK, "PNG-BYTES"},
      {u"res:res:logo.png", LOAD_OK, "PNG-BYTES"},
      {u"res://logo.png", LOAD_OK, "PNG-BYTES"},
      {u"res:res://logo.png", LOAD_OK, "PNG-BYTES"},
      {u"res:logo.gif", LOAD_DISCARD, nullptr},
      {u"res:logo", LOAD_DISCARD, nullptr},  // no extension: looked up as HTML
      {u"res:about", LOAD_OK, "<p>about</p>"},
      {u"res:about.html", LOAD_OK, "<p>about</p>"},
      {u"res:about.HTM", LOAD_OK, "<p>about</p>"},
      {u"res:about.png", LOAD_DISCARD, nullptr},
      {u"res:blank.png", LOAD_DISCARD, nullptr},
      {u"RES:logo.png", LOAD_OK, nullptr},
      {longRes, LOAD_OK, "PNG-BYTES"},
      {tooLongRes, LOAD_DISCARD, nullptr},
  };
  shell::MainFrame frame(Api(), m_archive, m_resources, shell::CommandSet{});
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(port::ToUtf8(c.uri).substr(0, 60));
    headless::ResetRecords();
    EXPECT_EQ(headless::RequestLoad(frame.window(), c.uri), c.answer);
    if (!c.data) {
      // A dropped or passed-on address must leave no record at all, and the loop moves on because
      // there is no front record to look into.
      EXPECT_TRUE(headless::Records().empty());
      continue;
    }
    ASSERT_EQ(headless::Records().size(), 1u);
    const auto& record = headless::Records().front();
    EXPECT_EQ(record.window, frame.window());
    // The record must carry the address as it was asked for and not the name used for the lookup:
    // "Config.tis" is found as "config.tis" but keeps its capital here.
    EXPECT_EQ(record.uri, c.uri);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), record.length), c.data);
  }
}

// Compares addresses, because a copy would have the same content and go unnoticed. The bytes must
// lie between the start and the end of m_block, which is why the block has to outlive their use.
TEST_F(DocumentLoading, ArchiveItemsAreHandedOverWithoutCopying) {
  shell::MainFrame frame(Api(), m_archive, m_resources, shell::CommandSet{});
  ASSERT_EQ(headless::RequestLoad(frame.window(), u"this://app/quillmoor/res_excel/index.html"), unsigned(LOAD_OK));
  ASSERT_EQ(headless::Records().size(), 1u);
  const uint8_t* data = headless::Records().front().data;
  EXPECT_GE(data, m_block.data());
  EXPECT_LE(data + headless::Records().front().length, m_block.data() + m_block.size());
}

TEST_F(DocumentLoading, WithoutArchiveEveryArchiveAddressIsDropped) {
  shell::MainFrame frame(Api(), nullptr, m_resources, shell::CommandSet{});
  EXPECT_EQ(headless::RequestLoad(frame.window(), u"this://app/quillmoor/res_excel/index.html"),
            unsigned(LOAD_DISCARD));
  EXPECT_EQ(headless::RequestLoad(frame.window(), u"res:logo.png"), unsigned(LOAD_OK));
}

}  // namespace
