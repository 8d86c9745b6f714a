// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for testing the engine under
// wine where no real runtime runs. Its environment, controllers and web views write every call the
// engine makes to a log, answer navigations with the engine's own resource handler, and play a plan
// of page actions (resource requests, script messages, window checks) once the first page has loaded.
//
//   SHEETMEND_FAKE_LOG   the log file (UTF-8, one line per event)
//   SHEETMEND_FAKE_PLAN  the plan file: one step a line, see Step()
//   SHEETMEND_FAKE_DUMP  a folder for the bodies of the answered requests and the injected scripts
//   SHEETMEND_FAKE_RELAY a TCP port on 127.0.0.1: a real browser plays the page side instead of the
//                        plan (see "the relay" below)
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "com.h"
#include "webview2_abi.h"

using engine::win::ComPtr;
using engine::win::TakeString;

namespace {

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted and embedded nulls survive. Empty text returns early because the API treats a zero
// length as an error.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring text(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), n);
  return text;
}

// Gives an empty string for an unset variable and also for one that does not fit: the API then
// returns the size it needs, which is at least 4096 here. The longest value that gets through is
// 4095 characters.
std::wstring Env(const wchar_t* name) {
  wchar_t value[4096] = {};
  DWORD n = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
  return n && n < std::size(value) ? value : L"";
}

// The path is read from the environment once, at the first call. The file is opened and closed for
// each line, so what was logged before a crash is already written out.
void Log(const std::string& line) {
  static std::wstring path = Env(L"SHEETMEND_FAKE_LOG");
  if (path.empty()) return;
  std::ofstream out(path.c_str(), std::ios::app | std::ios::binary);
  out << line << "\n";
}

// COM callers free returned strings with CoTaskMemFree, so the copy has to come from the matching
// allocator. The extra character is the terminator.
LPWSTR Allocated(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

// IUnknown for the fake's own objects: the engine's own counting.
template <class Interface>
using Object = engine::win::ComObject<Interface>;

template <class T, class... A>
ComPtr<T> New(A&&... args) {
  return ComPtr<T>::Adopt(new T(std::forward<A>(args)...));
}

// What the runtime does "later": on a timer of the host's message loop, never inside the call.
std::vector<std::function<void()>> g_later;
// A timer without a window repeats until killed, so it is killed first. One tick runs the whole
// queue: after two calls of Later, the first timer runs both actions and the second finds nothing.
void CALLBACK OnLater(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  // The list is moved out before it runs, because an action may call Later and grow g_later during
  // the loop. Such an action waits for its own timer.
  auto due = std::move(g_later);
  g_later.clear();
  for (auto& action : due) action();
}
// The timer belongs to the calling thread, so this has to be called on a thread that pumps
// messages, or the action does not run.
void Later(std::function<void()> action) {
  g_later.push_back(std::move(action));
  SetTimer(nullptr, 0, 1, OnLater);
}

// ---- the relay -----------------------------------------------------------------------------------
// With SHEETMEND_FAKE_RELAY the page side is a real browser on the Linux side of the test: what the
// engine asks of a web view goes out as one JSON line (`e`: controller, script, navigate, post,
// visible, bounds, closed, answer, window) and what a page does comes in as one (`a`: resource,
// message, completed, close, window), played on the host's UI thread from a timer, as a runtime
// raises its events there.
SOCKET g_relay = INVALID_SOCKET;
// Guards g_inbox, which the reader thread fills and the UI thread's timer empties.
std::mutex g_inboxLock;
std::vector<std::string> g_inbox;

// Stays true after the browser side has gone, since nothing resets g_relay. Relay's send then
// fails and the event is dropped.
bool Relaying() { return g_relay != INVALID_SOCKET; }

// Does nothing without a relay. The compact dump escapes line breaks inside strings, so the
// newline added here is the sole one and marks the end of the event. The replace handler
// substitutes invalid UTF-8, where the default would throw.
void Relay(const nlohmann::json& event) {
  if (!Relaying()) return;
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // send may take just a part of the line, so the loop goes on from where it stopped.
  for (size_t sent = 0; sent < line.size();) {
    int n = send(g_relay, line.data() + sent, int(line.size() - sent), 0);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// Runs on its own thread and therefore touches no web view: it just queues lines for OnRelayTimer
// to play on the UI thread.
DWORD WINAPI RelayReader(void*) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    int n = recv(g_relay, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    // Chunks from recv do not match lines. If one and a half lines arrive, the first is queued and
    // the half stays in pending until the rest comes.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::lock_guard<std::mutex> hold(g_inboxLock);
      g_inbox.push_back(pending.substr(0, end));
    }
  }
  // The browser side went away: nothing will close the windows now, so the program ends here.
  std::lock_guard<std::mutex> hold(g_inboxLock);
  // Queued behind the lines already received, so those are played first. Act answers it by posting
  // WM_CLOSE to the host windows.
  g_inbox.push_back(R"({"a":"gone"})");
  return 0;
}

// Bodies are arbitrary bytes, which a JSON string cannot carry, so they travel as two digits a
// byte: 0xAF becomes "af". The loop variable is unsigned because a negative char would index
// before the table.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// ---- event arguments ----------------------------------------------------------------------------

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : m_uri(std::move(uri)) {}
  // The comma stores the string first and then yields S_OK as the result; the other one-line
  // getters work the same way.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = Allocated(m_uri), S_OK; }

 private:
  std::wstring m_uri;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring headers)
      : m_content(ComPtr<IStream>::Share(content)), m_status(status), m_headers(std::move(headers)) {}
  // An interface pointer handed out through COM carries a reference for the caller, hence the
  // AddRef. The content may be null when the response was made without a body.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = m_content.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return *status = m_status, S_OK; }
  // Not part of the COM interface. WebView::Request reaches it by casting the answer back to this
  // class.
  const std::wstring& headers() const { return m_headers; }

 private:
  ComPtr<IStream> m_content;
  int m_status;
  std::wstring m_headers;
};

