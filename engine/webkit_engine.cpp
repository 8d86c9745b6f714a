// The engine on WebKitGTK: windows with one web view each, the "this" scheme answered by the host,
// script calls of `view` turned into calls of the main window's event handler.
//
// Every GTK and WebKit callback below catches everything: no C++ exception may unwind into C frames.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib-unix.h>

#include "content_type.h"
#include "engine_api.h"
#include "engine_table.h"
#include "value.h"
#include "view_script.h"
#include "webkit_internal.h"

namespace {

namespace compat = engine::compat;
using namespace engine::webkit;
using engine::ValueClear;
using engine::ValueInit;

// The request being answered by a host's load-data notice; DataReady fills it.
struct LoadInProgress {
  EngineWindow* window = nullptr;
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool ready = false;
};

// What the engine keeps from one call of its table to the next, for the life of the process.
struct EngineState {
  engine::EngineOptions options;  // automation allowed, the start file
  WebKitWebContext* context = nullptr;
  bool gtkReady = false;
  EngineWindow* mainWindow = nullptr;
  std::vector<EngineWindow*> windows;
  int quitCode = 0;
  bool loopRunning = false;
  bool quitRequested = false;
  LoadInProgress* load = nullptr;
};
EngineState g_engine;

// ---- windows ------------------------------------------------------------------------------------

EngineWindow* CreateEngineWindow(unsigned flags, int width, int height, EngineWindow* opener, bool modal,
                                 const std::string& parametersJson);

void OnThisRequest(WebKitURISchemeRequest* request, gpointer);

void EnsureContext() {
  if (g_engine.context) return;
  g_engine.context = compat::NewContext();
  webkit_web_context_register_uri_scheme(g_engine.context, "this", OnThisRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_engine.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "this");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "this");
}

EngineWindow* WindowOfView(WebKitWebView* view) {
  for (EngineWindow* w : g_engine.windows)
    if (w->view == view) return w;
  return nullptr;
}

