// Named mutex: a mutex object in the session's Local\ namespace, held until the process ends.
#include "port/mutex.h"

#include "port/text.h"

#include "port/win32/windows_api.h"

namespace port {
namespace {

// A backslash after the namespace would name a folder of the object directory.
std::wstring ObjectName(std::u16string_view name) {
  std::wstring object = L"Local\\";
  for (char16_t c : name) object.push_back(c == u'\\' || c == u'\0' ? L'_' : static_cast<wchar_t>(c));
  return object;
}

}  // namespace

std::string NamedMutexPath(std::u16string_view name) { return ToUtf8(win32::Narrow16(ObjectName(name))); }

MutexProbe CreateNamedMutex(std::u16string_view name) {
  const std::wstring object = ObjectName(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, object.c_str());
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? MutexProbe::AlreadyExists : MutexProbe::Failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return MutexProbe::AlreadyExists;
  }
  return MutexProbe::Created;  // the handle stays open on purpose: it is the mutex
}

}  // namespace port
