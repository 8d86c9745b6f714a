// What a repair did, told in the user's words.
#pragma once

#include <string>
#include <vector>

struct RepairOutcome;

// "All parts were intact" when nothing was damaged; otherwise one line per damaged or rebuilt
// part: sheets by the names the workbook gives them, with the rows kept of a cut sheet.
// `root` is the repaired working folder, read for the workbook's sheet names.
std::vector<std::string> SummaryLines(const RepairOutcome& outcome, const std::string& root);

// The one line of a repair that found nothing to tell.
inline constexpr const char* kAllIntactLine = "All parts were intact";

// Whether a repair's summary (outcome.summary, as SummaryLines made it) tells of anything: a
// damaged or corrected entry, a bookkeeping part written anew, a part cut, dropped, rebuilt,
// mended or not vouched for, sheets lost or renamed. What the window calls intact is intact.
bool FoundDamage(const RepairOutcome& outcome);
