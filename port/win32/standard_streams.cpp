// Standard streams by the C runtime's descriptors: _isatty, _dup2, _write.
#include "port/standard_streams.h"

#include <io.h>
#include <stdio.h>

namespace port {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int SendStandardOutputToError() {
  const int saved = _dup(_fileno(stdout));
  if (saved >= 0) _dup2(_fileno(stderr), _fileno(stdout));
  return saved;
}

void RestoreStandardOutput(int saved) {
  if (saved < 0) return;
  _dup2(saved, _fileno(stdout));
  _close(saved);
}

void WriteStandardError(std::string_view text) { _write(_fileno(stderr), text.data(), static_cast<unsigned>(text.size())); }

}  // namespace port
