// Telling a file that is no Office Open XML package by its bytes.
#include "repair/package/input_kind.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "port/file_io.h"

namespace {

// Names the format of a file from its leading bytes. SniffInput opens the file, reads up to 4096
// bytes and passes that view, or the open file, to the checker its signature points to; text is
// tried last, once no signature fits. The answer is an InputKind, which IsForeignFormat and
// InputKindText turn into a yes or no and a sentence without touching the file again. The two
// scans that go beyond the start, for compound files and for zeros, begin no piece at or past
// kMostRead.
constexpr uint64_t kMostRead = 256ull << 20;
// Must stay a multiple of 128: CompoundFileKind advances by this much from offset 512, so each
// directory record lies whole within one piece (1 MiB holds 8192 of them) and none is split
// between two reads.
constexpr size_t kPiece = 1u << 20;

// Holds the handle for one sniff and closes it on every return path. The open call sits in the
// constructor's body because it also writes size: in the initializer list it would run before
// size's own initializer, which would then put 0 back. Pass it by reference, since a copy would
// close the same handle twice.
struct OpenFile {
  port::FileHandle handle = port::kNoFile;
  uint64_t size = 0;
  explicit OpenFile(const std::u16string& path) { handle = port::OpenFileForReading(path, &size); }
  ~OpenFile() {
    if (handle != port::kNoFile) port::CloseFile(handle);
  }
};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The length check must come first, as the loop indexes text by the prefix's positions. The casts
// keep bytes above 0x7F from reaching std::tolower as negative values, for which it is undefined.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// A compound file's directory entries are 128-byte records at multiples of 128 from its start
// (its sectors are multiples of 512 long): the stream names are found there without following
// its allocation chains, which damage may have broken.
InputKind CompoundFileKind(const OpenFile& file) {
  auto nameIs = [](const unsigned char* entry, std::u16string_view name) {
    // Comparing the length first rejects a longer name that merely begins alike: "Workbook" has 8
    // letters, so its entry must say (8 + 1) * 2 = 18.
    const unsigned length = entry[64] | (entry[65] << 8);  // in bytes, with the closing zero
    if (length != (name.size() + 1) * 2) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if ((entry[2 * i] | (entry[2 * i + 1] << 8)) != name[i]) return false;
    return entry[66] == 1 || entry[66] == 2;  // a storage or a stream
  };
  // Gathered over the whole scan instead of returning at the first hit: Encrypted needs two names,
  // which may lie in different pieces and in either order.
  bool encryptionInfo = false, encryptedPackage = false, excel = false, word = false, powerPoint = false;
  std::vector<unsigned char> piece(kPiece);
  const uint64_t end = std::min(file.size, kMostRead);
  for (uint64_t offset = 512; offset < end; offset += kPiece) {
    const size_t got = port::ReadFileAt(file.handle, offset, piece.data(), kPiece);
    for (size_t at = 0; at + 128 <= got; at += 128) {
      const unsigned char* entry = piece.data() + at;
      encryptionInfo |= nameIs(entry, u"EncryptionInfo");
      encryptedPackage |= nameIs(entry, u"EncryptedPackage");
      excel |= nameIs(entry, u"Workbook") || nameIs(entry, u"Book");
      word |= nameIs(entry, u"WordDocument");
      powerPoint |= nameIs(entry, u"PowerPoint Document");
    }
    if (got < kPiece) break;
  }
  if (encryptionInfo && encryptedPackage) return InputKind::Encrypted;
  if (excel) return InputKind::LegacyExcel;
  if (word) return InputKind::LegacyWord;
  if (powerPoint) return InputKind::LegacyPowerPoint;
  return InputKind::LegacyOther;
}

// An OpenDocument package names its kind in a first, stored entry "mimetype".
InputKind OpenDocumentKind(std::string_view start) {
  if (start.size() < 30 || !StartsWith(start, "PK\x03\x04")) return InputKind::Unknown;
  const size_t nameLength = static_cast<unsigned char>(start[26]) | (static_cast<unsigned char>(start[27]) << 8);
  const size_t extraLength = static_cast<unsigned char>(start[28]) | (static_cast<unsigned char>(start[29]) << 8);
  if (start.substr(30, nameLength) != "mimetype") return InputKind::Unknown;
  // The content follows the name and the extra field: with the 8-letter name and no extra field it
  // begins at byte 38. Both lengths come from the file and can point past the bytes held; the
  // clamp then gives an empty view where substr would throw.
  std::string_view type = start.substr(std::min(start.size(), 30 + nameLength + extraLength));
  constexpr std::string_view base = "application/vnd.oasis.opendocument.";
  if (!StartsWith(type, base)) return InputKind::Unknown;
  type.remove_prefix(base.size());
  if (StartsWith(type, "spreadsheet")) return InputKind::OpenDocumentSpreadsheet;
  if (StartsWith(type, "text")) return InputKind::OpenDocumentText;
  if (StartsWith(type, "presentation")) return InputKind::OpenDocumentPresentation;
  return InputKind::OpenDocumentOther;
}

// Text: no zero byte and no control character other than tab, line ends and form feed in the
// start; table text when most of its first lines hold the same number of one separator.
InputKind TextKind(std::string_view start) {
  // The byte order mark must go first: the trimming below does not skip it, so a web page that
  // begins with one would not be recognised.
  if (StartsWith(start, "\xEF\xBB\xBF")) start.remove_prefix(3);
  // Read as unsigned, bytes from 0x80 up pass, so accented letters in UTF-8 or an older code page
  // still count as text.
  for (unsigned char c : start)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return InputKind::Unknown;
  // For text of white space alone the search gives npos, which the clamp turns into an empty view.
  std::string_view trimmed = start.substr(std::min(start.size(), start.find_first_not_of(" \t\r\n")));
  if (StartsWithNoCase(trimmed, "<!doctype html") || StartsWithNoCase(trimmed, "<html")) return InputKind::Html;
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < start.size() && lines.size() < 20;) {
    size_t end = start.find('\n', at);
    if (end == std::string_view::npos) end = start.size();
    if (end > at) lines.push_back(start.substr(at, end - at));
    at = end + 1;
  }
  for (char separator : {',', ';', '\t'}) {
    std::vector<size_t> counts;
    for (std::string_view line : lines) counts.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), separator)));
    // The first line sets the count the others are measured against, so a separator it lacks is
    // passed over.
    if (counts.empty() || counts.front() == 0) continue;
    const size_t same = static_cast<size_t>(std::count(counts.begin(), counts.end(), counts.front()));
    // Eight lines in ten must agree with the first: of 10 lines, 8 matching give 80 >= 80 and
    // pass, 7 give 70 and fail. A single line is never a table.
    if (lines.size() >= 2 && same * 10 >= counts.size() * 8) return InputKind::Csv;
  }
  return start.empty() ? InputKind::Unknown : InputKind::PlainText;
}

