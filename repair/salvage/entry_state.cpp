// Names and classes of what extraction met per entry.
#include "repair/salvage/entry_state.h"

// Maps each entry state to its fixed report text and sorts states into two nested classes, damage
// that still stands and damage met at all, so a new state must be placed in each function here.
const char* EntryStateName(EntryState state) {
  switch (state) {
    case EntryState::Intact: return "ok";
    case EntryState::CrcMismatch: return "crc_mismatch";
    case EntryState::DecodeFailed: return "decode_failed";
    case EntryState::DataShort: return "data_short";
    case EntryState::BadMethod: return "bad_method";
    case EntryState::UnsafeName: return "unsafe_name";
    case EntryState::Folder: return "folder";
    case EntryState::NotWritten: return "not_written";
    case EntryState::Duplicate: return "duplicate";
    case EntryState::Corrected: return "corrected";
    case EntryState::ProbablyCorrected: return "probably_corrected";
  }
  // Reached only by a value outside the enumerators, as each has its case above.
  return "unknown";
}

// Any text but the two compared, even an empty one, gets the flipped-bit wording.
std::string CutSearchText(const std::string& search) {
  if (search == kMendSearch) return "mending the mistakes of the program that saved it";
  if (search == kResumeSearch) return "the search for where its data goes on after the damage";
  return "the search for one changed bit";
}

// UnsafeName, Folder and Duplicate do not count, though nothing was written for the entry as data;
// nor does ProbablyCorrected.
bool IsDamage(EntryState state) {
  return state == EntryState::CrcMismatch || state == EntryState::DecodeFailed || state == EntryState::DataShort ||
         state == EntryState::BadMethod || state == EntryState::NotWritten;
}

// Corrected gives true here but false from IsDamage.
bool WasDamaged(EntryState state) {
  return IsDamage(state) || state == EntryState::Corrected || state == EntryState::ProbablyCorrected;
}
