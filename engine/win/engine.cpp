// The engine on WebView2 and Win32: top-level windows with one web view each, the program's
// documents served from its archive through the resource handler, script calls of `view` turned
// into engine methods or calls of the main window's event handler.
//
// Environment and controllers arrive asynchronously while CreateWindow answers at once: what is
// asked of a window before its controller exists waits in the window and runs when it arrives.
// Every callback of the runtime catches everything (the handler objects of com.h do).
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <shlwapi.h>

#include "archive.h"
#include "bridge.h"
#include "com.h"
#include "content_type.h"
#include "engine_api.h"
#include "runtime.h"
#include "services.h"
#include "value.h"

struct EngineArchive {
  std::unique_ptr<engine::Archive> archive;
};

using engine::win::ComPtr;
using engine::win::Encoded;

struct EngineWindow {
  HWND hwnd = nullptr;
  unsigned flags = 0;
  bool modal = false;
  HostCallback callback = nullptr;
  void* callbackParam = nullptr;
  ScriptCallHandler handler = nullptr;
  void* handlerTag = nullptr;
  EngineWindow* opener = nullptr;
  int64_t openerCall = -1;  // the opener page's call that this dialog or pop-up answers when it goes
  Encoded result;           // what view.close(result) handed over
  std::string parametersJson;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::vector<std::function<void()>> waiting;  // asked before the controller arrived
  bool closing = false;
  bool destroyed = false;
};

namespace {

using namespace engine::win;

constexpr wchar_t kWindowClass[] = L"SheetmendEngineWindow";
constexpr UINT kBeginMoveMessage = WM_APP + 1;
constexpr UINT kSelectFileMessage = WM_APP + 2;
constexpr UINT kDestroyMessage = WM_APP + 3;
constexpr UINT_PTR kCloseTimer = 1;
// A page that does not finish unloading within this bound is dropped with its window all the same.
constexpr UINT kUnloadBoundMs = 3000;
// The exit code when the runtime failed after the window was made (the program's code for "no window").
constexpr int kNoWindowExitCode = 2;

bool g_automation = false;
int g_automationPort = 9222;
std::string g_startFile;
EngineWindow* g_mainWindow = nullptr;
std::vector<EngineWindow*> g_windows;
int g_quitCode = 0;
bool g_quitPosted = false;

enum class EnvironmentState { NotStarted, Starting, Ready, Failed };
EnvironmentState g_environmentState = EnvironmentState::NotStarted;
ComPtr<ICoreWebView2Environment> g_environment;

struct LoadInProgress {
  EngineWindow* window = nullptr;
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool ready = false;
};
LoadInProgress* g_load = nullptr;

struct FileRequest {
  int64_t call;
  nlohmann::json options;
};

bool Alive(EngineWindow* window) {
  return window && !window->destroyed && std::find(g_windows.begin(), g_windows.end(), window) != g_windows.end();
}

UINT DpiOf(HWND hwnd) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static auto getDpi = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = getDpi && hwnd ? getDpi(hwnd) : 0;
  return dpi ? dpi : 96;
}

int ToDevice(HWND hwnd, int css) { return MulDiv(css, int(DpiOf(hwnd)), 96); }
int ToCss(HWND hwnd, int device) { return MulDiv(device, 96, int(DpiOf(hwnd))); }

void ShowRuntimeMissing(HWND owner) {
  MessageBoxW(owner,
              L"This program needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.\n\n"
              L"Get it from https://developer.microsoft.com/microsoft-edge/webview2/ and start the program again.",
              L"Quillmoor Excel Restorix", MB_OK | MB_ICONERROR);
}

void Post(EngineWindow* window, int64_t call, bool handled, const Encoded& value = {}) {
  if (call < 0 || !Alive(window) || !window->view) return;
  window->view->PostWebMessageAsJson(ReplyMessage(call, handled, value).c_str());
}

// Runs now when the controller is there, else when it arrives.
void WhenReady(EngineWindow* window, std::function<void()> action) {
  if (window->controller) action();
  else window->waiting.push_back(std::move(action));
}

void DestroySoon(EngineWindow* window) {
  if (Alive(window)) PostMessageW(window->hwnd, kDestroyMessage, 0, 0);
}

