// Finding the WebView2 runtime and starting its environment, without the SDK's loader library.
#pragma once

#include <string>

#include "webview2_abi.h"

namespace engine::win {

// HRESULT for "no runtime here", as the SDK's loader reports it.
inline constexpr HRESULT kNoRuntime = HRESULT(0x80070002);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)

// Where the runtime's library would be loaded from, in the order tried: a WebView2Loader.dll beside
// the program, the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, the Evergreen runtime's
// registration (machine-wide, then the user's). Empty when none is present.
struct RuntimeLocation {
  enum class Kind { None, LoaderBesideProgram, FixedFolder, Installed } kind = Kind::None;
  std::wstring library;  // WebView2Loader.dll or ...\EBWebView\<arch>\EmbeddedBrowserWebView.dll
};
RuntimeLocation FindRuntime();

// Starts creating an environment; the handler is called later on this thread's message loop.
// kNoRuntime when no runtime was found, the runtime's error when it refused at once.
HRESULT CreateEnvironment(const RuntimeLocation& where, const std::wstring& userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The options object the runtime reads while it makes the environment.
ICoreWebView2EnvironmentOptions* NewEnvironmentOptions(const std::wstring& additionalArguments);

}  // namespace engine::win
