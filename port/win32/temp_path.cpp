// The private temporary folder of the user, or the one a caller imposes. Privacy here is the
// folder's owner SID and its access list, checked on a handle to the folder itself.
#include "port/temp_path.h"

#include <mutex>
#include <vector>

#include "port/temporary_name.h"
#include "port/text.h"
#include "port/win32/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

namespace port {
namespace {

std::mutex g_overrideMutex;
std::u16string g_tempPathOverride;

// The SID of the user this process runs as, in binary and as text ("S-1-5-21-…").
struct UserSid {
  std::vector<BYTE> bytes;
  std::wstring text;
  PSID get() const { return const_cast<BYTE*>(bytes.data()); }
};

bool CurrentUser(UserSid& user) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  win32::Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  user.bytes.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  user.text = text;
  LocalFree(text);
  return true;
}

// Every entry that allows anything must be for the user or for the system itself (LocalSystem
// reads every file whatever a list says); a missing access list allows everyone.
bool OnlyUserAllowed(PACL dacl, PSID user) {
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID trustee = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (!EqualSid(trustee, user) && !IsWellKnownSid(trustee, WinLocalSystemSid)) return false;
  }
  return true;
}

bool IsPrivateWide(const std::wstring& path, const UserSid& user) {
  if (path.empty()) return false;
  win32::Handle folder(win32::OpenEntry(path, READ_CONTROL | FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool isPrivate = owner != nullptr && EqualSid(owner, user.get()) && OnlyUserAllowed(dacl, user.get());
  LocalFree(descriptor);
  return isPrivate;
}

// A new folder owned by the user, whose protected access list admits the user alone (and is
// inherited by everything created inside it).
bool CreatePrivateFolder(const std::wstring& path, const UserSid& user) {
  const std::wstring sddl = L"O:" + user.text + L"D:P(A;OICI;FA;;;" + user.text + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = CreateDirectoryW(path.c_str(), &attributes) != 0;
  LocalFree(descriptor);
  return created;
}

}  // namespace

bool IsPrivateFolder(std::u16string_view path) {
  UserSid user;
  return CurrentUser(user) && IsPrivateWide(win32::EntryPath(path), user);
}

void SetTempPathOverride(std::u16string_view path) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_tempPathOverride.assign(path);
  if (!g_tempPathOverride.empty() && g_tempPathOverride.back() != u'/' && g_tempPathOverride.back() != u'\\')
    g_tempPathOverride.push_back(u'\\');
}

std::u16string GetTempPath() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (!g_tempPathOverride.empty()) return g_tempPathOverride;
  }
  UserSid user;
  if (!CurrentUser(user)) return {};
  std::wstring base(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length > base.size()) {
    base.resize(length);
    length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  }
  if (length == 0 || length > base.size()) return {};
  base.resize(length);
  if (!win32::IsSeparator(base.back())) base.push_back(L'\\');
  const std::wstring folder = base + L"sheetmend-" + user.text;
  CreatePrivateFolder(folder, user);  // an existing one is judged below like a new one
  if (!IsPrivateWide(folder, user)) return {};
  return win32::Narrow16(folder + L"\\");
}

bool PreparePrivateFolder(std::u16string_view path) {
  UserSid user;
  if (!CurrentUser(user)) return false;
  const std::wstring folder = win32::EntryPath(path);
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES && !CreatePrivateFolder(folder, user)) return false;
  return IsPrivateWide(folder, user);
}

std::u16string CreateUniqueTempFolder(std::u16string_view prefix, std::u16string& base) {
  UserSid user;
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (length == 0 || length > temp.size() || !CurrentUser(user)) {
    errno = ENOENT;
    return {};
  }
  temp.resize(length);
  base = win32::Narrow16(temp);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::wstring folder = temp + win32::Wide(WidePath(TemporaryName(NarrowPath(prefix))));
    if (CreatePrivateFolder(folder, user)) return win32::Narrow16(folder + L"\\");
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  win32::SetErrnoFromLastError();
  return {};
}

}  // namespace port