// The page is unloaded before its window goes, so that its pagehide and unload handlers run and
// their script calls reach the native side first.
void CloseWindow(EngineWindow* window) {
  if (!Alive(window) || window->closing) return;
  window->closing = true;
  if (window->modal && window->opener && Alive(window->opener)) EnableWindow(window->opener->hwnd, TRUE);
  ShowWindow(window->hwnd, SW_HIDE);
  if (!window->view) return DestroySoon(window);
  SetTimer(window->hwnd, kCloseTimer, kUnloadBoundMs, nullptr);
  window->view->Navigate(L"about:blank");
}

// ---- the resource handler -------------------------------------------------------------------------

HRESULT AnswerResource(EngineWindow* window, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.Receive())) || !request) return S_OK;
  LPWSTR rawUri = nullptr;
  request->get_Uri(&rawUri);
  std::wstring pageUri = TakeString(rawUri);
  std::wstring programUri = ToProgramAddress(pageUri);

  // Secondary windows have no host of their own: the main window's host serves every document.
  EngineWindow* host = window->callback ? window : g_mainWindow;
  LoadInProgress load;
  load.window = window;
  unsigned answer = LOAD_DISCARD;
  if (host && host->callback && programUri != pageUri) {
    LoadDataNotification notice{SC_LOAD_DATA, window, reinterpret_cast<const char16_t*>(programUri.c_str())};
    LoadInProgress* outer = g_load;
    g_load = &load;
    answer = host->callback(reinterpret_cast<const Notification*>(&notice), host->callbackParam);
    g_load = outer;
  }
  // WebView2 reads the stream after this handler returns: the bytes are copied into it once.
  bool found = answer == LOAD_OK && load.ready;
  ComPtr<IStream> stream = ComPtr<IStream>::Adopt(
      SHCreateMemStream(found ? load.data : nullptr, found ? UINT(load.length) : 0));
  std::wstring headers =
      found ? L"Content-Type: " + Widen(engine::ContentTypeOf(Narrow(programUri))) + L"\r\nCache-Control: no-store"
            : L"Content-Type: text/plain";
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (g_environment &&
      SUCCEEDED(g_environment->CreateWebResourceResponse(stream.get(), found ? 200 : 404, found ? L"OK" : L"Not Found",
                                                         headers.c_str(), response.Receive())))
    args->put_Response(response.get());
  return S_OK;
}

// ---- script calls ----------------------------------------------------------------------------------

EngineWindow* CreateEngineWindow(unsigned flags, const RECT* frame, EngineWindow* opener, bool modal,
                                 const std::string& parametersJson);

