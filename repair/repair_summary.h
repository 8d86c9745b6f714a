// What a repair did, told in the user's words.
#pragma once

#include <string>
#include <vector>

struct RepairOutcome;

// "All parts were intact" when nothing was damaged; otherwise one line per damaged or rebuilt
// part: sheets by the names the workbook gives them, with the rows kept of a cut sheet.
// `root` is the repaired working folder, read for the workbook's sheet names.
std::vector<std::string> SummaryLines(const RepairOutcome& outcome, const std::string& root);

// Whether the repair met anything to tell: a damaged (or corrected) entry, a bookkeeping part
// written anew, or a part salvage cut, dropped, rebuilt, mended or could not vouch for. False
// exactly when SummaryLines says "All parts were intact".
bool FoundDamage(const RepairOutcome& outcome);
