// The UI engine's one table of operations, shared by the engine library and the program that loads it.
// C layout only: the program reaches the table through dlopen/dlsym, so nothing here may depend on
// the C++ standard library's types or on GTK.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- script values ---------------------------------------------------------------------------

enum ValueType {
  T_UNDEFINED = 0,
  T_NULL = 1,
  T_BOOL = 2,
  T_INT = 3,
  T_FLOAT = 4,
  T_STRING = 5,
  T_OBJECT = 6,  // an array or object of the script side, held as its JSON text
};

// Opaque to users: t is the type, u the units, d an integer, the bits of a double or the string payload.
typedef struct Value {
  uint32_t t;
  uint32_t u;
  uint64_t d;
} Value;

enum ValueResult { HV_OK = 0, HV_BAD_PARAMETER = 1, HV_INCOMPATIBLE_TYPE = 2 };
enum ValueStringConversion { CVT_SIMPLE = 0 };

// ---- windows, notifications, archives -----------------------------------------------------------

typedef struct EngineWindow EngineWindow;
typedef struct EngineArchive EngineArchive;

enum WindowFlags {
  SW_MAIN = 0x80,          // closing the window ends the main loop
  SW_ENABLE_DEBUG = 0x200, // the web inspector can be opened
};

enum EngineOption {
  SET_SCRIPT_RUNTIME_FEATURES = 8,  // kept for callers; every document script may already do all four
  SET_AUTOMATION = 0x1000,          // value 1: let WebKitWebDriver drive the windows (before CreateWindow)
  SET_START_FILE = 0x1001,          // value: a const char* (UTF-8 path, copied) that view.startFile() answers; 0 clears
};

enum NotificationCode {
  SC_LOAD_DATA = 0x01,
  SC_ENGINE_DESTROYED = 0x05,
};

enum LoadAnswer { LOAD_OK = 0, LOAD_DISCARD = 1 };

typedef struct Notification {
  unsigned code;
  EngineWindow* window;
} Notification;

// The requested address exactly as the web engine reported it (scheme included).
typedef struct LoadDataNotification {
  unsigned code;  // SC_LOAD_DATA
  EngineWindow* window;
  const char16_t* uri;
} LoadDataNotification;

typedef unsigned (*HostCallback)(const Notification* notification, void* param);

// A script call of a method the engine does not know. Return nonzero when handled; the result slot is
// then the answer. Returning zero makes the call fail as a call of a missing method.
typedef int (*ScriptCallHandler)(void* tag, EngineWindow* window, const char* name, unsigned argc,
                                 const Value* argv, Value* result);

typedef struct Rect {
  int left, top, right, bottom;
} Rect;

typedef struct EngineApi {
  unsigned version;  // ENGINE_API_VERSION

  int (*SetOption)(EngineWindow* window, unsigned option, uintptr_t value);

  EngineArchive* (*OpenArchive)(const uint8_t* block, size_t length);
  int (*CloseArchive)(EngineArchive* archive);
  // Names compare without regard to ASCII letter case. The bytes stay valid while the archive is open.
  int (*GetArchiveItem)(EngineArchive* archive, const char16_t* name, const uint8_t** data, size_t* length);

  // Null when no window can be made (no display, for instance).
  EngineWindow* (*CreateWindow)(unsigned flags, const Rect* frame, void* delegate, void* delegateParam,
                                EngineWindow* parent);
  void (*SetCallback)(EngineWindow* window, HostCallback callback, void* param);
  int (*WindowAttachEventHandler)(EngineWindow* window, ScriptCallHandler handler, void* tag,
                                  unsigned subscription);
  int (*LoadFile)(EngineWindow* window, const char16_t* uri);
  // Only during an SC_LOAD_DATA notification: the bytes answer that request and are not copied.
  int (*DataReady)(EngineWindow* window, const char16_t* uri, const uint8_t* data, size_t length);
  int (*ShowWindow)(EngineWindow* window);
  // Runs until the main window is gone; returns the quit code.
  int (*RunMainLoop)(void);

  unsigned (*ValueInit)(Value* value);
  unsigned (*ValueClear)(Value* value);
  unsigned (*ValueCompare)(const Value* a, const Value* b);  // HV_OK when equal, else HV_INCOMPATIBLE_TYPE
  unsigned (*ValueCopy)(Value* destination, const Value* source);
  unsigned (*ValueType)(const Value* value, unsigned* type, unsigned* units);
  unsigned (*ValueIntData)(const Value* value, int32_t* data);
  unsigned (*ValueIntDataSet)(Value* value, int32_t data, unsigned type, unsigned units);
  unsigned (*ValueFloatData)(const Value* value, double* data);
  unsigned (*ValueFloatDataSet)(Value* value, double data, unsigned type, unsigned units);
  // The characters stay valid until the value is changed or cleared.
  unsigned (*ValueStringData)(const Value* value, const char16_t** chars, size_t* length);
  unsigned (*ValueStringDataSet)(Value* value, const char16_t* chars, size_t length, unsigned units);
  unsigned (*ValueToString)(Value* value, unsigned how);  // in place

  // Calls callback(param) on the UI thread each time `fd` is readable, while the main loop runs.
  int (*WatchReadable)(int fd, void (*callback)(void* param), void* param);
  // Hands a file (UTF-8 path) to the main window's document as if the user had chosen it there,
  // and raises the window. 0 when there is no main window.
  int (*OfferFile)(const char* path);
} EngineApi;

#define ENGINE_API_VERSION 2u
#define ENGINE_LIBRARY_NAME "libsheetmend-engine.so"
#define ENGINE_EXPORT_NAME "EngineAPI"

typedef const EngineApi* (*EngineApiFunction)(void);

#ifdef __cplusplus
}
#endif