void OpenSecondary(EngineWindow* opener, int64_t call, const nlohmann::json& options, bool modal) {
  std::string url = options.value("url", std::string());
  int width = options.contains("width") && options["width"].is_number() ? options["width"].get<int>() : 420;
  int height = options.contains("height") && options["height"].is_number() ? options["height"].get<int>() : 240;
  std::string parameters = options.contains("parameters") ? options["parameters"].dump() : std::string();
  RECT box{0, 0, ToDevice(opener->hwnd, width), ToDevice(opener->hwnd, height)};
  RECT openerBox{};
  GetWindowRect(opener->hwnd, &openerBox);
  OffsetRect(&box, (openerBox.left + openerBox.right - box.right) / 2, (openerBox.top + openerBox.bottom - box.bottom) / 2);
  EngineWindow* window = CreateEngineWindow(0, &box, opener, modal, parameters);
  if (!window) return Post(opener, call, true);
  window->openerCall = call;
  std::wstring address = ToPageAddress(Widen(url));
  WhenReady(window, [window, address] { window->view->Navigate(address.c_str()); });
  if (modal) EnableWindow(opener->hwnd, FALSE);
  ShowWindow(window->hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(window->hwnd);
  WhenReady(window, [window] { window->controller->put_IsVisible(TRUE); });
}

std::string ArgText(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return {};
  const nlohmann::json& pair = args[i];
  return pair.is_array() && pair.size() >= 2 && pair[1].is_string() ? pair[1].get<std::string>() : std::string();
}

nlohmann::json ArgObject(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return nullptr;
  const nlohmann::json& pair = args[i];
  if (!pair.is_array() || pair.size() < 2 || pair[0] != "o" || !pair[1].is_string()) return nullptr;
  return nlohmann::json::parse(pair[1].get<std::string>(), nullptr, false);
}

void EngineMethod(EngineWindow* window, int64_t call, const std::string& name, const nlohmann::json& args) {
  HWND hwnd = window->hwnd;
  auto number = [&](size_t i) { return int(std::strtod(ArgText(args, i).c_str(), nullptr)); };
  if (name == "move") {
    int width = number(2), height = number(3);
    UINT sizing = width > 0 && height > 0 ? 0 : SWP_NOSIZE;
    SetWindowPos(hwnd, nullptr, ToDevice(hwnd, number(0)), ToDevice(hwnd, number(1)), ToDevice(hwnd, width),
                 ToDevice(hwnd, height), sizing | SWP_NOZORDER | SWP_NOACTIVATE);
    Post(window, call, true);
  } else if (name == "screenBox") {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& r = info.rcWork;
    nlohmann::json box{{"x", ToCss(hwnd, r.left)}, {"y", ToCss(hwnd, r.top)},
                       {"width", ToCss(hwnd, r.right - r.left)}, {"height", ToCss(hwnd, r.bottom - r.top)}};
    Post(window, call, true, Json(box.dump()));
  } else if (name == "minimize") {
    ShowWindow(hwnd, SW_MINIMIZE);
    Post(window, call, true);
  } else if (name == "beginMove") {
    // The move loop is modal: it runs from a posted message, after this event has returned.
    Post(window, call, true);
    PostMessageW(hwnd, kBeginMoveMessage, 0, 0);
  } else if (name == "close") {
    window->result = {};
    if (args.is_array() && !args.empty() && args[0].is_array() && args[0].size() >= 2 && args[0][0].is_string())
      window->result = {args[0][0].get<std::string>(), ArgText(args, 0)};
    Post(window, call, true);
    CloseWindow(window);
  } else if (name == "dialog" || name == "popup") {
    nlohmann::json options = ArgObject(args, 0);
    if (!options.is_object() || !options.contains("url") || !options["url"].is_string() ||
        options["url"].get<std::string>().empty())
      return Post(window, call, true);
    OpenSecondary(window, call, options, name == "dialog");
  } else if (name == "selectFile") {
    nlohmann::json options = ArgObject(args, 0);
    if (!options.is_object()) return Post(window, call, true, Null());
    std::string automationFile = options.value("automationFile", std::string());
    if (g_automation && !automationFile.empty()) {
      std::string url = PathToUrl(automationFile);
      return Post(window, call, true, url.empty() ? Null() : Text(url));
    }
    // The chooser runs a modal loop of its own: started from a posted message, not inside this event.
    PostMessageW(hwnd, kSelectFileMessage, 0, reinterpret_cast<LPARAM>(new FileRequest{call, std::move(options)}));
  } else if (name == "urlToPath") {
    Post(window, call, true, Text(UrlToPath(ArgText(args, 0))));
  } else if (name == "fileExists") {
    Post(window, call, true, Flag(FileExists(ArgText(args, 0))));
  } else if (name == "documentsPath") {
    Post(window, call, true, Text(DocumentsFolder()));
  } else if (name == "dataFolderBase") {
    Post(window, call, true, Text(DataFolderBase()));
  } else if (name == "startFile") {
    // Only the main window was started with the file; a dialog asking gets nothing.
    Post(window, call, true, window == g_mainWindow && !g_startFile.empty() ? Text(g_startFile) : Null());
  } else if (name == "droppedFile" || name == "installedDocument") {
    // Neither file drops onto the window nor installed documents exist in this engine yet.
    Post(window, call, true, Null());
  } else if (name == "launch") {
    Post(window, call, true, Flag(Launch(ArgText(args, 0))));
  } else {
    Post(window, call, false);
  }
}

// A script call of a name the engine does not know goes to the main window's event handler.
void ScriptCall(EngineWindow* window, int64_t call, const std::string& name, const nlohmann::json& args) {
  EngineWindow* main = g_mainWindow;
  if (!main || !main->handler || name.empty()) return Post(window, call, false);
  std::vector<Value> argv(args.is_array() ? args.size() : 0);
  for (size_t i = 0; i < argv.size(); ++i) DecodeArgument(args[i], &argv[i]);
  engine::ScopedValue result;
  int handled = 0;
  try {
    handled = main->handler(main->handlerTag, main, name.c_str(), unsigned(argv.size()), argv.data(), result.get());
  } catch (...) {
    handled = 0;
  }
  for (Value& v : argv) engine::ValueClear(&v);
  Post(window, call, handled != 0, handled ? EncodeValue(*result.get()) : Encoded{});
}

HRESULT OnWebMessage(EngineWindow* window, ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!Alive(window)) return S_OK;
  LPWSTR rawSource = nullptr, rawJson = nullptr;
  args->get_Source(&rawSource);
  std::wstring source = TakeString(rawSource);
  if (FAILED(args->get_WebMessageAsJson(&rawJson))) return S_OK;
  nlohmann::json message = nlohmann::json::parse(Narrow(TakeString(rawJson)), nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) return S_OK;
  int64_t call = message["id"].get<int64_t>();
  // Only the program's own documents may reach the native side; others get the missing-method answer.
  if (!IsOwnPage(source)) return Post(window, call, false), S_OK;
  std::string kind = message.value("kind", std::string());
  std::string name = message.value("name", std::string());
  nlohmann::json callArgs = message.contains("args") ? message["args"] : nlohmann::json::array();
  if (kind == "e") EngineMethod(window, call, name, callArgs);
  else ScriptCall(window, call, name, callArgs);
  return S_OK;
}

