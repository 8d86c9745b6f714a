// What the caller of decompress and icompress lets them do on its thread: when to end early, and
// how much more the extraction may put on disk (crate_set_run_control). A call that works on
// threads of its own takes its caller's control along (ControlScope).
#pragma once

#include <cstdint>

#include "ziplib/cratekit.h"

namespace limits {

// The control of this thread's calls; null when the caller set none.
const CrateRunControl* ThisThreadsControl();
void SetThisThreadsControl(const CrateRunControl* control);

// Whether the caller wants the call to end. Asked between entries and between pieces of an
// entry's data and of every search in it; once it said yes it is not asked again until the
// control is set anew.
bool StopRequested();

// Whether `bytes` more may go on disk; true without a control or a disk callback.
bool TakeDisk(uint64_t bytes);

// Makes `control` this thread's for the scope's life: for the workers of one call.
class ControlScope {
 public:
  explicit ControlScope(const CrateRunControl* control);
  ~ControlScope();
  ControlScope(const ControlScope&) = delete;
  ControlScope& operator=(const ControlScope&) = delete;

 private:
  const CrateRunControl* m_saved;
  bool m_savedStop;
};

}  // namespace limits