bool AllZeros(const OpenFile& file) {
  std::vector<unsigned char> piece(kPiece);
  const uint64_t end = std::min(file.size, kMostRead);
  for (uint64_t offset = 0; offset < end; offset += kPiece) {
    const size_t got = port::ReadFileAt(file.handle, offset, piece.data(), kPiece);
    if (std::any_of(piece.begin(), piece.begin() + static_cast<long>(got), [](unsigned char c) { return c != 0; })) return false;
    if (got < kPiece) break;
  }
  // Zeros up to the limit prove nothing about the bytes after it, so a larger file is not reported
  // as all zeros.
  return file.size <= kMostRead;
}

}  // namespace

InputKind SniffInput(const std::u16string& path) {
  OpenFile file(path);
  if (file.handle == port::kNoFile) return InputKind::Unknown;
  if (file.size == 0) return InputKind::Empty;
  std::array<char, 4096> buffer{};
  const size_t got = port::ReadFileAt(file.handle, 0, buffer.data(), buffer.size());
  const std::string_view start(buffer.data(), got);
  if (StartsWith(start, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return CompoundFileKind(file);
  // Two letters are enough to leave here: a zip package, damaged or not, gets Unknown unless it
  // proves to be OpenDocument, and never reaches the text check.
  if (StartsWith(start, "PK")) return OpenDocumentKind(start);
  if (StartsWith(start, "%PDF-")) return InputKind::Pdf;
  // A zero-filled start may still be followed by real data, so the rest is scanned before the file
  // is given up as empty of content.
  if (start.find_first_not_of('\0') == std::string_view::npos) return AllZeros(file) ? InputKind::AllZeros : InputKind::Unknown;
  return TextKind(start);
}

// Empty, zero-filled and text kinds answer false although InputKindText has words for them. A kind
// added to the enum also answers false until it is listed here.
bool IsForeignFormat(InputKind kind) {
  switch (kind) {
    case InputKind::LegacyExcel:
    case InputKind::LegacyWord:
    case InputKind::LegacyPowerPoint:
    case InputKind::LegacyOther:
    case InputKind::Encrypted:
    case InputKind::OpenDocumentSpreadsheet:
    case InputKind::OpenDocumentText:
    case InputKind::OpenDocumentPresentation:
    case InputKind::OpenDocumentOther:
    case InputKind::Pdf: return true;
    default: return false;
  }
}

std::string InputKindText(InputKind kind) {
  switch (kind) {
    case InputKind::Unknown: return "";
    case InputKind::Empty: return "the file is empty: nothing to recover";
    case InputKind::AllZeros: return "every byte is zero: nothing to recover";
    case InputKind::LegacyExcel: return "a legacy Excel workbook (.xls format), not an .xlsx package";
    case InputKind::LegacyWord: return "a legacy Word document (.doc format), not a .docx package";
    case InputKind::LegacyPowerPoint: return "a legacy PowerPoint presentation (.ppt format), not a .pptx package";
    case InputKind::LegacyOther: return "a legacy Office file (compound file format), not an Office Open XML package";
    case InputKind::Encrypted: return "encrypted with a password: this file is not damaged; open it with its password";
    case InputKind::OpenDocumentSpreadsheet: return "an OpenDocument spreadsheet";
    case InputKind::OpenDocumentText: return "an OpenDocument text document";
    case InputKind::OpenDocumentPresentation: return "an OpenDocument presentation";
    case InputKind::OpenDocumentOther: return "an OpenDocument file";
    case InputKind::Html: return "a web page (HTML), not an Office package";
    case InputKind::Csv: return "plain text (CSV)";
    case InputKind::PlainText: return "plain text, not an Office package";
    case InputKind::Pdf: return "a PDF document, not an Office package";
  }
  // No default above, so a compiler can warn when a new kind has no text; this line serves values
  // outside the enum.
  return "";
}