// ---- navigation ---------------------------------------------------------------------------------

bool IsExternal(const std::wstring& uri) {
  for (const wchar_t* scheme : {L"http:", L"https:", L"mailto:"})
    if (_wcsnicmp(uri.c_str(), scheme, wcslen(scheme)) == 0) return !IsOwnPage(uri);
  return false;
}

// A link to the web opens in the user's browser: a window of this program shows only its own
// documents, and a foreign page must never get the native bridge.
HRESULT OnNavigationStarting(EngineWindow*, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR rawUri = nullptr;
  args->get_Uri(&rawUri);
  std::wstring uri = TakeString(rawUri);
  if (!IsExternal(uri)) return S_OK;
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  if (user) Launch(Narrow(uri));
  args->put_Cancel(TRUE);
  return S_OK;
}

// Pages may not open windows of their own; every window comes from view.dialog or view.popup.
HRESULT OnNewWindow(EngineWindow*, ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR rawUri = nullptr;
  args->get_Uri(&rawUri);
  std::wstring uri = TakeString(rawUri);
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  if (user && IsExternal(uri)) Launch(Narrow(uri));
  args->put_Handled(TRUE);
  return S_OK;
}

// ---- controllers ----------------------------------------------------------------------------------

void FitView(EngineWindow* window) {
  if (!window->controller) return;
  RECT client{};
  GetClientRect(window->hwnd, &client);
  window->controller->put_Bounds(client);
}

void AttachController(EngineWindow* window, ICoreWebView2Controller* controller) {
  window->controller = ComPtr<ICoreWebView2Controller>::Share(controller);
  controller->get_CoreWebView2(window->view.Receive());
  if (!window->view) return CloseWindow(window);
  ICoreWebView2* view = window->view.get();

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.Receive())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled((window->flags & SW_ENABLE_DEBUG) != 0 || g_automation);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }
  EventRegistrationToken token{};
  view->AddScriptToExecuteOnDocumentCreated(Widen(ViewScript(g_automation, window->parametersJson)).c_str(), nullptr);
  view->AddWebResourceRequestedFilter((std::wstring(kPageOrigin) + L"/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(MakeHandler<ICoreWebView2WebResourceRequestedEventHandler>(
      [window](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return Alive(window) ? AnswerResource(window, args) : S_OK;
      }).get(), &token);
  view->add_WebMessageReceived(MakeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
      [window](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return OnWebMessage(window, args); }).get(),
      &token);
  view->add_NavigationStarting(MakeHandler<ICoreWebView2NavigationStartingEventHandler>(
      [window](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return OnNavigationStarting(window, args);
      }).get(), &token);
  view->add_NavigationCompleted(MakeHandler<ICoreWebView2NavigationCompletedEventHandler>(
      [window](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
        if (Alive(window) && window->closing) DestroySoon(window);
        return S_OK;
      }).get(), &token);
  view->add_NewWindowRequested(MakeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
      [window](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return OnNewWindow(window, args); }).get(),
      &token);
  // The taskbar and window switcher show the document's title.
  view->add_DocumentTitleChanged(MakeHandler<ICoreWebView2DocumentTitleChangedEventHandler>(
      [window](ICoreWebView2* sender, IUnknown*) {
        LPWSTR title = nullptr;
        if (Alive(window) && SUCCEEDED(sender->get_DocumentTitle(&title))) SetWindowTextW(window->hwnd, TakeString(title).c_str());
        return S_OK;
      }).get(), &token);
  // window.close() of a page closes its window as view.close() does.
  view->add_WindowCloseRequested(MakeHandler<ICoreWebView2WindowCloseRequestedEventHandler>(
      [window](ICoreWebView2*, IUnknown*) {
        CloseWindow(window);
        return S_OK;
      }).get(), &token);

  FitView(window);
  std::vector<std::function<void()>> waiting;
  waiting.swap(window->waiting);
  for (auto& action : waiting)
    if (Alive(window)) action();
}

