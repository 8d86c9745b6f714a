// Values across the page bridge: the view script's [kind, payload] pairs to and from the engine's
// script values, and the replies that settle the page's Promises.
#include <string>
#include <vector>

#include "value.h"
#include "webkit_internal.h"

namespace engine::webkit {

// Moves text, arguments and replies between JSC values and the engine's types. For an incoming
// message, Arguments collects the pairs, DecodeArgument turns each into a Value through
// PairElement and StringOf, and EncodeValue prepares the result that Answer sends back. Keep must
// come before Answer, since it takes the references that Answer gives back. Property, Arguments
// and ObjectArgument hand references to their caller, while StringField, IntField and JsonField
// release what they fetch.
std::u16string ToUtf16(const char* text, gssize length) {
  if (!text) return {};
  glong written = 0;
  gunichar2* wide = g_utf8_to_utf16(text, length, nullptr, &written, nullptr);
  if (!wide) {
    // Malformed UTF-8 makes the first conversion return null. The repaired copy has replacement
    // characters for the bad bytes and its own length, hence -1 below.
    gchar* valid = g_utf8_make_valid(text, length);
    wide = g_utf8_to_utf16(valid, -1, nullptr, &written, nullptr);
    g_free(valid);
  }
  std::u16string result(reinterpret_cast<const char16_t*>(wide ? wide : nullptr), wide ? written : 0);
  g_free(wide);
  return result;
}

std::string ToUtf8(const char16_t* text, size_t length) {
  glong written = 0;
  gchar* narrow = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), glong(length), nullptr, &written, nullptr);
  if (!narrow) {
    // Lone surrogates: keep what can be kept rather than dropping the whole text.
    std::string out;
    for (size_t i = 0; i < length; ++i) {
      char16_t c = text[i];
      if (c < 0x80) out.push_back(char(c));
      else out += "\xEF\xBF\xBD";
    }
    return out;
  }
  std::string result(narrow, written);
  g_free(narrow);
  return result;
}

// Nothing is coerced: the string "1" gives "1", but the number 1 gives "", the same as a missing
// value.
std::string StringOf(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string result(data ? data : "", data ? size : 0);
  if (bytes) g_bytes_unref(bytes);
  return result;
}

// A non-null result belongs to the caller. A missing property comes back as an undefined value,
// not as null.
JSCValue* Property(JSCValue* object, const char* name) {
  return jsc_value_is_object(object) ? jsc_value_object_get_property(object, name) : nullptr;
}

// ---- replies ------------------------------------------------------------------------------------

PendingReply Keep(WebKitScriptMessageReply* reply, JSCValue* message) {
  PendingReply pending;
  // Both references are needed because a reply may be settled long after the message handler
  // returns: a dialog's waits until its window is destroyed.
  pending.reply = webkit_script_message_reply_ref(reply);
  pending.context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  return pending;
}

void Answer(PendingReply& pending, bool handled, const Encoded& value) {
  if (!pending.reply) return;
  JSCValue* answer = jsc_value_new_object(pending.context, nullptr, nullptr);
  JSCValue* h = jsc_value_new_boolean(pending.context, handled);
  JSCValue* t = jsc_value_new_string(pending.context, value.kind.c_str());
  GBytes* bytes = g_bytes_new(value.payload.data(), value.payload.size());
  JSCValue* v = jsc_value_new_string_from_bytes(pending.context, bytes);
  jsc_value_object_set_property(answer, "h", h);
  jsc_value_object_set_property(answer, "t", t);
  jsc_value_object_set_property(answer, "v", v);
  webkit_script_message_reply_return_value(pending.reply, answer);
  g_bytes_unref(bytes);
  g_object_unref(v);
  g_object_unref(t);
  g_object_unref(h);
  g_object_unref(answer);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
  // An emptied record makes a second Answer on it return at the first check instead of releasing
  // the references twice.
  pending = {};
}

// ---- values across the bridge ---------------------------------------------------------------------

