// The runtime probe and the environment options object. The SDK's loader DLL is optional: when one
// sits beside the program it is used, else the runtime's own library is found and called directly.
#include "runtime.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "com.h"

namespace engine::win {
namespace {

constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

#if defined(_M_X64) || defined(__x86_64__)
// The library is loaded into this process, so the subfolder follows the build's own architecture
// and not the system's: a 32-bit x86 build on 64-bit Windows still looks in x86.
constexpr wchar_t kArchFolder[] = L"x64";
#else
constexpr wchar_t kArchFolder[] = L"x86";
#endif

// A failed attribute query counts as no file, and a folder that happens to carry the name is
// turned down too.
bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // On truncation the call returns the full buffer size, so only n < size proves the whole path
    // arrived. With 260 characters, a return of 260 means another try with 520.
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  // The trailing slash is kept, so FindRuntime can append a file name directly.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring LibraryIn(std::wstring folder) {
  // An empty folder must stay empty: adding the slash would turn a missing registry value into a
  // path at the root of the current drive. Otherwise D:\Rt becomes
  // D:\Rt\EBWebView\x64\EmbeddedBrowserWebView.dll in an x64 build.
  if (folder.empty()) return {};
  if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  return folder + L"EBWebView\\" + kArchFolder + L"\\EmbeddedBrowserWebView.dll";
}

std::wstring RegisteredFolder(HKEY root) {
  // The updater registers under the 32-bit view on every system.
  wchar_t value[MAX_PATH * 2] = {};
  // The size is in bytes and leaves out the last character, which stays zero. A value too long for
  // the rest fails the call and reads as not registered.
  DWORD size = sizeof(value) - sizeof(wchar_t);
  if (RegGetValueW(root, kClientStateKey, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return {};
  return value;
}

// Strings handed to the runtime are its to free, with CoTaskMemFree.
HRESULT CopyOut(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  // The extra character is the terminator, so an empty string still yields a two-byte allocation
  // and not a null pointer.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Settings object that the runtime reads through COM. String getters hand out fresh copies and
// setters store their own, so neither side holds a pointer into the other's memory.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : m_arguments(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return CopyOut(m_arguments, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return Set(m_arguments, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return CopyOut(m_language, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return Set(m_language, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return CopyOut(m_targetVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return Set(m_targetVersion, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = m_singleSignOn;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    m_singleSignOn = allow;
    return S_OK;
  }

 private:
  // Null is stored as an empty string, since assigning a null pointer to a wstring is undefined.
  static HRESULT Set(std::wstring& field, LPCWSTR value) {
    field = value ? value : L"";
    return S_OK;
  }

  std::wstring m_arguments;
  std::wstring m_language;
  // The interface level these interfaces were written against; the runtime refuses to be older.
  std::wstring m_targetVersion = L"99.0.1150.38";
  BOOL m_singleSignOn = FALSE;
};

using LoaderCreateFunction = HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browserFolder, LPCWSTR userDataFolder,
                                                         ICoreWebView2EnvironmentOptions* options,
                                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

// The first hit wins: loader beside the program, then the folder from the environment variable,
// then the registered installs, machine before user. The kind returned with the path tells
// CreateEnvironment which export to look up and how to call it.
RuntimeLocation FindRuntime() {
  std::wstring beside = ProgramFolder() + L"WebView2Loader.dll";
  if (IsFile(beside)) return {RuntimeLocation::Kind::LoaderBesideProgram, beside};
  wchar_t fixed[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed, DWORD(std::size(fixed)));
  // Zero means unset or empty. A value that doesn't fit returns the size needed, at least the
  // buffer's 520, and is ignored. A folder without the library falls through to the registry.
  if (n > 0 && n < std::size(fixed)) {
    std::wstring library = LibraryIn(fixed);
    if (IsFile(library)) return {RuntimeLocation::Kind::FixedFolder, library};
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::wstring library = LibraryIn(RegisteredFolder(root));
    if (!library.empty() && IsFile(library)) return {RuntimeLocation::Kind::Installed, library};
  }
  return {};
}

HRESULT CreateEnvironment(const RuntimeLocation& where, const std::wstring& userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (where.kind == RuntimeLocation::Kind::None) return kNoRuntime;
  // Stays loaded for the life of the process: the environment's objects live in it.
  HMODULE module = LoadLibraryExW(where.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The error code has to be read before any other API call can overwrite it.
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  if (where.kind == RuntimeLocation::Kind::LoaderBesideProgram) {
    auto create = reinterpret_cast<LoaderCreateFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return kNoRuntime;
    // A null browser folder leaves the search for the runtime to the loader.
    return create(nullptr, userDataFolder.c_str(), options, handler);
  }
  auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentExport)));
  if (!create) return kNoRuntime;
  // The loader case has already returned, so 0 here stands for an installed runtime.
  int runtimeType = where.kind == RuntimeLocation::Kind::FixedFolder ? 1 : 0;
  // The result only tells whether creation started; the environment itself, or a later failure,
  // reaches the handler.
  return create(true, runtimeType, userDataFolder.c_str(), options, handler);
}

// The arguments are copied into the object, so the caller's string need not outlive this call.
ICoreWebView2EnvironmentOptions* NewEnvironmentOptions(const std::wstring& additionalArguments) {
  return new EnvironmentOptions(additionalArguments);
}

}  // namespace engine::win