void StartController(EngineWindow* window) {
  HRESULT started = g_environment->CreateCoreWebView2Controller(
      window->hwnd, MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                        [window](HRESULT error, ICoreWebView2Controller* controller) {
                          if (!Alive(window)) {
                            if (controller) controller->Close();
                            return S_OK;
                          }
                          if (FAILED(error) || !controller) {
                            CloseWindow(window);
                            return S_OK;
                          }
                          AttachController(window, controller);
                          return S_OK;
                        }).get());
  if (FAILED(started)) CloseWindow(window);
}

std::wstring UserDataFolder() {
  // Beside the program the folder may not be writable (Program Files): the user's own data instead.
  wchar_t base[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, DWORD(std::size(base)));
  if (n == 0 || n >= std::size(base)) return {};
  return std::wstring(base) + L"\\sheetmend\\WebView2";
}

void RuntimeFailed() {
  g_environmentState = EnvironmentState::Failed;
  ShowRuntimeMissing(g_mainWindow ? g_mainWindow->hwnd : nullptr);
  g_quitCode = kNoWindowExitCode;
  std::vector<EngineWindow*> all = g_windows;
  for (EngineWindow* w : all)
    if (Alive(w)) DestroyWindow(w->hwnd);
}

// False when no runtime can be found: then no window is made at all.
bool StartEnvironment() {
  if (g_environmentState != EnvironmentState::NotStarted) return g_environmentState != EnvironmentState::Failed;
  RuntimeLocation where = FindRuntime();
  if (where.kind == RuntimeLocation::Kind::None) {
    g_environmentState = EnvironmentState::Failed;
    ShowRuntimeMissing(nullptr);
    return false;
  }
  std::wstring arguments = g_automation ? L"--remote-debugging-port=" + std::to_wstring(g_automationPort) : L"";
  ComPtr<ICoreWebView2EnvironmentOptions> options = ComPtr<ICoreWebView2EnvironmentOptions>::Adopt(NewEnvironmentOptions(arguments));
  g_environmentState = EnvironmentState::Starting;
  HRESULT started = CreateEnvironment(
      where, UserDataFolder(), options.get(),
      MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [](HRESULT error, ICoreWebView2Environment* environment) {
            if (FAILED(error) || !environment) {
              RuntimeFailed();
              return S_OK;
            }
            g_environment = ComPtr<ICoreWebView2Environment>::Share(environment);
            g_environmentState = EnvironmentState::Ready;
            std::vector<EngineWindow*> all = g_windows;
            for (EngineWindow* w : all)
              if (Alive(w) && !w->closing) StartController(w);
            return S_OK;
          }).get());
  if (FAILED(started)) {
    g_environmentState = EnvironmentState::Failed;
    ShowRuntimeMissing(nullptr);
    return false;
  }
  return true;
}

// ---- the window procedure ---------------------------------------------------------------------------