void FailRequest(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void OnThisRequest(WebKitURISchemeRequest* request, gpointer) {
  try {
    // A fragment names a place inside the document, never part of what is asked for.
    std::string address = webkit_uri_scheme_request_get_uri(request) ? webkit_uri_scheme_request_get_uri(request) : "";
    address = address.substr(0, address.find('#'));
    const char* uri = address.c_str();
    EngineWindow* window = WindowOfView(webkit_uri_scheme_request_get_web_view(request));
    // Secondary windows have no host of their own: the main window's host serves every document.
    EngineWindow* host = window && window->callback ? window : g_engine.mainWindow;
    if (!window || !host || !host->callback) return FailRequest(request, "no host");
    std::u16string wide = ToUtf16(uri);
    LoadDataNotification notice{SC_LOAD_DATA, window, wide.c_str()};
    LoadInProgress load;
    load.window = window;
    LoadInProgress* outer = g_engine.load;
    g_engine.load = &load;
    unsigned answer = host->callback(reinterpret_cast<const Notification*>(&notice), host->callbackParam);
    g_engine.load = outer;
    if (answer == LOAD_DISCARD) return FailRequest(request, "discarded");
    if (!load.ready) return FailRequest(request, "not found");
    // The bytes belong to the host's archive, which outlives every request: no copy.
    GBytes* bytes = g_bytes_new_static(load.data, load.length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(load.length));
    std::string type = engine::ContentTypeOf(address);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (...) {
    FailRequest(request, "engine error");
  }
}

// The engine's own loads are the only navigations a window takes (see OnDecidePolicy).
void LoadInto(EngineWindow* window, const std::string& uri) {
  window->expectedLoad = uri;
  webkit_web_view_load_uri(window->view, uri.c_str());
}

// The web inspector, and the context menu that leads to it, belong to development: a debug build
// of the engine, or SHEETMEND_INSPECTOR=1, keeps them for windows created with SW_ENABLE_DEBUG.
bool InspectorAllowed(unsigned flags) {
  if ((flags & SW_ENABLE_DEBUG) == 0) return false;
#ifndef NDEBUG
  return true;
#else
  const char* wanted = g_getenv("SHEETMEND_INSPECTOR");
  return wanted && std::strcmp(wanted, "1") == 0;
#endif
}

void ForgetWindow(EngineWindow* window) {
  std::erase(g_engine.windows, window);
  for (EngineWindow* w : g_engine.windows)
    if (w->opener == window) w->opener = nullptr;
  g_idle_add([](gpointer data) -> gboolean { delete static_cast<EngineWindow*>(data); return G_SOURCE_REMOVE; },
             window);
}

void OnWindowDestroy(GtkWidget*, gpointer data) {
  try {
    auto* window = static_cast<EngineWindow*>(data);
    window->destroyed = true;
    if (window->closeTimer) g_source_remove(window->closeTimer);
    window->closeTimer = 0;
    // The view and its content manager may outlive the window (automation keeps references);
    // nothing of theirs may call back into this record once it is freed.
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->contentManager, window);
    g_object_unref(window->contentManager);
    if (window->openerReply.reply) Answer(window->openerReply, true, window->result);
    if (window->callback) {
      Notification notice{SC_ENGINE_DESTROYED, window};
      window->callback(&notice, window->callbackParam);
    }
    if (window == g_engine.mainWindow) {
      g_engine.mainWindow = nullptr;
      // No window outlives the main one, whichever window opened it.
      std::vector<EngineWindow*> rest = g_engine.windows;
      for (EngineWindow* w : rest)
        if (w != window && !w->destroyed && w->window) gtk_widget_destroy(w->window);
      g_engine.quitRequested = true;
      if (g_engine.loopRunning) gtk_main_quit();
    }
    ForgetWindow(window);
  } catch (...) {
  }
}

void ArmCloseBound(EngineWindow* window);

void CloseWindow(EngineWindow* window) {
  if (window->destroyed || window->closing || window->closeRequested) return;
  window->closeRequested = true;
  // Lets the page's beforeunload run; "close" follows. A web process that never answers does not
  // keep the window: the bound ends it.
  ArmCloseBound(window);
  webkit_web_view_try_close(window->view);
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  try {
    CloseWindow(static_cast<EngineWindow*>(data));
  } catch (...) {
  }
  return TRUE;
}

void DestroyNow(EngineWindow* window) {
  if (window->closeTimer) g_source_remove(window->closeTimer);
  window->closeTimer = 0;
  if (!window->destroyed && window->window) gtk_widget_destroy(window->window);
}

// The page is unloaded before its window goes, so that its pagehide and unload handlers run and
// their script calls reach the native side first; a page that does not let go within the bound is
// dropped with its window all the same.
constexpr guint kUnloadBoundMs = 3000;

// Longer paths than the system's limit name no file the program could open.
constexpr size_t kLongestPath = 4096;

void ArmCloseBound(EngineWindow* window) {
  if (window->closeTimer) return;
  window->closeTimer = g_timeout_add(kUnloadBoundMs, [](gpointer w) -> gboolean {
    auto* closing = static_cast<EngineWindow*>(w);
    closing->closeTimer = 0;
    DestroyNow(closing);
    return G_SOURCE_REMOVE;
  }, window);
}

void OnViewClose(WebKitWebView* view, gpointer data) {
  try {
    auto* window = static_cast<EngineWindow*>(data);
    if (window->destroyed || window->closing) return;
    window->closing = true;
    gtk_widget_hide(window->window);
    ArmCloseBound(window);
    (void)view;
    LoadInto(window, "about:blank");
  } catch (...) {
  }
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<EngineWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    window->pressButton = event->button;
    window->pressX = gint(event->x_root);
    window->pressY = gint(event->y_root);
    window->pressTime = event->time;
  }
  return FALSE;
}

// With SHEETMEND_BENCH set, stages of the main window's start-up go to the standard output as
// "sheetmend-bench <stage> <microseconds since the epoch>" for bench/startup.
void BenchMark(const char* stage, const char* detail = "") {
  static const bool enabled = [] {
    const char* bench = g_getenv("SHEETMEND_BENCH");
    return bench && *bench && std::strcmp(bench, "0") != 0;
  }();
  if (!enabled) return;
  std::printf("sheetmend-bench %s %" G_GINT64_FORMAT " %s\n", stage, g_get_real_time(), detail);
  std::fflush(stdout);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<EngineWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    window->ownDocument = uri && g_str_has_prefix(uri, "this://");
  }
  if (window->closing) {
    if (event == WEBKIT_LOAD_FINISHED && !window->destroyed)
      g_idle_add([](gpointer w) -> gboolean {
        // Idle: the window may already be gone when the idle runs; look it up rather than trust it.
        for (EngineWindow* open : g_engine.windows)
          if (open == w) DestroyNow(open);
        return G_SOURCE_REMOVE;
      }, window);
    return;
  }
  if (window != g_engine.mainWindow) return;
  if (event == WEBKIT_LOAD_COMMITTED) BenchMark("load-committed", webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_FINISHED) BenchMark("load-finished", webkit_web_view_get_uri(view));
}

