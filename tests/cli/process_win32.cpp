// Child processes with CreateProcessW, anonymous pipes and a thread per pipe.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "port/text.h"
#include "process.h"

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quote(const std::wstring& argument) {
  // An empty argument needs the quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the parser only before a quote. One backslash followed by a quote
    // becomes 1 * 2 + 1 = 3 backslashes and the quote; before another character the count stays as
    // it was.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
  // escape it.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring WideText(const std::string& utf8) {
  // wchar_t has 16 bits on Windows, so the UTF-16 units carry over one to one.
  const std::u16string text = port::WidePath(utf8);
  return std::wstring(text.begin(), text.end());
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + Quote(WideText(a));
  return line;
}

// This process's environment with `extraEnv` put in; a double-NUL-terminated block.
std::wstring EnvironmentBlock(const std::vector<std::string>& extraEnv) {
  std::vector<std::wstring> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Each variable ends with a NUL and an empty string ends the block.
    for (const wchar_t* v = block; *v; v += wcslen(v) + 1) variables.emplace_back(v);
    FreeEnvironmentStringsW(block);
  }
  auto put = [&](const std::wstring& variable) {
    // The name keeps its equals sign, so putting TMP= does not remove TMPDIR=. The comparison
    // ignores case, as Windows does for variable names.
    const std::wstring name = variable.substr(0, variable.find(L'=') + 1);
    std::erase_if(variables, [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0; });
    variables.push_back(variable);
  };
  for (const std::string& e : extraEnv) {
    put(WideText(e));
    // Entries are applied in order, so a TMP given after TMPDIR in extraEnv wins over the one
    // derived here. The 7 is the length of "TMPDIR=".
    if (e.rfind("TMPDIR=", 0) == 0) {
      put(L"TMP=" + WideText(e.substr(7)));
      put(L"TEMP=" + WideText(e.substr(7)));
    }
  }
  std::wstring block;
  for (const std::wstring& v : variables) block += v + L'\0';
  return block + L'\0';
}

// Handles become inheritable only while one child is created, so no other child started at the
// same time holds a pipe open behind its reader.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

HANDLE NullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// The caller must hold CreationLock, since the null device opened here is inheritable too. out and
// err stay the caller's to close, and so does the returned process handle; nullptr means the child
// did not start.
HANDLE Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, HANDLE out, HANDLE err) {
  std::wstring commandLine = CommandLine(argv);
  std::wstring environment = EnvironmentBlock(extraEnv);
  const std::wstring program = WideText(argv.at(0));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = NullDevice(GENERIC_READ);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // The program path is passed separately, so it is not parsed out of the command line.
  // CreateProcessW may write to the command line, hence a buffer of its own.
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr,
                                      &startup, &process);
  CloseHandle(startup.hStdInput);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Takes over the pipe handle and runs until the last write end is closed, when ReadFile fails.
void Drain(HANDLE pipe, std::string* sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
  CloseHandle(pipe);
}

// The exit code, or -1 when the process was still running at the deadline (it is ended then).
int Wait(HANDLE process, std::chrono::seconds deadline) {
  const DWORD milliseconds = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count());
  int code = -1;
  if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process, &exitCode)) code = static_cast<int>(exitCode);
  } else {
    // Termination is only requested here; the second wait makes sure the process is gone before
    // the caller goes on. The code stays -1.
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
  return code;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::seconds deadline,
                         const std::vector<std::string>& extraEnv) {
  ProcessResult result;
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  HANDLE process = nullptr;
  {
    // Held from the creation of the inheritable pipe ends until this process has closed its copies
    // of the write ends.
    std::lock_guard<std::mutex> lock(CreationLock());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      CloseHandle(outRead);
      CloseHandle(outWrite);
      return result;
    }
    // The child inherits only the write ends.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    process = Start(argv, extraEnv, outWrite, errWrite);
    // While this process kept a write end open, Drain would never see the end of the pipe.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
  }
  // The readers run before the wait, because a child blocked on a full pipe would not exit. If the
  // start failed, both write ends are already closed and the readers finish at once.
  std::thread outReader(Drain, outRead, &result.out);
  std::thread errReader(Drain, errRead, &result.err);
  if (process) {
    result.exitCode = Wait(process, deadline);
    CloseHandle(process);
  }
  // The threads append to result, so it may be touched only after both have ended.
  outReader.join();
  errReader.join();
  // The C runtime ends a text stream's lines with CR LF on Windows; the tests compare lines.
  std::erase(result.out, '\r');
  std::erase(result.err, '\r');
  return result;
}

BackgroundProcess StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                               const std::string& errPath, uint64_t) {
  BackgroundProcess background;
  std::lock_guard<std::mutex> lock(CreationLock());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Sharing lets others read or delete the file while the child still writes to it.
  HANDLE err = CreateFileW(WideText(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (err == INVALID_HANDLE_VALUE) return background;
  HANDLE out = NullDevice(GENERIC_WRITE);
  background.handle = Start(argv, extraEnv, out, err);
  // The child has inherited copies, so these can go right after the start.
  CloseHandle(out);
  CloseHandle(err);
  return background;
}

int WaitProcess(const BackgroundProcess& process, std::chrono::seconds deadline) {
  if (!process.handle) return -1;
  const int code = Wait(process.handle, deadline);
  // The handle is used up here, so a process can be waited for only once.
  CloseHandle(process.handle);
  return code;
}
