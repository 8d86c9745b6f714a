// On Linux the host is this machine.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/host_shell.h"

namespace testsupport {

bool HostShellAvailable() { return true; }

bool UnderWine() { return false; }

int HostShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace testsupport
