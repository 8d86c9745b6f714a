// Builds without the fast decoder: every entry goes to the tolerant decoder.
#include "ziplib/verified_inflate.h"

namespace cratekit {

bool InflateVerified(const PackageReader&, uint64_t, uint64_t, uint64_t, uint32_t, OutputFile&) { return false; }

}  // namespace cratekit
