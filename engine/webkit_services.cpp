// Services the engine gives the documents itself: screen box text, user folders, the file
// chooser and launching with the default program.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "file_filter.h"
#include "webkit_internal.h"

namespace engine::webkit {
namespace {

// Lets callers append a name directly: "/home/u" becomes "/home/u/", a folder already ending in a
// slash is unchanged, and an empty one becomes "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// The chooser takes ownership of each filter it is given, so nothing is released here.
void AddFilters(GtkFileChooser* chooser, const std::string& filter) {
  for (const engine::FileFilter& parsed : engine::ParseFileFilter(filter)) {
    GtkFileFilter* fileFilter = gtk_file_filter_new();
    gtk_file_filter_set_name(fileFilter, parsed.name.c_str());
    for (const std::string& pattern : parsed.patterns)
      gtk_file_filter_add_pattern(fileFilter, engine::AnyCaseGlob(pattern).c_str());
    gtk_file_chooser_add_filter(chooser, fileFilter);
  }
}

// Carries one request from SelectFile, which returns while the dialog is still open, to
// OnChooserResponse, which deletes it.
struct FileChoice {
  PendingReply reply;
  std::string extension;
  bool save = false;
};

// A cancelled dialog, or a choice with no local path or URI, still answers as handled, with
// Null(), so the page's Promise settles. Exceptions stop here because they must not unwind through
// GTK's C frames.
void OnChooserResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* choice = static_cast<FileChoice*>(data);
  try {
    Encoded answer = Null();
    if (response == GTK_RESPONSE_ACCEPT) {
      gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (file) {
        std::string path = file;
        g_free(file);
        gchar* base = g_path_get_basename(path.c_str());
        // Only the base name is searched, so a dot in a folder name does not count as an
        // extension.
        bool hasExtension = std::strchr(base, '.') != nullptr;
        g_free(base);
        // When saving with extension "xlsx", "report" becomes "report.xlsx", while "report.v2"
        // already has a dot and stays.
        if (choice->save && !hasExtension && !choice->extension.empty()) path += "." + choice->extension;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) answer = Text(uri);
        g_free(uri);
      }
    }
    Answer(choice->reply, true, answer);
  } catch (...) {
  }
  // Outside the try block, so both releases also happen after an exception. The unref drops the
  // reference SelectFile got when it created the chooser.
  delete choice;
  g_object_unref(dialog);
}

}  // namespace

std::string BoxJson(int x, int y, int width, int height) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + "}";
}


std::string DocumentsFolder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  // GLib returns null when no documents folder is configured; the home folder then stands in. GLib
  // owns both strings, so neither is freed.
  return WithSlash(documents && *documents ? documents : g_get_home_dir());
}

std::string DataFolderBase() { return WithSlash(g_get_user_data_dir()); }

// The reply is answered at once in the automation branch, otherwise later by OnChooserResponse.
// Everything needed from the options is read before this returns.
void SelectFile(EngineWindow* window, JSCValue* options, PendingReply reply, bool automation) {
  std::string mode = StringField(options, "mode");
  std::string automationFile = StringField(options, "automationFile");
  // Both conditions count: a page naming an automationFile in a normal run still gets the native
  // chooser.
  if (automation && !automationFile.empty()) {
    gchar* uri = g_filename_to_uri(automationFile.c_str(), nullptr, nullptr);
    Answer(reply, true, uri ? Text(uri) : Null());
    g_free(uri);
    return;
  }
  bool save = mode == "save";
  std::string caption = StringField(options, "caption");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      caption.empty() ? (save ? "Save" : "Open") : caption.c_str(), GTK_WINDOW(window->window),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser);
  AddFilters(fileChooser, StringField(options, "filter"));
  std::string path = StringField(options, "path");
  // The file tests below need a local path, so a file address is converted first. One that cannot
  // be converted becomes "" and the chooser opens without a preset.
  if (g_str_has_prefix(path.c_str(), "file://")) {
    gchar* local = g_filename_from_uri(path.c_str(), nullptr, nullptr);
    path = local ? local : "";
    g_free(local);
  }
  if (!path.empty()) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fileChooser, path.c_str());
    } else {
      // The file itself need not exist: for "/home/u/a.xlsx" the chooser opens in "/home/u" if
      // that is a folder, and "a.xlsx" is proposed only when saving.
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* name = g_path_get_basename(path.c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fileChooser, folder);
      if (save) gtk_file_chooser_set_current_name(fileChooser, name);
      g_free(folder);
      g_free(name);
    }
  }
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fileChooser, TRUE);
  auto* choice = new FileChoice{reply, StringField(options, "extension"), save};
  // The page may send ".xlsx" or "xlsx"; OnChooserResponse adds its own dot, so a leading one is
  // dropped.
  if (!choice->extension.empty() && choice->extension[0] == '.') choice->extension.erase(0, 1);
  g_signal_connect(chooser, "response", G_CALLBACK(OnChooserResponse), choice);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::string InstalledDocument(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  Dl_info info{};
  // Looking up this function's own address yields the path of the binary that contains it, so
  // documents are located relative to the engine and not to the working directory.
  if (!dladdr(reinterpret_cast<const void*>(&InstalledDocument), &info) || !info.dli_fname) return {};
  gchar* folder = g_path_get_dirname(info.dli_fname);
  gchar* path = g_build_filename(folder, SHEETMEND_DOCUMENTS_FROM_ENGINE, name.c_str(), nullptr);
  // Folds "." and ".." segments out of the joined path as text, without resolving symbolic links.
  gchar* canonical = g_canonicalize_filename(path, nullptr);
  std::string uri;
  if (g_file_test(canonical, G_FILE_TEST_IS_REGULAR)) {
    gchar* address = g_filename_to_uri(canonical, nullptr, nullptr);
    if (address) uri = address;
    g_free(address);
  }
  g_free(canonical);
  g_free(path);
  g_free(folder);
  return uri;
}

bool Launch(const std::string& target) {
  std::string uri = target;
  gchar* scheme = g_uri_parse_scheme(target.c_str());
  if (!scheme || target.size() < 3 || target[0] == '/') {
    gchar* converted = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    uri = converted ? converted : "";
    g_free(converted);
  }
  g_free(scheme);
  return !uri.empty() && g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

}  // namespace engine::webkit