// The taskbar and window switcher show the document's title.
void OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<EngineWindow*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (!window->destroyed && title) gtk_window_set_title(GTK_WINDOW(window->window), title);
}

// Pages may not open windows of their own; every window comes from view.dialog or view.popup.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A link to the web opens in the user's browser: a window of this program shows only its own
// documents, and a foreign page must never get the native bridge. Nothing else navigates either:
// a reload or a step back would run the document's start-up again in a process that already holds
// the single-instance lock (and unload the page, which deletes an unsaved repair). Only the loads
// the engine starts itself pass, and under automation the test driver's, which come from outside
// the page as well.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  try {
    auto* window = static_cast<EngineWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    WebKitNavigationType navigation = webkit_navigation_action_get_navigation_type(action);
    for (const char* external : {"http:", "https:", "mailto:"}) {
      if (uri && g_ascii_strncasecmp(uri, external, std::strlen(external)) == 0) {
        if (webkit_navigation_action_is_user_gesture(action))
          g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // WebKit's request may leave out the fragment of the address it was given.
    auto withoutFragment = [](std::string_view address) { return address.substr(0, address.find('#')); };
    bool expected = uri && !window->expectedLoad.empty() &&
                    withoutFragment(window->expectedLoad) == withoutFragment(uri);
    if (expected) window->expectedLoad.clear();
    bool driven = g_engine.options.automation && navigation == WEBKIT_NAVIGATION_TYPE_OTHER &&
                  !webkit_navigation_action_is_user_gesture(action);
    if (navigation == WEBKIT_NAVIGATION_TYPE_RELOAD || navigation == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
        navigation == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED || !(expected || driven)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  } catch (...) {
  }
  return FALSE;
}

// No browser menu (Back, Reload, Inspect Element): the documents are the program's interface, not
// pages. Where the inspector is allowed, its one entry stays.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  try {
    auto* window = static_cast<EngineWindow*>(data);
    if (!window->inspector) return TRUE;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
        webkit_context_menu_remove(menu, entry);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
  } catch (...) {
    return TRUE;
  }
}

// A file dragged over a view: WebKit does not let the page see where a dropped file lies, so the
// engine keeps the first local file of each drag for the page to ask for when it takes the drop.
void OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
  try {
    auto* window = static_cast<EngineWindow*>(user);
    window->droppedFile.clear();
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    for (gchar** uri = uris; uri && *uri; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      bool usable = path && std::strlen(path) < kLongestPath;
      if (usable) window->droppedFile = path;
      g_free(path);
      if (usable) break;
    }
    g_strfreev(uris);
  } catch (...) {
  }
}

// ---- engine methods of view ---------------------------------------------------------------------

void OpenSecondary(EngineWindow* opener, JSCValue* options, PendingReply reply, bool modal) {
  std::string url = StringField(options, "url");
  int width = IntField(options, "width", 420);
  int height = IntField(options, "height", 240);
  std::string parameters = JsonField(options, "parameters");
  EngineWindow* window = CreateEngineWindow(0, width, height, opener, modal, parameters);
  if (!window) return Answer(reply, true);
  window->openerReply = reply;
  LoadInto(window, url);
  gtk_widget_show_all(window->window);
  gtk_window_present(GTK_WINDOW(window->window));
}

