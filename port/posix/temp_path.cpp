// The private temporary folder of the user, or the one a caller imposes.
#include "port/temp_path.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "port/temporary_name.h"
#include "port/text.h"

namespace port {
namespace {

// Picks a temporary folder closed to other users: the override first, then the runtime folder,
// then a per-user folder under TMPDIR or /tmp. Folders taken from the environment must pass the
// ownership and mode check, while the override is returned unchecked. The mutex guards the
// override text, so one thread may set it while another asks for the path.
std::mutex g_overrideMutex;
std::u16string g_tempPathOverride;

// Trailing slashes go first because lstat on "link/" would follow the link and judge its target.
// Mode 0750 fails, as 0750 & 077 leaves 050.
bool IsPrivateNarrow(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info;
  if (path.empty() || lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::u16string WithSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return WidePath(path);
}

}  // namespace

bool IsPrivateFolder(std::u16string_view path) { return IsPrivateNarrow(NarrowPath(path)); }

void SetTempPathOverride(std::u16string_view path) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_tempPathOverride.assign(path);
  if (!g_tempPathOverride.empty() && g_tempPathOverride.back() != u'/') g_tempPathOverride.push_back(u'/');
}

std::u16string GetTempPath() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (!g_tempPathOverride.empty()) return g_tempPathOverride;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateNarrow(runtime)) return WithSeparator(runtime);

  const char* base = std::getenv("TMPDIR");
  std::string folder = (base != nullptr && base[0] == '/') ? base : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  folder += "sheetmend-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);  // an existing one is judged below like a new one
  if (!IsPrivateNarrow(folder)) return {};
  return WithSeparator(folder);
}

bool PreparePrivateFolder(std::u16string_view path) {
  std::string narrow = NarrowPath(path);
  while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  struct stat info;
  if (lstat(narrow.c_str(), &info) != 0) {
    // The second lstat fills in the details of the new folder for the checks below.
    if (mkdir(narrow.c_str(), 0700) != 0 || lstat(narrow.c_str(), &info) != 0) return false;
  }
  // Type and owner come before chmod, which follows links.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) != 0 && chmod(narrow.c_str(), 0700) != 0) return false;
  return IsPrivateFolder(path);
}

std::u16string CreateUniqueTempFolder(std::u16string_view prefix, std::u16string& base) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  // Set before the first attempt, so the caller has it on failure too.
  base = WidePath(folder);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string made = folder + "/" + TemporaryName(ToUtf8(prefix));
    if (mkdir(made.c_str(), 0700) == 0) return WidePath(made + "/");
    // Only a taken name is worth another try; other errors would repeat.
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace port
