// Placeholder until the salvage step lands; replaced by salvage.cpp.
#include "salvage.h"

namespace {
SalvageReport g_lastReport;
}

SalvageReport SalvagePackage(COfficeFile&) { return {}; }
const SalvageReport& LastSalvageReport() { return g_lastReport; }
