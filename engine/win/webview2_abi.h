// Hand-written subset of the WebView2 COM interfaces (SDK 1.0.1150.38 level), only what this engine
// and its test runtime use. Each interface keeps the runtime's exact vtable order: methods we never
// call are declared as numbered placeholders so the slots after them stay where the runtime has
// them. The placeholders are not pure, so an implementation (the test runtime) need not write them.
// Interface ids and slot orders are the published ABI; change nothing here without checking both.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

// The number is the method's zero-based position after IUnknown's three methods, and it also keeps
// the names distinct within one interface. It doesn't place anything: only the order of
// declarations does. When a placeholder is replaced by a real declaration, it must go in the same
// spot, and the numbers of its neighbours stay as they are.
#define WV2_SLOT(n) \
  virtual HRESULT STDMETHODCALLTYPE reserved_##n() { return E_NOTIMPL; }

using COREWEBVIEW2_WEB_RESOURCE_CONTEXT = int;
// Passed with a URI pattern to AddWebResourceRequestedFilter, so that the kind of resource
// (document, script, image and so on) doesn't narrow the match.
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0;

// The handlers further down name these types before their definitions. Pointers to incomplete
// types are enough there, since the handlers only pass them through.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2Deferral;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;

// ---- event arguments ----------------------------------------------------------------------------

struct ICoreWebView2Deferral : IUnknown {
  // A static member takes no room in the object or its vtable, so the id can live inside the
  // interface. A virtual destructor could not: it would add vtable entries and shift the methods
  // after it. Objects end through Release, not delete.
  static constexpr IID kIid{0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// What get_Request hands out while a WebResourceRequested event is being handled.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr IID kIid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  // Strings returned through an LPWSTR* belong to the caller, who frees them with CoTaskMemFree.
  // The same holds for the other string getters in this header.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // These trailing placeholders shift nothing, but they give an object implemented from this
  // header a full-length vtable. A call to one of them then gets E_NOTIMPL instead of reading past
  // the table's end.
  WV2_SLOT(1)  // put_Uri
  WV2_SLOT(2)  // get_Method
  WV2_SLOT(3)  // put_Method
  WV2_SLOT(4)  // get_Content
  WV2_SLOT(5)  // put_Content
  WV2_SLOT(6)  // get_Headers
};

// Made by the environment's CreateWebResourceResponse and handed over through put_Response.
// get_StatusCode sits at position 3, after get_Content at 0 and two placeholders.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr IID kIid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
  // An interface pointer returned this way carries a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  WV2_SLOT(1)  // put_Content
  WV2_SLOT(2)  // get_Headers
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;
  WV2_SLOT(4)  // put_StatusCode
  WV2_SLOT(5)  // get_ReasonPhrase
  WV2_SLOT(6)  // put_ReasonPhrase
};

// The handler reads the address from get_Request and answers with put_Response. If it sets no
// response, the request goes on as it would have without the handler.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr IID kIid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  WV2_SLOT(1)  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  WV2_SLOT(3)  // GetDeferral
  WV2_SLOT(4)  // get_ResourceContext
};

// Carries a message the page sent with window.chrome.webview.postMessage. get_Source gives the
// address of the document that sent it, so a handler can tell which page is speaking.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr IID kIid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // The message arrives as JSON text whatever its type: a script posting the string hi yields "hi"
  // with the quotes included, so it must be parsed even when plain text is expected.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  WV2_SLOT(2)  // TryGetWebMessageAsString
};

// Raised before a navigation goes ahead. The decision has to be made inside Invoke, as these
// arguments offer no deferral: put_Cancel(TRUE) stops the navigation, and leaving it alone lets it
// continue.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID kIid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // BOOL is a four-byte integer. The variable passed here must be a BOOL, since writing through a
  // pointer to a one-byte bool would overwrite its neighbours.
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* userInitiated) = 0;
  WV2_SLOT(2)  // get_IsRedirected
  WV2_SLOT(3)  // get_RequestHeaders
  WV2_SLOT(4)  // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  WV2_SLOT(6)  // get_NavigationId
};

// Raised when the page asks for another window, as window.open does. With put_Handled(TRUE) and no
// new window supplied, the runtime opens none, and the host can deal with the address itself; left
// unhandled, the runtime opens its own popup.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr IID kIid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  WV2_SLOT(1)  // put_NewWindow
  WV2_SLOT(2)  // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  WV2_SLOT(4)  // get_Handled
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* userInitiated) = 0;
  WV2_SLOT(6)  // GetDeferral
  WV2_SLOT(7)  // get_WindowFeatures
};

// Raised for failed navigations as well as successful ones, so get_IsSuccess has to be asked
// before the page is treated as loaded.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr IID kIid{0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  WV2_SLOT(1)  // get_WebErrorStatus
  WV2_SLOT(2)  // get_NavigationId
};

// ---- handlers (implemented by the host) -----------------------------------------------------------

#define WV2_HANDLER(Name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7, ...)                        \
  struct Name : IUnknown {                                                                       \
    static constexpr IID kIid{l, w1, w2, {b0, b1, b2, b3, b4, b5, b6, b7}};                      \
    virtual HRESULT STDMETHODCALLTYPE Invoke(__VA_ARGS__) = 0;                                   \
  };