// Methods that the engine answers itself. Returns false for a name it does not know.
bool EngineMethod(EngineWindow* window, const std::string& name, std::vector<JSCValue*>& args,
                  WebKitScriptMessageReply* reply, JSCValue* message) {
  auto argString = [&](size_t i) { return i < args.size() ? PairElement(args[i], 1) : std::string(); };
  auto argNumber = [&](size_t i) { return int(g_ascii_strtod(argString(i).c_str(), nullptr)); };
  PendingReply pending = Keep(reply, message);
  GtkWindow* gtkWindow = GTK_WINDOW(window->window);

  if (name == "move") {
    gtk_window_move(gtkWindow, argNumber(0), argNumber(1));
    int width = argNumber(2), height = argNumber(3);
    if (width > 0 && height > 0) gtk_window_resize(gtkWindow, width, height);
    Answer(pending, true);
  } else if (name == "screenBox") {
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* monitor = compat::MonitorOf(window->window)) gdk_monitor_get_workarea(monitor, &area);
    Answer(pending, true, Json(BoxJson(area.x, area.y, area.width, area.height)));
  } else if (name == "minimize") {
    gtk_window_iconify(gtkWindow);
    Answer(pending, true);
  } else if (name == "beginMove") {
    if (window->pressButton)
      gtk_window_begin_move_drag(gtkWindow, gint(window->pressButton), window->pressX, window->pressY,
                                 window->pressTime);
    Answer(pending, true);
  } else if (name == "close") {
    Encoded result;
    if (!args.empty()) result = {PairElement(args[0], 0), argString(0)};
    window->result = result;
    Answer(pending, true);
    CloseWindow(window);
  } else if (name == "dialog" || name == "popup") {
    JSCValue* options = args.empty() ? nullptr : ObjectArgument(args[0]);
    if (!options || !jsc_value_is_object(options) || StringField(options, "url").empty()) {
      Answer(pending, true);
    } else {
      OpenSecondary(window, options, pending, name == "dialog");
    }
    if (options) g_object_unref(options);
  } else if (name == "selectFile") {
    JSCValue* options = args.empty() ? nullptr : ObjectArgument(args[0]);
    if (!options || !jsc_value_is_object(options)) {
      Answer(pending, true, Null());
    } else {
      SelectFile(window, options, pending, g_engine.options.automation);
    }
    if (options) g_object_unref(options);
  } else if (name == "urlToPath") {
    gchar* path = g_filename_from_uri(argString(0).c_str(), nullptr, nullptr);
    Answer(pending, true, path ? Text(path) : Text(""));
    g_free(path);
  } else if (name == "fileExists") {
    std::string path = argString(0);
    Answer(pending, true, Flag(!path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)));
  } else if (name == "documentsPath") {
    Answer(pending, true, Text(DocumentsFolder()));
  } else if (name == "dataFolderBase") {
    Answer(pending, true, Text(DataFolderBase()));
  } else if (name == "startFile") {
    // Only the main window was started with the file; a dialog asking gets nothing.
    Answer(pending, true, window == g_engine.mainWindow && !g_engine.options.startFile.empty() ? Text(g_engine.options.startFile) : Null());
  } else if (name == "droppedFile") {
    // Answered once: a later drop of something that is not a file must not find this one.
    std::string dropped = std::move(window->droppedFile);
    window->droppedFile.clear();
    Answer(pending, true, dropped.empty() ? Null() : Text(dropped));
  } else if (name == "installedDocument") {
    std::string uri = InstalledDocument(argString(0));
    Answer(pending, true, uri.empty() ? Null() : Text(uri));
  } else if (name == "launch") {
    Answer(pending, true, Flag(Launch(argString(0))));
  } else {
    Answer(pending, false);
  }
  return true;
}

// A script call of a name the engine does not know goes to the main window's event handler.
void ScriptCall(const std::string& name, std::vector<JSCValue*>& args, WebKitScriptMessageReply* reply,
                JSCValue* message) {
  PendingReply pending = Keep(reply, message);
  EngineWindow* main = g_engine.mainWindow;
  if (!main || !main->handler || name.empty()) return Answer(pending, false);
  std::vector<Value> argv(args.size());
  for (size_t i = 0; i < args.size(); ++i) DecodeArgument(args[i], &argv[i]);
  Value result;
  ValueInit(&result);
  int handled = 0;
  try {
    handled = main->handler(main->handlerTag, main, name.c_str(), unsigned(argv.size()), argv.data(), &result);
  } catch (...) {
    handled = 0;
  }
  Encoded encoded = handled ? EncodeValue(result) : Encoded{};
  ValueClear(&result);
  for (Value& v : argv) ValueClear(&v);
  Answer(pending, handled != 0, encoded);
}

// Only the program's own documents may reach the native side. The committed document counts, not
// the address being loaded: a page's pagehide calls still come from it while the next one loads.
bool FromOwnDocument(EngineWindow* window) { return window->ownDocument; }

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* window = static_cast<EngineWindow*>(data);
  std::vector<JSCValue*> args;
  try {
    if (!FromOwnDocument(window)) {
      PendingReply refused = Keep(reply, message);
      Answer(refused, false);
      return TRUE;
    }
    std::string kind = StringField(message, "kind");
    std::string name = StringField(message, "name");
    args = Arguments(message);
    if (kind == "e") {
      EngineMethod(window, name, args, reply, message);
    } else {
      ScriptCall(name, args, reply, message);
    }
  } catch (...) {
    // The reply is answered with undefined by WebKit when it is dropped unanswered.
  }
  Release(args);
  return TRUE;
}

