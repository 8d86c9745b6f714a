// Runs a program with its output captured and every wait bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

struct ProcessResult {
  int exitCode = -1;  // -1: killed at the deadline or did not start
  std::string out;
  std::string err;
};

// Linux: `extraEnv` is added to this process's environment. Windows: it replaces variables of the
// same name, and a TMPDIR given there also becomes TMP and TEMP, where Windows programs look for
// their temporary folder.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::seconds deadline,
                         const std::vector<std::string>& extraEnv = {});

// A program running in the background: standard output to /dev/null, standard error to a file.
struct BackgroundProcess {
#ifdef _WIN32
  void* handle = nullptr;
#else
  pid_t pid = -1;
#endif
};

inline constexpr uint64_t kNoFileSizeLimit = UINT64_MAX;

// `fileSizeLimit` (Linux only) is set as the child's RLIMIT_FSIZE.
BackgroundProcess StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                               const std::string& errPath, uint64_t fileSizeLimit = kNoFileSizeLimit);

// The exit code; 1000 + the signal when a signal ended it; -1 when it was still running at the
// deadline (it is killed then) or never started.
int WaitProcess(const BackgroundProcess& process, std::chrono::seconds deadline);
