// A folder's names over FindFirstFileExW, which matches the wildcard itself.
#include "port/find_file_steps.h"
#include "port/win32/windows_api.h"

namespace port::find {
namespace {

// The system's search closes once the names are read, on every path out.
struct SearchCloser {
  HANDLE handle;
  ~SearchCloser() { ::FindClose(handle); }
};

}  // namespace

bool ReadNames(const std::u16string& folder, const std::u16string& wildcard, std::vector<std::u16string>& names) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(win32::Wide(folder + wildcard).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return false;
  SearchCloser closer{search};
  do {
    names.push_back(win32::Narrow16(found.cFileName));
  } while (FindNextFileW(search, &found));
  return true;
}

}  // namespace port::find