std::string ReplaceOnce(std::string text, const std::string& marker, const std::string& replacement) {
  size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), replacement);
  return text;
}

EngineWindow* CreateEngineWindow(unsigned flags, int width, int height, EngineWindow* opener, bool modal,
                                 const std::string& parametersJson) {
  if (!g_engine.gtkReady) {
    // The window class and icon name match the desktop entry, so desktops group and badge it.
    if (!g_get_prgname()) g_set_prgname("sheetmend");
    g_engine.gtkReady = gtk_init_check(nullptr, nullptr);
    if (g_engine.gtkReady) gtk_window_set_default_icon_name("sheetmend");
  }
  if (!g_engine.gtkReady) return nullptr;
  EnsureContext();
  auto* window = new EngineWindow;
  window->flags = flags;
  window->opener = opener;
  window->modal = modal;

  window->contentManager = webkit_user_content_manager_new();
  std::string script = ReplaceOnce(engine::kViewScript, engine::kAutomationMarker,
                                   g_engine.options.automation ? "true" : "false");
  script = ReplaceOnce(script, engine::kParametersMarker, parametersJson.empty() ? "undefined" : "(" + parametersJson + ")");
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->contentManager, userScript);
  webkit_user_script_unref(userScript);
  g_signal_connect(window->contentManager, "script-message-with-reply-received::sheetmend",
                   G_CALLBACK(OnScriptMessage), window);
  compat::RegisterReplyHandler(window->contentManager, "sheetmend");

  WebKitSettings* settings = webkit_settings_new();
  window->inspector = InspectorAllowed(flags);
  webkit_settings_set_enable_developer_extras(settings, window->inspector);
  compat::TuneSettings(settings, g_engine.options.automation);
  // The documents are UTF-8; WebKit's own default would read them as Latin-1.
  webkit_settings_set_default_charset(settings, "utf-8");
  const char* console = g_getenv("SHEETMEND_CONSOLE");
  if (console && *console) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Related views share the opener's web process, so WebDriver sees every window of the program.
  // (They also inherit being controlled by automation; WebKit refuses the property beside related-view.)
  GObject* object = opener ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view, "user-content-manager",
                                          window->contentManager, "settings", settings, nullptr))
                           : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_engine.context, "user-content-manager",
                                          window->contentManager, "settings", settings,
                                          "is-controlled-by-automation", g_engine.options.automation, nullptr));
  g_object_unref(settings);
  window->view = WEBKIT_WEB_VIEW(object);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtkWindow = GTK_WINDOW(window->window);
  gtk_window_set_decorated(gtkWindow, FALSE);
  gtk_window_set_default_size(gtkWindow, width > 0 ? width : 640, height > 0 ? height : 480);
  if (opener) {
    gtk_window_set_transient_for(gtkWindow, GTK_WINDOW(opener->window));
    gtk_window_set_destroy_with_parent(gtkWindow, TRUE);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_modal(gtkWindow, modal);
    gtk_window_set_type_hint(gtkWindow, GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  gtk_widget_add_events(GTK_WIDGET(window->view), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(OnButtonPress), window);
  g_signal_connect(window->view, "close", G_CALLBACK(OnViewClose), window);
  g_signal_connect(window->view, "create", G_CALLBACK(OnCreate), window);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(OnDecidePolicy), window);
  g_signal_connect(window->view, "context-menu", G_CALLBACK(OnContextMenu), window);
  g_signal_connect(window->view, "drag-data-received", G_CALLBACK(OnDragDataReceived), window);
  g_signal_connect(window->view, "notify::title", G_CALLBACK(OnTitleChanged), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(OnLoadChanged), window);
  g_signal_connect(window->window, "delete-event", G_CALLBACK(OnDeleteEvent), window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(OnWindowDestroy), window);
  g_engine.windows.push_back(window);
  return window;
}

// ---- automation ---------------------------------------------------------------------------------

WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, gpointer) {
  return g_engine.mainWindow ? g_engine.mainWindow->view : nullptr;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "sheetmend");
  webkit_application_info_set_version(info, 3, 0, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateView), nullptr);
}

void AllowAutomation() {
  if (!g_engine.context || !g_engine.options.automation) return;
  webkit_web_context_set_automation_allowed(g_engine.context, TRUE);
  g_signal_connect(g_engine.context, "automation-started", G_CALLBACK(OnAutomationStarted), nullptr);
}

