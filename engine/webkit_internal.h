// Shared inside the WebKitGTK engine: the window record and the bridge between script values of
// the page and the engine's values.
#pragma once

#include <string>
#include <vector>

#include "compat.h"
#include "encoded.h"
#include "engine_api.h"
#include "engine_table.h"

struct EngineWindow;

namespace engine::webkit {

// A pending answer to a script's Promise; the context builds the reply value.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

using engine::Encoded;
using engine::Flag;
using engine::Json;
using engine::Null;
using engine::Text;

// ---- text ----
std::u16string ToUtf16(const char* text, gssize length = -1);
std::string ToUtf8(const char16_t* text, size_t length);

// ---- page values ----
std::string StringOf(JSCValue* value);  // "" for anything but a string
JSCValue* Property(JSCValue* object, const char* name);
std::string StringField(JSCValue* object, const char* name);
int IntField(JSCValue* object, const char* name, int fallback);
std::string JsonField(JSCValue* object, const char* name);  // "" when absent or undefined

// ---- replies ----
PendingReply Keep(WebKitScriptMessageReply* reply, JSCValue* message);
// Sends {h: handled, t: kind, v: payload} and releases the reply.
void Answer(PendingReply& pending, bool handled, const Encoded& value = {});

// ---- arguments: each is a pair [kind, payload] ----
std::vector<JSCValue*> Arguments(JSCValue* message);  // owned references; Release() them
void Release(std::vector<JSCValue*>& args);
std::string PairElement(JSCValue* pair, unsigned index);  // "" for anything not shaped so
void DecodeArgument(JSCValue* pair, Value* out);
Encoded EncodeValue(const Value& value);
JSCValue* ObjectArgument(JSCValue* pair);  // null unless an object argument with valid JSON

// ---- services to the documents ----
std::string BoxJson(int x, int y, int width, int height);
std::string DocumentsFolder();  // with a trailing "/"
std::string DataFolderBase();   // with a trailing "/"
// The native chooser, answered when the user is done; under automation a test's file instead.
void SelectFile(EngineWindow* window, JSCValue* options, PendingReply reply, bool automation);
bool Launch(const std::string& target);  // a path or an address, with the default program
// file:// address of one of the documents installed with the program ("help.html"); "" when it
// is not installed (a build tree) or the name is not a plain file name.
std::string InstalledDocument(const std::string& name);

}  // namespace engine::webkit

// One window of the engine: its GTK window, its web view and what the host registered.
struct EngineWindow : engine::WindowHost {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* contentManager = nullptr;
  bool modal = false;
  EngineWindow* opener = nullptr;
  engine::webkit::PendingReply openerReply;  // a dialog's or pop-up's answer to the window that opened it
  engine::webkit::Encoded result;            // what view.close(result) handed over
  // The last primary press, for a move started by a window-caption element.
  guint pressButton = 0;
  gint pressX = 0, pressY = 0;
  guint32 pressTime = 0;
  bool ownDocument = false;     // the committed document is one of the program's
  bool inspector = false;       // the web inspector (and the context menu that opens it) is on
  std::string expectedLoad;     // the one address the engine itself is about to load into the view
  std::string droppedFile;      // local path of the first file of the last drag over the view
  bool closeRequested = false;  // the page was asked whether it may close
  bool closing = false;         // unloading the page on the way to destruction
  guint closeTimer = 0;
  bool destroyed = false;
};
