// Public interface of libcratekit: tolerant extraction of a damaged ZIP package and packing
// of exactly what the last extraction recorded, and the caller's control of both (a stop, a
// disk allowance). The only symbols the library exports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Extracts every entry that a scan for local headers still finds in packagePath into
// outputFolder (an existing folder; the path ends with a separator). True when the package
// could be opened, whatever was found in it. The record of the last extraction (what icompress
// packs, the findings) belongs to the calling thread: calls on one thread must not overlap, calls
// on different threads with different output folders may.
__attribute__((visibility("default"))) bool decompress(const char16_t* packagePath, const char16_t* outputFolder);

// Writes a new package at targetPath (UTF-8) holding the recorded entries in recorded order,
// reading each one's current content from the working folder. False when the archive could
// not be opened for writing.
__attribute__((visibility("default"))) bool icompress(const char* targetPath);

// What the last decompress on the calling thread met, one record per entry found (file order),
// for reports and for salvage of damaged parts. Valid until the next decompress on that thread.
// An entry whose data decoded completely with a matching CRC-32 (kind OK) has a known extent:
// headers inside it belong to a package stored in it and are not entries of this one.
enum CrateFindingKind {
  CRATE_ENTRY_OK = 0,            // decoded completely, sizes as declared
  CRATE_ENTRY_DECODE_FAILED = 1, // the deflate stream broke; what decoded is kept, the rest is zero
  CRATE_ENTRY_DATA_SHORT = 2,    // the data ran out before the declared size: the file ends inside
                                 // it, or it holds less than the header claims
  CRATE_ENTRY_BAD_METHOD = 3,    // a compression method other than stored or deflate
  CRATE_ENTRY_UNSAFE_NAME = 4,   // absolute, drive-letter or ".." name: neither extracted nor recorded
  CRATE_ENTRY_FOLDER = 5,        // a folder entry
  CRATE_ENTRY_NOT_WRITTEN = 6,   // the file could not be created or written in full (including
                                 // output beyond 1032 bytes per byte of the package, all entries together,
                                 // and a symbolic link met on the entry's path: links inside the output
                                 // folder are never followed)
  CRATE_ENTRY_CRC_MISMATCH = 7,  // decoded completely, but the CRC-32 differs from the recorded one
  CRATE_ENTRY_DUPLICATE = 8,     // another entry of the same name is the one in the output folder: a
                                 // later one that verified too, one that verified over a damaged one,
                                 // or the one the central directory lists over a leftover it does not
  CRATE_ENTRY_CORRECTED = 9,     // decoded completely to a CRC-32 mismatch that one flipped bit of its
                                 // data explains: that bit was turned back, the CRC-32 now matches, and
                                 // a check of its own confirms it (the content broke where the bit
                                 // changes it, and is whole with the bit turned back)
  CRATE_ENTRY_PROBABLY_CORRECTED = 10  // as CORRECTED, but only the CRC-32 speaks for the bit found:
                                       // two or more flips can move the CRC-32 as one other bit does,
                                       // so the content may still differ from what was saved
};

// A stretch of an extracted file that is not data: bytes lost to damage (zero on disk), or a
// place where an unknown number of bytes was lost (start == end, lengthKnown 0). Decoding goes
// on after damage, so what follows a gap is data again. Before the first gap stands what plain
// decoding gave before the damage showed: its last bytes may be garbage, as they always were.
struct CrateGap {
  uint64_t start;
  uint64_t end;
  int32_t lengthKnown;
  int32_t damaged;  // 1: lost to damage, decoding went on after it; 0: bytes copied from what
                    // such a stretch lost (their count is known, their values are not)
};

struct CrateFinding {
  const char16_t* name;       // entry name as recorded (zero-terminated)
  uint64_t headerOffset;      // offset of the local header's signature
  uint64_t declaredSize;      // uncompressed size the header (or its descriptor) declares
  uint64_t decodedSize;       // bytes that really came out of the data
  int32_t kind;               // CrateFindingKind
  const struct CrateGap* gaps;  // the file's gaps in order (null when none)
  size_t gapCount;
  int32_t watched;            // of a file named like XML (.xml, .rels) whose data verified, the first
                              // lexical fault the extraction found in it as it wrote it (0: none;
                              // the codes of xml/xml_lexical_check.h); CRATE_NOT_WATCHED otherwise
  int32_t searchesCut;        // CrateSearch bits: searches on this entry's damaged data that ended
                              // before they had looked at everything, for lack of the work a package
                              // of this size may cost; the entry is then as if they had not found
                              // anything
  uint64_t searchWork;        // the work this entry's searches cost, in the units of that bound
  uint64_t vouchedBytes;      // of a file with gaps, how many bytes at its start the decoder that went
                              // on past the damage gave before its first gap: what it kept after
                              // withdrawing the symbols just before the damage, that may be garbage
                              // (zlib's bytes after those stay in the file, unvouched); 0 otherwise
  int32_t placedByXml;        // 1: the damage decoded without error and was placed where the XML
                              // first broke, so nothing but the decoder's withdrawal says where it began
};

#define CRATE_NOT_WATCHED (-1)

// The searches of CrateFinding.searchesCut.
enum CrateSearch {
  CRATE_SEARCH_FLIPPED_BIT = 1,  // for one flipped bit that explains a CRC-32 mismatch
  CRATE_SEARCH_RESUME = 2,       // for the place where decoding goes on after damage
};

// Number of findings of the last decompress; *findings points at them (may be null when 0).
// icompress gives them back: none are left after it.
__attribute__((visibility("default"))) size_t crate_last_findings(const struct CrateFinding** findings);

// Adds the pair (name, last output folder + name) to the record that icompress packs, unless the
// name is already recorded or unsafe. For parts that a later repair step creates in the working
// folder (a rebuilt relationships part, say). False when nothing was added.
__attribute__((visibility("default"))) bool crate_record_entry(const char16_t* name);

// What a caller lets decompress and icompress do on its thread. Either callback may be null.
struct CrateRunControl {
  void* context;
  // Nonzero once the caller wants the call to end. Asked between entries and between pieces of
  // an entry's data (and of the searches in it); from a yes on, decompress writes nothing more
  // and answers true with what it found so far (no entry after the stop is recorded, the entry
  // it stopped in is not written in full), and icompress writes no package and answers false.
  int (*stop_requested)(void* context);
  // Asked before the extraction puts `bytes` more on disk; zero refuses them, and the entry is
  // not written in full (CRATE_ENTRY_NOT_WRITTEN). Bytes of a file written anew from its start
  // are not asked for twice.
  int (*take_disk)(void* context, uint64_t bytes);
};

// Makes `control` the one of every later decompress and icompress on the calling thread (null:
// none, the default); it must stay valid until it is replaced. Threads a call starts for its own
// work see the control of the thread that called it.
__attribute__((visibility("default"))) void crate_set_run_control(const struct CrateRunControl* control);

#ifdef __cplusplus
}
#endif