// ---- the table ----------------------------------------------------------------------------------

int SetOption(EngineWindow*, unsigned option, uintptr_t value) {
  return engine::SetEngineOption(g_engine.options, g_engine.context != nullptr, option, value);
}

EngineWindow* CreateWindow(unsigned flags, const Rect* frame, void*, void*, EngineWindow* parent) {
  try {
    int width = frame ? frame->right - frame->left : 0;
    int height = frame ? frame->bottom - frame->top : 0;
    bool first = g_engine.context == nullptr;
    if (first) BenchMark("create-window");
    EngineWindow* window = CreateEngineWindow(flags, width, height, parent, false, "");
    if (first) BenchMark("window-created");
    if (first && g_engine.context) AllowAutomation();
    if (window && (flags & SW_MAIN)) g_engine.mainWindow = window;
    if (window && frame && width > 0 && height > 0) gtk_window_move(GTK_WINDOW(window->window), frame->left, frame->top);
    return window;
  } catch (...) {
    return nullptr;
  }
}

void SetCallback(EngineWindow* window, HostCallback callback, void* param) {
  if (!window) return;
  window->callback = callback;
  window->callbackParam = param;
}

int AttachEventHandler(EngineWindow* window, ScriptCallHandler handler, void* tag, unsigned) {
  if (!window) return 0;
  window->handler = handler;
  window->handlerTag = tag;
  return 1;
}

int LoadFile(EngineWindow* window, const char16_t* uri) {
  if (!window || !uri || window->destroyed) return 0;
  LoadInto(window, ToUtf8(uri, std::char_traits<char16_t>::length(uri)));
  return 1;
}

int DataReady(EngineWindow* window, const char16_t*, const uint8_t* data, size_t length) {
  if (!g_engine.load || g_engine.load->window != window || (!data && length)) return 0;
  g_engine.load->data = data;
  g_engine.load->length = length;
  g_engine.load->ready = true;
  return 1;
}

int ShowWindow(EngineWindow* window) {
  if (!window || window->destroyed) return 0;
  gtk_widget_show_all(window->window);
  return 1;
}

gboolean OnTerminate(gpointer) {
  // A first signal closes the main window as the user would; a second one does not wait for the page.
  if (g_engine.mainWindow && !g_engine.mainWindow->destroyed) {
    if (g_engine.mainWindow->closeRequested) DestroyNow(g_engine.mainWindow);
    else CloseWindow(g_engine.mainWindow);
  } else if (g_engine.loopRunning) {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

int RunMainLoop() {
  if (!g_engine.gtkReady || !g_engine.mainWindow || g_engine.quitRequested) return g_engine.quitCode;
  guint term = g_unix_signal_add(SIGTERM, OnTerminate, nullptr);
  guint interrupt = g_unix_signal_add(SIGINT, OnTerminate, nullptr);
  g_engine.loopRunning = true;
  gtk_main();
  g_engine.loopRunning = false;
  g_source_remove(term);
  g_source_remove(interrupt);
  return g_engine.quitCode;
}

int WatchReadable(int fd, void (*callback)(void*), void* param) {
  if (fd < 0 || !callback) return 0;
  struct Watch {
    void (*callback)(void*);
    void* param;
  };
  // Watches last as long as the process; there are one or two of them.
  auto* watch = new Watch{callback, param};
  g_unix_fd_add(fd, G_IO_IN, [](gint, GIOCondition, gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    try {
      w->callback(w->param);
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
  }, watch);
  return 1;
}

// The main document learns of the file through a "viewfile" event whose detail is the path.
int OfferFile(const char* path) {
  try {
    EngineWindow* main = g_engine.mainWindow;
    if (!path || !*path || !main || main->destroyed || main->closing || !main->ownDocument) return 0;
    gchar* text = g_utf8_make_valid(path, -1);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "path", g_variant_new_string(text));
    g_free(text);
    webkit_web_view_call_async_javascript_function(
        main->view, "window.dispatchEvent(new CustomEvent('viewfile', {detail: String(path)}));", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    gtk_window_present(GTK_WINDOW(main->window));
    return 1;
  } catch (...) {
    return 0;
  }
}

EngineApi MakeApi() {
  return engine::MakeEngineTable({SetOption, CreateWindow, SetCallback, AttachEventHandler, LoadFile, DataReady, ShowWindow, RunMainLoop,
                           WatchReadable, OfferFile});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const EngineApi* EngineAPI() {
  static const EngineApi api = MakeApi();
  return &api;
}
