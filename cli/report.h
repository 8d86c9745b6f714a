// The reports of a run: JSON for machines, one line per input for people.
#pragma once

#include <string>
#include <vector>

#include "repair_job.h"

namespace cli {

std::string JsonReport(const std::vector<InputReport>& reports, const std::string& version);

// The line on standard output for a repaired input.
std::string SummaryLine(const InputReport& report);

// The line on standard error for an input that failed.
std::string FailureLine(const InputReport& report);

}  // namespace cli