// One object is shown to all the resource handlers of a request in turn, so if several of them
// answer, the last response stands.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : m_request(New<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = m_request.get();
    m_request->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    m_response = ComPtr<ICoreWebView2WebResourceResponse>::Share(response);
    return S_OK;
  }
  // Lent without AddRef: the pointer is good while these arguments hold the response.
  ICoreWebView2WebResourceResponse* response() const { return m_response.get(); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> m_request;
  ComPtr<ICoreWebView2WebResourceResponse> m_response;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json) : m_source(std::move(source)), m_json(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return *source = Allocated(m_source), S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return *json = Allocated(m_json), S_OK; }

 private:
  std::wstring m_source, m_json;
};

// Navigate passes one object to all its starting handlers and reads cancelled() afterwards, so a
// later handler can overrule an earlier one.
class StartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit StartingArgs(std::wstring uri) : m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = Allocated(m_uri), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override { return *user = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return m_cancel = cancel, S_OK; }
  BOOL cancelled() const { return m_cancel; }

 private:
  std::wstring m_uri;
  BOOL m_cancel = FALSE;
};

// Navigations that complete here are reported as successful; a failed page load cannot be played.
class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override { return *success = TRUE, S_OK; }
};

// ---- the web view -------------------------------------------------------------------------------

class Settings final : public Object<ICoreWebView2Settings> {
 public:
// Generates setters that log the value and keep nothing: put_IsScriptEnabled(TRUE) writes "setting
// IsScriptEnabled 1" and changes no behaviour of the view.
#define FAKE_SETTING(Name) \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return Log(std::string("setting " #Name " ") + (value ? "1" : "0")), S_OK; }
  FAKE_SETTING(IsScriptEnabled)
  FAKE_SETTING(IsWebMessageEnabled)
  FAKE_SETTING(AreDefaultScriptDialogsEnabled)
  FAKE_SETTING(IsStatusBarEnabled)
  FAKE_SETTING(AreDevToolsEnabled)
  FAKE_SETTING(AreDefaultContextMenusEnabled)
  FAKE_SETTING(AreHostObjectsAllowed)
  FAKE_SETTING(IsZoomControlEnabled)
#undef FAKE_SETTING
};

class WebView;
// A view's position here is its number in the log, the plan and the relay. g_parents is filled in
// step with it, so one index serves both lists.
std::vector<WebView*> g_views;  // in the order the controllers were made
class Environment;
Environment* g_environment = nullptr;

template <class Handler>
struct Registered {
  // Handlers are called in the order they were added. The token is the handler's place counted
  // from 1, so the first one gets 1.
  std::vector<ComPtr<Handler>> handlers;
  HRESULT Add(Handler* handler, EventRegistrationToken* token) {
    handlers.push_back(ComPtr<Handler>::Share(handler));
    if (token) token->value = int64_t(handlers.size());
    return S_OK;
  }
};

