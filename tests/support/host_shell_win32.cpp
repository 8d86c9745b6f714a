// Under wine the host is the Linux machine wine runs on. Wine starts a Linux program given to
// CreateProcess but hands back no process to wait for, so the shell leaves its exit status in a
// file that is waited for instead.
#include <windows.h>

#include <chrono>
#include <thread>

#include "port/fs_path.h"
#include "tests/support/host_shell.h"
#include "tests/support/package_writer.h"

namespace testsupport {
namespace {

using UnixFileName = char*(CDECL*)(LPCWSTR);

UnixFileName WineUnixFileName() {
  static const auto function = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return function;
}

constexpr std::chrono::minutes kLongestCommand{10};

}  // namespace

bool HostShellAvailable() { return WineUnixFileName() != nullptr; }

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string HostPath(const std::filesystem::path& path) {
  const UnixFileName unixName = WineUnixFileName();
  if (!unixName) return {};
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  if (char* name = unixName(absolute.c_str())) {
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
  }
  // Wine names a missing file only when its folder exists.
  if (!absolute.has_parent_path() || absolute.parent_path() == absolute) return {};
  return HostPath(absolute.parent_path()) + "/" + port::FsPathText(absolute.filename());
}

int HostShell(const std::string& command) {
  if (!HostShellAvailable()) return -1;
  TempDir dir("sheetmend-shell");
  const std::string folder = HostPath(dir.Path());
  // The test program's own output stays its own: a program the command leaves running must not
  // hold it open.
  WriteFile(dir / "run.sh", "exec </dev/null >/dev/null 2>&1\ncd " + ShellQuote(folder) + " || exit 125\n(\n" + command +
                                "\n)\necho $? > status.tmp && mv status.tmp status\n");
  std::wstring commandLine = L"sh \"" + port::FsPath(HostPath(dir / "run.sh")).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  const auto end = std::chrono::steady_clock::now() + kLongestCommand;
  while (std::chrono::steady_clock::now() < end) {
    const std::string status = ReadFile(dir / "status");
    if (!status.empty()) return std::stoi(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace testsupport