// An IID's braces don't protect its commas in a macro call, so the id is passed as eleven loose
// numbers: one long, two words and eight bytes. Whatever follows them becomes Invoke's parameter
// list. Invoke is each handler's only method of its own, directly after IUnknown's three. In the
// two creation handlers errorCode must be checked before the object is used, and the object is
// only lent for the call: a handler that keeps it must AddRef it.
WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5,
            0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d, HRESULT errorCode, ICoreWebView2Environment* environment)
WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27,
            0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c, HRESULT errorCode, ICoreWebView2Controller* controller)
WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63,
            0x41, 0xd2, 0x5d, 0x71, ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args)
WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0,
            0x1e, 0xcb, 0xd2, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args)
WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f,
            0xbd, 0x76, 0xe3, ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args)
WV2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e,
            0x05, 0x33, 0xfe, 0x1c, ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args)
WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7,
            0xab, 0x56, 0x51, ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args)
WV2_HANDLER(ICoreWebView2DocumentTitleChangedEventHandler, 0xf5f2b923, 0x953e, 0x4042, 0x9f, 0x95, 0xf3, 0xa1,
            0x18, 0xe1, 0xaf, 0xd4, ICoreWebView2* sender, IUnknown* args)
WV2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler, 0x5c19e9e0, 0x092f, 0x486b, 0xaf, 0xfa, 0xca, 0x82,
            0x31, 0x91, 0x30, 0x39, ICoreWebView2* sender, IUnknown* args)
WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc,
            0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17, HRESULT errorCode, LPCWSTR id)