void OnDestroyed(EngineWindow* window) {
  window->destroyed = true;
  if (window->controller) window->controller->Close();
  if (window->opener && Alive(window->opener)) {
    if (window->modal) EnableWindow(window->opener->hwnd, TRUE);
    Post(window->opener, window->openerCall, true, window->result);
  }
  if (window->callback) {
    Notification notice{SC_ENGINE_DESTROYED, window};
    window->callback(&notice, window->callbackParam);
  }
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), window), g_windows.end());
  for (EngineWindow* w : g_windows)
    if (w->opener == window) w->opener = nullptr;
  if (window == g_mainWindow) {
    g_mainWindow = nullptr;
    // No window outlives the main one, whichever window opened it.
    std::vector<EngineWindow*> rest = g_windows;
    for (EngineWindow* w : rest)
      if (Alive(w)) DestroyWindow(w->hwnd);
    g_quitPosted = true;
    PostQuitMessage(g_quitCode);
  }
  window->view.Reset();
  window->controller.Reset();
  delete window;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* window = reinterpret_cast<EngineWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  try {
    switch (message) {
      case WM_NCCREATE: {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
      }
      case WM_NCCALCSIZE:
        // No frame takes room from the page: the sizes the pages ask for (view.move, a dialog's
        // width and height) are the sizes they get, as on other systems.
        return 0;
      case WM_SIZE:
        if (window) FitView(window);
        return 0;
      case WM_MOVE:
        if (window && window->controller) window->controller->NotifyParentWindowPositionChanged();
        return 0;
      case WM_DPICHANGED: {
        auto* suggested = reinterpret_cast<RECT*>(lParam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:  // Alt+F4, the taskbar: the unload path; a dialog then answers undefined
        if (window) {
          window->result = {};
          CloseWindow(window);
        }
        return 0;
      case WM_TIMER:
        if (wParam == kCloseTimer) {
          KillTimer(hwnd, kCloseTimer);
          DestroyWindow(hwnd);
        }
        return 0;
      case kDestroyMessage:
        DestroyWindow(hwnd);
        return 0;
      case kBeginMoveMessage: {
        // The classic way to let Windows run the move loop; the web view's child covers the client
        // area, so hit testing on this window cannot do it. Only while the button is still down:
        // a press already released by now would leave the loop waiting for a release that never comes.
        int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
        if (GetAsyncKeyState(button) & 0x8000) {
          ReleaseCapture();
          SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        }
        return 0;
      }
      case kSelectFileMessage: {
        std::unique_ptr<FileRequest> request(reinterpret_cast<FileRequest*>(lParam));
        if (!window || !request) return 0;
        std::string url = ChooseFile(hwnd, request->options);
        if (Alive(window)) Post(window, request->call, true, url.empty() ? Null() : Text(url));
        return 0;
      }
      case WM_NCDESTROY:
        if (window) {
          SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
          OnDestroyed(window);
        }
        break;
      default:
        break;
    }
  } catch (...) {
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterWindowClass() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kWindowClass;
  // The program's own icon (resource 1), when it has one.
  windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  windowClass.hIconSm = windowClass.hIcon;
  registered = RegisterClassExW(&windowClass) != 0;
  return registered;
}

EngineWindow* CreateEngineWindow(unsigned flags, const RECT* frame, EngineWindow* opener, bool modal,
                                 const std::string& parametersJson) {
  if (!RegisterWindowClass()) return nullptr;
  auto window = std::make_unique<EngineWindow>();
  window->flags = flags;
  window->opener = opener;
  window->modal = modal;
  window->parametersJson = parametersJson;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = 640, height = 480;
  if (frame && frame->right > frame->left && frame->bottom > frame->top) {
    x = frame->left;
    y = frame->top;
    width = frame->right - frame->left;
    height = frame->bottom - frame->top;
  }
  // Frameless like the windows on other systems; the documents draw their own caption.
  HWND hwnd = CreateWindowExW(opener ? WS_EX_DLGMODALFRAME : WS_EX_APPWINDOW, kWindowClass, L"sheetmend",
                              WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN, x, y, width,
                              height, opener ? opener->hwnd : nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
  if (!hwnd) return nullptr;
  window->hwnd = hwnd;
  EngineWindow* created = window.release();
  g_windows.push_back(created);
  if (g_environmentState == EnvironmentState::Ready) StartController(created);
  return created;
}

// ---- the table ----------------------------------------------------------------------------------

int SetOption(EngineWindow*, unsigned option, uintptr_t value) {
  switch (option) {
    case SET_SCRIPT_RUNTIME_FEATURES: return 1;
    case SET_AUTOMATION:
      if (g_environmentState != EnvironmentState::NotStarted) return 0;  // only before the first window
      g_automation = value != 0;
      // 1 asks for the usual port; a larger value is the port itself.
      g_automationPort = value > 1 && value < 65536 ? int(value) : 9222;
      return 1;
    case SET_START_FILE:
      g_startFile = value ? reinterpret_cast<const char*>(value) : "";
      return 1;
    default: return 0;
  }
}

EngineArchive* OpenArchive(const uint8_t* block, size_t length) {
  try {
    auto archive = engine::Archive::Open(block, length);
    return archive ? new EngineArchive{std::move(archive)} : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int CloseArchive(EngineArchive* archive) {
  delete archive;
  return archive != nullptr;
}

int GetArchiveItem(EngineArchive* archive, const char16_t* name, const uint8_t** data, size_t* length) {
  try {
    return archive && name && archive->archive->Find(name, data, length);
  } catch (...) {
    return 0;
  }
}

EngineWindow* CreateWindowEntry(unsigned flags, const Rect* frame, void*, void*, EngineWindow* parent) {
  try {
    if (!StartEnvironment()) return nullptr;
    RECT box{};
    if (frame) box = {frame->left, frame->top, frame->right, frame->bottom};
    EngineWindow* window = CreateEngineWindow(flags, frame ? &box : nullptr, Alive(parent) ? parent : nullptr, false, "");
    if (window && (flags & SW_MAIN)) g_mainWindow = window;
    return window;
  } catch (...) {
    return nullptr;
  }
}

void SetCallback(EngineWindow* window, HostCallback callback, void* param) {
  if (!Alive(window)) return;
  window->callback = callback;
  window->callbackParam = param;
}

int AttachEventHandler(EngineWindow* window, ScriptCallHandler handler, void* tag, unsigned) {
  if (!Alive(window)) return 0;
  window->handler = handler;
  window->handlerTag = tag;
  return 1;
}

int LoadFile(EngineWindow* window, const char16_t* uri) {
  if (!Alive(window) || !uri) return 0;
  try {
    std::wstring address = ToPageAddress(reinterpret_cast<const wchar_t*>(uri));
    WhenReady(window, [window, address] { window->view->Navigate(address.c_str()); });
    return 1;
  } catch (...) {
    return 0;
  }
}

int DataReady(EngineWindow* window, const char16_t*, const uint8_t* data, size_t length) {
  if (!g_load || g_load->window != window || (!data && length)) return 0;
  g_load->data = data;
  g_load->length = length;
  g_load->ready = true;
  return 1;
}

int ShowWindowEntry(EngineWindow* window) {
  if (!Alive(window)) return 0;
  ShowWindow(window->hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(window->hwnd);
  WhenReady(window, [window] { window->controller->put_IsVisible(TRUE); });
  return 1;
}

// Windows has no descriptors to watch; the program's hand-over channel is not built there.
int WatchReadable(int, void (*)(void*), void*) { return 0; }

// The main document learns of the file through a "viewfile" event (the channel script raises it).
int OfferFile(const char* path) {
  try {
    EngineWindow* main = g_mainWindow;
    if (!path || !*path || !Alive(main) || main->closing || !main->view) return 0;
    nlohmann::json offer{{"viewfile", std::string(path)}};
    main->view->PostWebMessageAsJson(Widen(offer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
    ShowWindow(main->hwnd, SW_RESTORE);
    SetForegroundWindow(main->hwnd);
    return 1;
  } catch (...) {
    return 0;
  }
}

int RunMainLoop() {
  if (!g_mainWindow && !g_quitPosted) return g_quitCode;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return int(message.wParam);
}

EngineApi MakeApi() {
  EngineApi api{};
  api.version = ENGINE_API_VERSION;
  api.SetOption = SetOption;
  api.OpenArchive = OpenArchive;
  api.CloseArchive = CloseArchive;
  api.GetArchiveItem = GetArchiveItem;
  api.CreateWindow = CreateWindowEntry;
  api.SetCallback = SetCallback;
  api.WindowAttachEventHandler = AttachEventHandler;
  api.LoadFile = LoadFile;
  api.DataReady = DataReady;
  api.ShowWindow = ShowWindowEntry;
  api.RunMainLoop = RunMainLoop;
  api.WatchReadable = WatchReadable;
  api.OfferFile = OfferFile;
  engine::FillValueOperations(&api);
  return api;
}

}  // namespace

extern "C" __declspec(dllexport) const EngineApi* EngineAPI() {
  static const EngineApi api = MakeApi();
  return &api;
}
