// The process's standard output and error streams at the level of the system's descriptors.
#pragma once

#include <string_view>

namespace port {

// Whether standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// Points standard output at standard error until RestoreStandardOutput, so that whatever is
// printed from anywhere lands on standard error. What to hand RestoreStandardOutput; -1 when the
// stream could not be kept (then nothing changed).
int SendStandardOutputToError();
void RestoreStandardOutput(int saved);

// Writes `text` to standard error unbuffered, past the C library's streams.
void WriteStandardError(std::string_view text);

}  // namespace port
