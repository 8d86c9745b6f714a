// Every GTK and WebKitGTK version dependency of the engine, in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#if !GTK_CHECK_VERSION(3, 24, 0)
#error "the engine needs GTK 3.24 or later"
#endif

// Script messages with a reply (the Promise behind every view call) arrived in 2.40, and from then
// on the reply signal carries a JSCValue rather than a WebKitJavascriptResult.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the engine needs WebKitGTK 4.1 version 2.40 or later"
#endif

namespace engine::compat {

inline WebKitWebContext* NewContext() {
  // Ephemeral: the documents keep nothing between runs, and parallel instances must not share caches.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// A handful of small documents: software rendering starts faster and needs far less memory than
// a GL context. Under automation GL stays on, because WebDriver's screenshots hang without it in
// this WebKitGTK; SHEETMEND_GPU=1 keeps GL in every case.
inline void TuneSettings(WebKitSettings* settings, bool automation) {
  const char* gpu = g_getenv("SHEETMEND_GPU");
  if (!automation && (!gpu || g_strcmp0(gpu, "1") != 0))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

inline void RegisterReplyHandler(WebKitUserContentManager* manager, const char* name) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
}

// The monitor under a window; gdk_display_get_monitor_at_window exists since GTK 3.22.
inline GdkMonitor* MonitorOf(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
  return monitor ? monitor : gdk_display_get_primary_monitor(display)
                                 ? gdk_display_get_primary_monitor(display)
                                 : gdk_display_get_monitor(display, 0);
}

}  // namespace engine::compat
