// The program file's VERSIONINFO resource, read with GetFileVersionInfoW and VerQueryValueW into
// the table the version look-ups take.
#include "port/module_version.h"

#include <deque>
#include <vector>

#include "port/win32/windows_api.h"

namespace port {
namespace {

// VerQueryValueW answers keys it is asked for but cannot list a table's keys; these are the
// ones a version resource defines.
constexpr const wchar_t* kKeys[] = {L"Comments",        L"CompanyName",      L"FileDescription", L"FileVersion",
                                    L"InternalName",    L"LegalCopyright",   L"LegalTrademarks", L"OriginalFilename",
                                    L"PrivateBuild",    L"ProductName",      L"ProductVersion",  L"SpecialBuild"};

// Owns every text and array the table points into.
struct LoadedVersion {
  std::deque<std::u16string> texts;  // a deque keeps each text where it is as more are added
  std::vector<std::vector<VersionString>> strings;
  std::vector<VersionStringTable> tables;
  std::vector<VersionTranslation> translations;
  VersionResource resource{};
};

std::wstring ProgramFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring Hex4(WORD value) {
  wchar_t text[5];
  for (int i = 3; i >= 0; --i, value >>= 4) text[i] = L"0123456789abcdef"[value & 0xF];
  text[4] = L'\0';
  return text;
}

LoadedVersion* Load() {
  const std::wstring file = ProgramFile();
  DWORD ignored = 0;
  const DWORD size = file.empty() ? 0 : GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return nullptr;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return nullptr;

  struct LangAndCodePage {
    WORD language;
    WORD codePage;
  };
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < sizeof(DWORD))
    return nullptr;
  auto* loaded = new LoadedVersion;
  const auto* pairs = static_cast<const LangAndCodePage*>(value);
  for (UINT i = 0; i < length / sizeof(LangAndCodePage); ++i) {
    loaded->translations.push_back({pairs[i].language, pairs[i].codePage});
    const std::wstring prefix =
        L"\\StringFileInfo\\" + Hex4(pairs[i].language) + Hex4(pairs[i].codePage) + L"\\";
    std::vector<VersionString> strings;
    for (const wchar_t* key : kKeys) {
      const std::wstring query = prefix + key;
      if (!VerQueryValueW(block.data(), query.c_str(), &value, &length)) continue;
      // The length counts characters and, for most writers, the terminating zero.
      std::wstring text(static_cast<const wchar_t*>(value), length);
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      const std::u16string& storedKey = loaded->texts.emplace_back(win32::Narrow16(key));
      const std::u16string& storedText = loaded->texts.emplace_back(win32::Narrow16(text));
      strings.push_back({storedKey.c_str(), storedText.c_str()});
    }
    loaded->strings.push_back(std::move(strings));
  }
  for (size_t i = 0; i < loaded->translations.size(); ++i) {
    loaded->tables.push_back({loaded->translations[i].language, loaded->translations[i].codePage,
                              loaded->strings[i].data(), loaded->strings[i].size()});
  }
  loaded->resource = {loaded->tables.data(), loaded->tables.size(), loaded->translations.data(),
                      loaded->translations.size()};
  return loaded;
}

}  // namespace

const VersionResource* ProgramFileVersionResource() {
  static LoadedVersion* const loaded = Load();  // kept for the process's lifetime on purpose
  return loaded == nullptr ? nullptr : &loaded->resource;
}

}  // namespace port
