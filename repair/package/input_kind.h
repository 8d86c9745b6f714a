// What a file that is no Office Open XML package is instead, told from its own bytes, so the
// user learns why nothing was repaired rather than being told it is in use or beyond repair.
#pragma once

#include <string>

enum class InputKind {
  Unknown,             // nothing to say: treated as a damaged package
  Empty,               // no bytes at all
  AllZeros,            // every byte is zero
  LegacyExcel,         // a compound file holding a Workbook or Book stream
  LegacyWord,          // ... a WordDocument stream
  LegacyPowerPoint,    // ... a PowerPoint Document stream
  LegacyOther,         // a compound file of some other kind
  Encrypted,           // a compound file holding EncryptionInfo and EncryptedPackage: a protected package
  OpenDocumentSpreadsheet,
  OpenDocumentText,
  OpenDocumentPresentation,
  OpenDocumentOther,
  Html,
  Csv,
  PlainText,
  Pdf,
};

// Reads the file's start (and, for a compound file, its directory) to tell what it is. A file
// that cannot be read, or whose bytes say nothing certain, is Unknown. Bounded: at most the
// first 256 MiB are read, in small pieces.
InputKind SniffInput(const std::u16string& path);

// Kinds that are certainly not a package to repair, whatever their name: the repair does not try.
bool IsForeignFormat(InputKind kind);

// The user's words for a kind ("a legacy Excel workbook (.xls format), not an .xlsx package");
// "" for Unknown.
std::string InputKindText(InputKind kind);
