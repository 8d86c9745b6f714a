// Standard streams by descriptor: isatty, dup2, write.
#include "port/standard_streams.h"

#include <unistd.h>

namespace port {

// Works on the descriptors themselves, so a redirect also catches what libraries print; the saved
// duplicate undoes it and is closed by that.
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int SendStandardOutputToError() {
  const int saved = ::dup(STDOUT_FILENO);
  if (saved >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return saved;
}

void RestoreStandardOutput(int saved) {
  // Nothing was redirected, so there is nothing to undo.
  if (saved < 0) return;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

void WriteStandardError(std::string_view text) {
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace port