class WebView final : public Object<ICoreWebView2> {
 public:
  explicit WebView(size_t index) : m_index(index) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = m_settings.get();
    m_settings->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return *uri = Allocated(m_source), S_OK; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override { return m_starting.Add(h, t); }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override { return m_completed.Add(h, t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The script is not run here: it goes to the relay, where a browser can inject it, and to the
    // dump folder. The file is named after the view alone, so a second script for the same view
    // replaces the first.
    std::string text = Utf8(script ? script : L"");
    Relay({{"e", "script"}, {"view", m_index}, {"text", text}});
    std::wstring dump = Env(L"SHEETMEND_FAKE_DUMP");
    std::string name = "script-" + std::to_string(m_index) + ".js";
    if (!dump.empty()) std::ofstream((dump + L"\\" + Wide(name)).c_str(), std::ios::binary) << text;
    Log("view " + std::to_string(m_index) + " script " + name);
    // The completion handler runs inside this call, before it returns, and gets a fixed script id.
    if (handler) handler->Invoke(S_OK, L"1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    Log("view " + std::to_string(m_index) + " reply " + Utf8(json ? json : L""));
    Relay({{"e", "post"}, {"view", m_index}, {"json", Utf8(json ? json : L"")}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override { return m_messages.Add(h, t); }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override { return m_newWindow.Add(h, t); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* h,
                                                     EventRegistrationToken* t) override { return m_title.Add(h, t); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return *title = Allocated(L"A title"), S_OK; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override { return m_resources.Add(h, t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    Log("view " + std::to_string(m_index) + " filter " + Utf8(uri ? uri : L"") + " " + std::to_string(context));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override { return m_closeRequested.Add(h, t); }

  // What the page side would do.
  struct Answer {
    int status = 0;  // 0: nobody answered
    std::string body;
    std::wstring headers;
  };
  Answer Request(const std::wstring& uri);
  // Raises the message event for both the plan and the relay. The arguments are a temporary that
  // lives for the one Invoke, so a handler that wants them longer has to take its own reference.
  void Message(const std::wstring& source, const std::wstring& json) {
    for (auto& h : m_messages.handlers) h->Invoke(this, New<MessageArgs>(source, json).get());
  }
  void Complete() {
    for (auto& h : m_completed.handlers) h->Invoke(this, New<CompletedArgs>().get());
  }
  void TitleChanged() {
    for (auto& h : m_title.handlers) h->Invoke(this, nullptr);
  }
  // Set by Controller::Close and checked by a navigation that is still queued, so that a closed
  // view raises no further load events from it.
  bool closed = false;

 private:
  size_t m_index;
  std::wstring m_source = L"about:blank";
  ComPtr<Settings> m_settings = New<Settings>();
  Registered<ICoreWebView2NavigationStartingEventHandler> m_starting;
  Registered<ICoreWebView2NavigationCompletedEventHandler> m_completed;
  Registered<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
  Registered<ICoreWebView2NewWindowRequestedEventHandler> m_newWindow;
  Registered<ICoreWebView2DocumentTitleChangedEventHandler> m_title;
  Registered<ICoreWebView2WebResourceRequestedEventHandler> m_resources;
  Registered<ICoreWebView2WindowCloseRequestedEventHandler> m_closeRequested;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  Controller(HWND parent, size_t index) : m_parent(parent), m_view(New<WebView>(index)), m_index(index) {}
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    Log("view " + std::to_string(m_index) + " visible " + (visible ? "1" : "0"));
    Relay({{"e", "visible"}, {"view", m_index}, {"on", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    Log("view " + std::to_string(m_index) + " bounds " + std::to_string(r.right - r.left) + "x" +
        std::to_string(r.bottom - r.top));
    Relay({{"e", "bounds"}, {"view", m_index}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Marks the view instead of destroying it. The object stays alive through the reference taken
  // when it was made, so its number and its pointer in g_views remain valid.
  HRESULT STDMETHODCALLTYPE Close() override {
    Log("view " + std::to_string(m_index) + " closed");
    Relay({{"e", "closed"}, {"view", m_index}});
    m_view->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = m_view.get();
    m_view->AddRef();
    return S_OK;
  }

 private:
  HWND m_parent;
  ComPtr<WebView> m_view;
  size_t m_index;
};

// ---- the plan -------------------------------------------------------------------------------------

std::vector<std::string> g_plan;
// Index of the step to play next. It moves on when Step returns true, so a step that has to wait
// is tried again.
size_t g_next = 0;
bool g_planStarted = false;

std::string WindowState(HWND hwnd) {
  wchar_t className[128] = {};
  GetClassNameW(hwnd, className, 128);
  // WS_CAPTION is made of two style bits, so it is compared as a whole below. Testing for nonzero
  // would report a caption on a window that has just a border.
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  HWND owner = GetWindow(hwnd, GW_OWNER);
  char text[256];
  std::snprintf(text, sizeof(text), "class=%s popup=%d caption=%d iconic=%d visible=%d enabled=%d owned=%d",
                Utf8(className).c_str(), (style & WS_POPUP) != 0, (style & WS_CAPTION) == WS_CAPTION,
                IsIconic(hwnd) != 0, IsWindowVisible(hwnd) != 0, IsWindowEnabled(hwnd) != 0, owner != nullptr);
  return text;
}

std::vector<HWND> g_parents;  // the window each controller was made in

// One step a line:
//   get <view> <uri>                   a resource request of view <view>
//   message <view> <source> <json>     a script message from the page at <source>
//   window <view>                      logs the state of view <view>'s window
//   close <view>                       the user closes view <view>'s window (WM_CLOSE)
//   title <view>                       the page's title changes
// False while the step's view does not exist yet (a dialog's controller still on its way).
bool Step(const std::string& line) {
  // The view number stays 0 if the line gives none, so such a step addresses the first view.
  std::istringstream in(line);
  std::string verb;
  size_t view = 0;
  in >> verb >> view;
  // Stops the plan at this line until the view exists. A line with an unknown verb, by contrast,
  // does nothing and counts as played.
  if (view >= g_views.size()) return false;
  WebView* target = g_views[view];
  if (verb == "get") {
    std::string uri;
    in >> uri;
    target->Request(Wide(uri));
  } else if (verb == "message") {
    std::string source, json;
    in >> source;
    // Takes the rest of the line after skipping the blank, so the JSON may contain spaces but the
    // source may not.
    std::getline(in >> std::ws, json);
    Log("view " + std::to_string(view) + " message " + json);
    target->Message(Wide(source), Wide(json));
  } else if (verb == "window") {
    Log("view " + std::to_string(view) + " window " + WindowState(g_parents[view]));
  } else if (verb == "close") {
    // Posted, not sent: the window handles the close from the message loop, after this step has
    // returned.
    PostMessageW(g_parents[view], WM_CLOSE, 0, 0);
  } else if (verb == "title") {
    // The handlers run first, then the host window's own caption is read, so the log shows what
    // they made of the title and not the title itself.
    target->TitleChanged();
    wchar_t title[256] = {};
    GetWindowTextW(g_parents[view], title, 256);
    Log("view " + std::to_string(view) + " title " + Utf8(title));
  }
  return true;
}

// Plays at most one step a tick, which leaves the message loop time to handle what the step
// caused. A step whose view does not exist yet is retried on the next tick. When the list runs out
// the timer ends, so "plan done" is logged once.
void CALLBACK OnPlanTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  if (g_next >= g_plan.size()) {
    KillTimer(nullptr, timer);
    Log("plan done");
    return;
  }
  if (Step(g_plan[g_next])) ++g_next;
}

// One action of the browser side.
void Act(const nlohmann::json& action) {
  // Missing keys fall back to defaults, so an action without a verb matches no branch and one
  // without a view number means view 0.
  std::string verb = action.value("a", std::string());
  if (verb == "gone") {
    // This action names no view: all host windows that still exist are asked to close. The check
    // is needed because the list keeps handles of windows already destroyed.
    for (HWND parent : g_parents)
      if (IsWindow(parent)) PostMessageW(parent, WM_CLOSE, 0, 0);
    return;
  }
  size_t view = action.value("view", size_t(0));
  // An action for a view that does not exist is dropped, unlike a plan step, which waits for its
  // view.
  if (view >= g_views.size()) return;
  WebView* target = g_views[view];
  if (verb == "resource") {
    // The engine's handlers answer during this call. The request number is sent back unchanged so
    // the browser side can match the answer to its question; a status of 0 tells it that no
    // handler answered.
    WebView::Answer answer = target->Request(Wide(action.value("uri", std::string())));
    Relay({{"e", "answer"}, {"request", action.value("request", 0)}, {"status", answer.status},
           {"headers", Utf8(answer.headers)}, {"body", Hex(answer.body)}});
  } else if (verb == "message") {
    target->Message(Wide(action.value("source", std::string())), Wide(action.value("json", std::string())));
  } else if (verb == "completed") {
    target->Complete();
  } else if (verb == "close") {
    PostMessageW(g_parents[view], WM_CLOSE, 0, 0);
  } else if (verb == "window") {
    Relay({{"e", "window"}, {"view", view}, {"request", action.value("request", 0)},
           {"state", WindowState(g_parents[view])}});
  }
}

// The timer is not killed, so it polls the inbox for the rest of the process.
void CALLBACK OnRelayTimer(HWND, UINT, UINT_PTR, DWORD) {
  std::vector<std::string> due;
  {
    // The lock is held for the swap alone, so the reader can go on queueing while handlers run. If
    // a handler pumps messages and this timer fires again, the inner call sees just the newer
    // lines.
    std::lock_guard<std::mutex> hold(g_inboxLock);
    due.swap(g_inbox);
  }
  for (const std::string& line : due) {
    // With exceptions turned off, a malformed line parses to a discarded value, which is not an
    // object and is skipped.
    nlohmann::json action = nlohmann::json::parse(line, nullptr, false);
    if (action.is_object()) Act(action);
  }
}

// Runs for each environment but connects once. If the port is not set or the connection fails,
// Relaying() stays false and the view plays the plan instead.
void StartRelay() {
  std::wstring port = Env(L"SHEETMEND_FAKE_RELAY");
  if (port.empty() || Relaying()) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(u_short(_wtoi(port.c_str())));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Log("relay unreachable");
    if (s != INVALID_SOCKET) closesocket(s);
    return;
  }
  // Set before the thread starts, because the reader takes the socket from here.
  g_relay = s;
  // Closing the handle does not end the thread; it just gives up the means to wait for it.
  CloseHandle(CreateThread(nullptr, 0, RelayReader, nullptr, 0, nullptr));
  SetTimer(nullptr, 0, 5, OnRelayTimer);
}

// The first page to finish loading in any view starts the plan, and the flag keeps later ones from
// loading it again. Empty lines and lines starting with # are left out. Without a readable file
// the plan is empty and the first tick logs "plan done".
void StartPlan() {
  if (g_planStarted) return;
  g_planStarted = true;
  std::ifstream in(Env(L"SHEETMEND_FAKE_PLAN").c_str());
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') g_plan.push_back(line);
  SetTimer(nullptr, 0, 20, OnPlanTimer);
}

// The starting handlers run inside the call, while loading and completion come later. A cancelled
// navigation returns here with the source unchanged and raises no completed event.
HRESULT WebView::Navigate(LPCWSTR uri) {
  std::wstring address = uri ? uri : L"";
  Log("view " + std::to_string(m_index) + " navigate " + Utf8(address));
  auto args = New<StartingArgs>(address);
  for (auto& h : m_starting.handlers) h->Invoke(this, args.get());
  if (args->cancelled()) {
    Log("view " + std::to_string(m_index) + " navigation cancelled");
    return S_OK;
  }
  // Set before anything is loaded, so get_Source gives the new address as soon as Navigate
  // returns.
  m_source = address;
  // The browser loads the page (its requests come back as "resource") and says when it is done.
  if (Relaying()) return Relay({{"e", "navigate"}, {"view", m_index}, {"uri", Utf8(address)}}), S_OK;
  AddRef();  // the queued navigation holds the view
  // Whether the view was closed is checked when the timer fires, since Close may come in between.
  // about:blank completes without a resource request and does not start the plan. The Release
  // stands outside the check because the reference was taken in either case.
  Later([this, address] {
    if (!closed) {
      if (address != L"about:blank") Request(address);
      Complete();
      if (address != L"about:blank") StartPlan();
    }
    Release();
  });
  return S_OK;
}

// Counts answered requests across all views, so dump files do not overwrite one another within a
// run: resource-1, resource-2 and so on.
int g_requests = 0;

WebView::Answer WebView::Request(const std::wstring& uri) {
  auto args = New<ResourceArgs>(uri);
  for (auto& h : m_resources.handlers) h->Invoke(this, args.get());
  // The cast relies on the engine answering with an object from
  // Environment::CreateWebResourceResponse, which makes this class. An object of another class
  // would break it.
  auto* response = static_cast<Response*>(args->response());
  std::string prefix = "view " + std::to_string(m_index) + " resource " + Utf8(uri) + " ";
  if (!response) return Log(prefix + "unanswered"), Answer{};
  std::string body;
  ComPtr<IStream> stream;
  response->get_Content(stream.Receive());
  if (stream) {
    // The stream may have been left at its end by whoever filled it, and reading from there would
    // give an empty body, so it is rewound first.
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read > 0) body.append(buffer, read);
  }
  int status = 0;
  response->get_StatusCode(&status);
  std::string name = "resource-" + std::to_string(++g_requests);
  std::wstring dump = Env(L"SHEETMEND_FAKE_DUMP");
  if (!dump.empty()) std::ofstream((dump + L"\\" + Wide(name)).c_str(), std::ios::binary) << body;
  // A copy for the log, where a line break would split the entry: "A: b\r\nC: d" is logged as "A:
  // b||C: d". The answer returned below keeps the original headers.
  std::wstring headers = response->headers();
  for (wchar_t& c : headers)
    if (c == L'\r' || c == L'\n') c = L'|';
  Log(prefix + std::to_string(status) + " " + name + " " + Utf8(headers));
  return {status, body, response->headers()};
}

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Taken before the view is added, so the first controller gets 0. The view and its parent are
    // both appended in this call, which keeps the two lists in step.
    size_t index = g_views.size();
    Log("controller " + std::to_string(index) + " " + WindowState(parent));
    Relay({{"e", "controller"}, {"view", index}, {"window", WindowState(parent)}});
    auto controller = New<Controller>(parent, index);
    ComPtr<ICoreWebView2> view;
    controller->get_CoreWebView2(view.Receive());
    // The view is listed at once, while the engine hears of its controller later, from the timer.
    g_views.push_back(static_cast<WebView*>(view.get()));
    view->AddRef();  // the fake keeps its views to the end of the process
    g_parents.push_back(parent);
    // The lambda captures a bare pointer, so the handler needs a reference until it has been
    // invoked. The controller is captured as a ComPtr and needs no such care.
    handler->AddRef();
    Later([handler, controller] {
      handler->Invoke(S_OK, controller.get());
      handler->Release();
    });
    return S_OK;
  }
  // The unnamed parameter, the reason phrase, is ignored. The new object goes straight to the
  // caller, who owns its reference.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return *version = Allocated(L"99.0.1150.38 fake"), S_OK;
  }
};

}  // namespace

// C linkage keeps C++ name mangling off the export, so a loader can look the function up by name.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A dash in the log means that no options could be read, while "[]" means options were given
  // with empty arguments.
  std::string arguments = "-", target = "-";
  ComPtr<ICoreWebView2EnvironmentOptions> read;
  if (options && SUCCEEDED(options->QueryInterface(ICoreWebView2EnvironmentOptions::kIid, reinterpret_cast<void**>(read.Receive())))) {
    LPWSTR text = nullptr;
    read->get_AdditionalBrowserArguments(&text);
    arguments = "[" + Utf8(TakeString(text)) + "]";
    read->get_TargetCompatibleBrowserVersion(&text);
    target = Utf8(TakeString(text));
  }
  Log("environment check=" + std::to_string(checkRunningInstance) + " type=" + std::to_string(runtimeType) +
      " data=" + Utf8(userDataFolder ? userDataFolder : L"") + " arguments=" + arguments + " target=" + target);
  // Both ways out below invoke the handler from the timer, so the reference is taken before they
  // part, and each releases it after its call.
  handler->AddRef();
  // Any nonempty value turns this on. The call itself still returns S_OK, and the failure reaches
  // the handler with a null environment. It comes before StartRelay, so a refused start opens no
  // connection.
  if (!Env(L"SHEETMEND_FAKE_REFUSE").empty()) {
    // A runtime that is present but cannot start (a broken install): the error comes later.
    Later([handler] {
      handler->Invoke(HRESULT(0x80004005), nullptr);
      handler->Release();
    });
    return S_OK;
  }
  // Connected before the engine receives the environment, so the first controller is already
  // reported to the browser side.
  StartRelay();
  auto environment = New<Environment>();
  g_environment = environment.get();
  environment->AddRef();
  Later([handler, environment] {
    handler->Invoke(S_OK, environment.get());
    handler->Release();
  });
  return S_OK;
}