// One element of an argument pair [kind, payload]; "" for anything not shaped so.
std::string PairElement(JSCValue* pair, unsigned index) {
  if (!pair || !jsc_value_is_array(pair)) return {};
  // An index past the end yields undefined, which StringOf turns into "".
  JSCValue* element = jsc_value_object_get_property_at_index(pair, index);
  std::string text = StringOf(element);
  if (element) g_object_unref(element);
  return text;
}

// [kind, payload] from the view script into a script value.
void DecodeArgument(JSCValue* pair, Value* out) {
  // Comes first so that an unknown kind or a malformed pair still leaves an initialized value
  // behind.
  ValueInit(out);
  std::string kind = PairElement(pair, 0);
  std::string payload = PairElement(pair, 1);
  if (kind == "z") {
    engine::ValueSetNull(out);
  } else if (kind == "b") {
    engine::ValueSetBool(out, payload == "1");
  } else if (kind == "i") {
    // Text without leading digits gives 0, and only the low 32 bits are kept: "4294967297" becomes
    // 1.
    engine::ValueIntDataSet(out, int32_t(g_ascii_strtoll(payload.c_str(), nullptr, 10)), T_INT, 0);
  } else if (kind == "f") {
    // The g_ascii_ parser ignores the locale, so "1.5" stays 1.5 where the decimal sign is a
    // comma.
    engine::ValueFloatDataSet(out, g_ascii_strtod(payload.c_str(), nullptr), T_FLOAT, 0);
  } else if (kind == "s") {
    std::u16string text = ToUtf16(payload.data(), gssize(payload.size()));
    engine::ValueStringDataSet(out, text.data(), text.size(), 0);
  } else if (kind == "o") {
    engine::ValueSetObjectJson(out, ToUtf16(payload.data(), gssize(payload.size())));
  }
}

Encoded EncodeValue(const Value& value) {
  return engine::EncodeValue(value, [](std::u16string_view text) { return ToUtf8(text.data(), text.size()); });
}

std::vector<JSCValue*> Arguments(JSCValue* message) {
  std::vector<JSCValue*> args;
  JSCValue* list = Property(message, "args");
  if (list && jsc_value_is_array(list)) {
    JSCValue* lengthValue = jsc_value_object_get_property(list, "length");
    int32_t count = jsc_value_to_int32(lengthValue);
    g_object_unref(lengthValue);
    // At most 4096 elements are taken; a list of 5000 loses its last 904. Each element is a
    // reference that Release must drop.
    for (int32_t i = 0; i < count && i < 4096; ++i) args.push_back(jsc_value_object_get_property_at_index(list, i));
  }
  if (list) g_object_unref(list);
  return args;
}

void Release(std::vector<JSCValue*>& args) {
  for (JSCValue* a : args) g_object_unref(a);
  args.clear();
}

// The payload of an argument of kind 'o' parsed back into a JSC object of the message's context.
JSCValue* ObjectArgument(JSCValue* pair) {
  if (PairElement(pair, 0) != "o") return nullptr;
  std::string json = PairElement(pair, 1);
  // The payload may parse to something else, such as the number in "5", so callers test for an
  // object and then unref the result.
  return jsc_value_new_from_json(jsc_value_get_context(pair), json.c_str());
}

std::string StringField(JSCValue* object, const char* name) {
  JSCValue* field = Property(object, name);
  std::string value = StringOf(field);
  if (field) g_object_unref(field);
  return value;
}

int IntField(JSCValue* object, const char* name, int fallback) {
  JSCValue* field = Property(object, name);
  // The string "300" counts as no number: a dialog given that width gets the fallback 420.
  int value = field && jsc_value_is_number(field) ? jsc_value_to_int32(field) : fallback;
  if (field) g_object_unref(field);
  return value;
}

std::string JsonField(JSCValue* object, const char* name) {
  JSCValue* field = Property(object, name);
  std::string json;
  // Undefined gives "", which window creation injects as undefined, whereas a null field gives the
  // text "null".
  if (field && !jsc_value_is_undefined(field)) {
    char* text = jsc_value_to_json(field, 0);
    if (text) json = text;
    g_free(text);
  }
  if (field) g_object_unref(field);
  return json;
}

}  // namespace engine::webkit
