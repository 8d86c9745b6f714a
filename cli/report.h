// The reports of a run: JSON for machines, one line per input for people.
#pragma once

#include <string>
#include <vector>

#include "repair_job.h"

namespace cli {

enum class Command { Repair, Check };

// What check makes of an input: nothing found, damage found (also damage that leaves nothing to
// recover), or not looked at (unreadable, not a package by its name, stopped, a failure of ours).
enum class Verdict { Intact, Damaged, Failed };
Verdict CheckVerdict(const InputReport& report);

std::string JsonReport(const std::vector<InputReport>& reports, const std::string& version, Command command = Command::Repair);

// Every text below is shown escaped (TerminalText): paths and names from inside a package never
// reach the terminal raw.

// The line on standard output for a repaired input, with the lines that say what was damaged.
std::string SummaryLine(const InputReport& report);

// The line on standard output for an input that check looked at (intact or damaged).
std::string CheckLine(const InputReport& report);

// The line on standard error for an input that failed (for check: that could not be looked at).
std::string FailureLine(const InputReport& report);

// "4 repaired, 1 intact, 1 failed" (repair) or "3 intact, 2 damaged, 1 failed" (check).
std::string Tally(const std::vector<InputReport>& reports, Command command);

}  // namespace cli
