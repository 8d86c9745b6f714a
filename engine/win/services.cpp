// Folders, paths, the file chooser and launching on Windows.
#include "services.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <vector>

#include "bridge.h"
#include "com.h"
#include "file_filter.h"

namespace engine::win {
namespace {

// Returns "" when the shell can't name the folder. The shell's buffer has to be freed whether or
// not the call succeeds; path starts as null and CoTaskMemFree accepts null, so one free covers
// both cases.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = Narrow(path);
  CoTaskMemFree(path);
  // The shell gives "C:\Users\x\Documents" without a closing backslash. One is added so callers
  // can append a name directly, but an empty result stays empty and can't turn into "\", the
  // drive's root.
  if (!folder.empty() && folder.back() != '\\') folder.push_back('\\');
  return folder;
}

// A missing key, a value of another type and options that aren't an object all come back as "", so
// callers need only one test.
std::string StringOption(const nlohmann::json& options, const char* name) {
  auto it = options.find(name);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // first or a missing path would count as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void SetFolder(IFileDialog* dialog, const std::wstring& folder) {
  ComPtr<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(item.Receive()))))
    dialog->SetFolder(item.get());
}

}  // namespace

std::string DocumentsFolder() { return KnownFolder(FOLDERID_Documents); }
std::string DataFolderBase() { return KnownFolder(FOLDERID_RoamingAppData); }

std::string PathToUrl(const std::string& path) {
  if (path.empty()) return {};
  std::wstring wide = Widen(path);
  std::vector<wchar_t> url(wide.size() * 3 + 16);
  DWORD size = DWORD(url.size());
  if (FAILED(UrlCreateFromPathW(wide.c_str(), url.data(), &size, 0))) return {};
  return Narrow(url.data());
}

std::string UrlToPath(const std::string& url) {
  if (url.rfind("file:", 0) != 0) return {};
  std::wstring wide = Widen(url);
  std::vector<wchar_t> path(wide.size() + MAX_PATH);
  DWORD size = DWORD(path.size());
  if (FAILED(PathCreateFromUrlW(wide.c_str(), path.data(), &size, 0))) return {};
  return Narrow(path.data());
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Launch(const std::string& target) {
  if (target.empty()) return false;
  std::wstring wide = Widen(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Makes the shell finish its work before the call returns, so the launch doesn't depend on this
  // thread pumping messages afterwards.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  // hInstApp isn't a real handle here: values up to 32 are error codes, so only a larger one
  // counts as launched.
  return ShellExecuteExW(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
}

std::string ChooseFile(HWND owner, const nlohmann::json& options) {
  bool save = StringOption(options, "mode") == "save";
  ComPtr<IFileDialog> dialog;
  HRESULT created = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                     CLSCTX_INPROC_SERVER, IID_IFileDialog, reinterpret_cast<void**>(dialog.Receive()));
  if (FAILED(created) || !dialog) return {};

  // The names and patterns must outlive SetFileTypes' use of them, which lasts until Show returns.
  std::vector<std::wstring> texts;
  std::vector<engine::FileFilter> filters = engine::ParseFileFilter(StringOption(options, "filter"));
  for (const engine::FileFilter& filter : filters) {
    std::string patterns;
    for (const std::string& pattern : filter.patterns) patterns += (patterns.empty() ? "" : ";") + pattern;
    texts.push_back(Widen(filter.name));
    texts.push_back(Widen(patterns));
  }
  std::vector<COMDLG_FILTERSPEC> fileTypes;
  // Names and patterns alternate in texts. The pointers are taken only once it has stopped
  // growing, because a reallocation moves the strings and would leave earlier c_str() results
  // dangling.
  for (size_t i = 0; i + 1 < texts.size(); i += 2) fileTypes.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  if (!fileTypes.empty()) dialog->SetFileTypes(UINT(fileTypes.size()), fileTypes.data());

  // The dialog wants the extension without its dot, so ".txt" becomes "txt".
  std::string extension = StringOption(options, "extension");
  while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  if (!extension.empty()) dialog->SetDefaultExtension(Widen(extension).c_str());
  std::string caption = StringOption(options, "caption");
  if (!caption.empty()) dialog->SetTitle(Widen(caption).c_str());

  std::string path = StringOption(options, "path");
  if (path.rfind("file:", 0) == 0) path = UrlToPath(path);
  if (!path.empty()) {
    std::wstring wide = Widen(path);
    if (IsFolder(wide)) {
      SetFolder(dialog.get(), wide);
    } else {
      // "C:\docs\a.txt" splits at index 7 into "C:\docs" and "a.txt". A bare name leaves the
      // folder empty, and the dialog then picks its own starting place.
      size_t slash = wide.find_last_of(L"\\/");
      std::wstring folder = slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash);
      std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
      if (!folder.empty() && IsFolder(folder)) SetFolder(dialog.get(), folder);
      if (save && !name.empty()) dialog->SetFileName(name.c_str());
    }
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // Adds to the dialog's default flags instead of replacing them. FOS_FORCEFILESYSTEM limits the
  // choice to items with a real path, which SIGDN_FILESYSPATH needs below.
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | (save ? FOS_OVERWRITEPROMPT : FOS_FILEMUSTEXIST));

  if (FAILED(dialog->Show(owner))) return {};  // cancelled included
  ComPtr<IShellItem> result;
  if (FAILED(dialog->GetResult(result.Receive())) || !result) return {};
  PWSTR chosen = nullptr;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen) return {};
  std::string url = PathToUrl(Narrow(chosen));
  CoTaskMemFree(chosen);
  return url;
}

}  // namespace engine::win