// The options object is implemented by the host and read by the runtime.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // The runtime calls these methods on the host's object, so the roles are reversed here. All
  // eight are pure, not placeholders, which makes forgetting one a compile error.
  static constexpr IID kIid{0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  // Here the host is the side that allocates: the string must come from CoTaskMemAlloc, because
  // the runtime frees it with CoTaskMemFree. Returning a pointer into a std::wstring would corrupt
  // the heap.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // The runtime version the host was built against, which the runtime reads to decide whether it
  // is recent enough for the host.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---- objects of the runtime -----------------------------------------------------------------------

struct ICoreWebView2Settings : IUnknown {
  // Each setting is a getter and setter pair, with getters at even positions and setters at odd
  // ones: put_IsScriptEnabled is 1 and put_IsZoomControlEnabled is 15. Only setters are declared
  // for real, so the host can write these settings but not read them back here. Set them before
  // the first Navigate, since a change to a setting such as IsScriptEnabled applies from the next
  // navigation and not to the page already shown.
  static constexpr IID kIid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  WV2_SLOT(0)  // get_IsScriptEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  WV2_SLOT(2)  // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  WV2_SLOT(4)  // get_AreDefaultScriptDialogsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  WV2_SLOT(6)  // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  WV2_SLOT(8)  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  WV2_SLOT(10)  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  WV2_SLOT(12)  // get_AreHostObjectsAllowed
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  WV2_SLOT(14)  // get_IsZoomControlEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  WV2_SLOT(16)  // get_IsBuiltInErrorPageEnabled
  WV2_SLOT(17)  // put_IsBuiltInErrorPageEnabled
};

// One browser view, reached through its controller's get_CoreWebView2. Its own methods take
// positions 0 to 57, and with IUnknown's three the vtable has 61 entries. Navigate, at position 2,
// is therefore entry 5, or byte 40 in a 64-bit process. A line dropped or added anywhere above a
// method makes calls to it land on a neighbour with other parameters, and the compiler can't
// notice.
struct ICoreWebView2 : IUnknown {
  static constexpr IID kIid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Only starts the navigation. A success code means the address was accepted; the outcome arrives
  // later through NavigationCompleted.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  WV2_SLOT(3)  // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  // The remove_ methods are placeholders throughout, so the tokens that the add_ methods return
  // can't be used to unsubscribe through this header. Whatever a handler refers to has to stay
  // valid for as long as the view can still raise events.
  WV2_SLOT(5)   // remove_NavigationStarting
  WV2_SLOT(6)   // add_ContentLoading
  WV2_SLOT(7)   // remove_ContentLoading
  WV2_SLOT(8)   // add_SourceChanged
  WV2_SLOT(9)   // remove_SourceChanged
  WV2_SLOT(10)  // add_HistoryChanged
  WV2_SLOT(11)  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  WV2_SLOT(13)  // remove_NavigationCompleted
  WV2_SLOT(14)  // add_FrameNavigationStarting
  WV2_SLOT(15)  // remove_FrameNavigationStarting
  WV2_SLOT(16)  // add_FrameNavigationCompleted
  WV2_SLOT(17)  // remove_FrameNavigationCompleted
  WV2_SLOT(18)  // add_ScriptDialogOpening
  WV2_SLOT(19)  // remove_ScriptDialogOpening
  WV2_SLOT(20)  // add_PermissionRequested
  WV2_SLOT(21)  // remove_PermissionRequested
  WV2_SLOT(22)  // add_ProcessFailed
  WV2_SLOT(23)  // remove_ProcessFailed
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  // AddScriptToExecuteOnDocumentCreated, just above, is asynchronous. Its script runs in documents
  // created after registration, ahead of their own scripts, so a first page that depends on it
  // should be navigated to only once the completion handler has been called.
  WV2_SLOT(25)  // RemoveScriptToExecuteOnDocumentCreated
  WV2_SLOT(26)  // ExecuteScript
  WV2_SLOT(27)  // CapturePreview
  WV2_SLOT(28)  // Reload
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  // PostWebMessageAsJson, just above, takes JSON text, not a bare string: plain text has to be
  // quoted and escaped first, or the call fails. The page receives the parsed value in its
  // chrome.webview message event.
  WV2_SLOT(30)  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  WV2_SLOT(32)  // remove_WebMessageReceived
  WV2_SLOT(33)  // CallDevToolsProtocolMethod
  WV2_SLOT(34)  // get_BrowserProcessId
  WV2_SLOT(35)  // get_CanGoBack
  WV2_SLOT(36)  // get_CanGoForward
  WV2_SLOT(37)  // GoBack
  WV2_SLOT(38)  // GoForward
  WV2_SLOT(39)  // GetDevToolsProtocolEventReceiver
  WV2_SLOT(40)  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  WV2_SLOT(42)  // remove_NewWindowRequested
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  // The title event's args carry no data, so its handler asks the sender for the new title through
  // get_DocumentTitle, declared next at position 45.
  WV2_SLOT(44)  // remove_DocumentTitleChanged
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  WV2_SLOT(46)  // AddHostObjectToScript
  WV2_SLOT(47)  // RemoveHostObjectFromScript
  WV2_SLOT(48)  // OpenDevToolsWindow
  WV2_SLOT(49)  // add_ContainsFullScreenElementChanged
  WV2_SLOT(50)  // remove_ContainsFullScreenElementChanged
  WV2_SLOT(51)  // get_ContainsFullScreenElement
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  // Subscribing to WebResourceRequested isn't enough by itself: the event is raised only for
  // addresses that match a filter added with AddWebResourceRequestedFilter, where * stands for any
  // run of characters.
  WV2_SLOT(53)  // remove_WebResourceRequested
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  WV2_SLOT(55)  // RemoveWebResourceRequestedFilter
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  WV2_SLOT(57)  // remove_WindowCloseRequested
};

// Ties a view to its parent window: visibility, place and lifetime are handled here, while page
// content belongs to the ICoreWebView2 it gives out.
struct ICoreWebView2Controller : IUnknown {
  static constexpr IID kIid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  WV2_SLOT(0)  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  WV2_SLOT(2)  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  // put_Bounds, just above, takes the rectangle by value, in the parent window's client
  // coordinates. The view doesn't follow its parent's size, so the host has to set the bounds
  // again after each resize.
  WV2_SLOT(4)   // get_ZoomFactor
  WV2_SLOT(5)   // put_ZoomFactor
  WV2_SLOT(6)   // add_ZoomFactorChanged
  WV2_SLOT(7)   // remove_ZoomFactorChanged
  WV2_SLOT(8)   // SetBoundsAndZoomFactor
  WV2_SLOT(9)   // MoveFocus
  WV2_SLOT(10)  // add_MoveFocusRequested
  WV2_SLOT(11)  // remove_MoveFocusRequested
  WV2_SLOT(12)  // add_GotFocus
  WV2_SLOT(13)  // remove_GotFocus
  WV2_SLOT(14)  // add_LostFocus
  WV2_SLOT(15)  // remove_LostFocus
  WV2_SLOT(16)  // add_AcceleratorKeyPressed
  WV2_SLOT(17)  // remove_AcceleratorKeyPressed
  WV2_SLOT(18)  // get_ParentWindow
  WV2_SLOT(19)  // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down for good; releasing the pointers alone isn't the same step. It should come
  // before the parent window and anything the handlers use are gone.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;
};

// The start of the chain. The environment's completion handler receives it and calls
// CreateCoreWebView2Controller, whose own handler receives the controller, and get_CoreWebView2
// then gives the view to configure and navigate. Both creation steps finish through the thread's
// message loop, so blocking that thread to wait for them would hang.
struct ICoreWebView2Environment : IUnknown {
  static constexpr IID kIid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // headers is one string with a "Name: value" pair on each line. The runtime may read content
  // after this call has returned, so the stream must hold its own data or keep its source alive,
  // not point into a local buffer.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  WV2_SLOT(3)  // add_NewBrowserVersionAvailable
  WV2_SLOT(4)  // remove_NewBrowserVersionAvailable
};

// The runtime's own entry in EmbeddedBrowserWebView.dll, which the SDK's loader calls after finding
// the runtime. runtimeType: 0 an installed (Evergreen) runtime, 1 a fixed-version folder.
using CreateWebViewEnvironmentWithOptionsInternalFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Narrow characters, because GetProcAddress takes export names as char strings even in a Unicode
// build.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
