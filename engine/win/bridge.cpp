// Values and addresses across the Windows page bridge.
#include "bridge.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "value.h"
#include "view_script.h"

namespace engine::win {
namespace {

// The view script's channel on WebView2: messages are one-way, so each call carries a number and
// its Promise waits for the reply with the same number.
constexpr char kWebViewChannel[] = R"JS((() => {
    const port = globalThis.chrome && chrome.webview;
    if (!port) return null;
    let next = 0;
    const waiting = new Map();
    port.addEventListener('message', (event) => {
      const answer = event.data;
      if (answer && typeof answer.viewfile === 'string') {
        window.dispatchEvent(new CustomEvent('viewfile', {detail: answer.viewfile}));
        return;
      }
      if (!answer || !waiting.has(answer.id)) return;
      const settle = waiting.get(answer.id);
      waiting.delete(answer.id);
      settle(answer);
    });
    return {postMessage: (message) => new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      port.postMessage(Object.assign({id}, message));
    })};
  })())JS";

// Replaces the first occurrence only. A missing marker throws, so a script with an unfilled
// placeholder is never returned.
std::string ReplaceOnce(std::string text, std::string_view marker, std::string_view replacement) {
  size_t at = text.find(marker);
  if (at == std::string::npos) throw std::logic_error("view script marker missing");
  text.replace(at, marker.size(), replacement);
  return text;
}

// Compares one UTF-16 unit at a time, ignoring case as URL schemes and host names do. Text shorter
// than the prefix does not match.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (towlower(text[i]) != towlower(prefix[i])) return false;
  return true;
}

}  // namespace

// The first call measures, the second fills. Passing the length keeps embedded zero characters and
// adds no terminator; empty input returns early because the API rejects a length of 0.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

// Measures and fills like Widen, in the other direction: "é" is one wide unit but two bytes, so
// the size cannot be taken from the input. UTF-8 requires the last two arguments to be null.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// The output is initialised before any check, so a malformed pair or an unknown kind leaves it in
// that initial state. The payload is text for every kind.
void DecodeArgument(const nlohmann::json& pair, Value* out) {
  engine::ValueInit(out);
  if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) return;
  const std::string& kind = pair[0].get_ref<const std::string&>();
  const std::string& payload = pair[1].get_ref<const std::string&>();
  if (kind == "z") {
    engine::ValueSetNull(out);
  } else if (kind == "b") {
    // Only "1" is true; "true" and "" both give false.
    engine::ValueSetBool(out, payload == "1");
  } else if (kind == "i") {
    // Parsed as 64 bits, then narrowed to 32: "4294967297" gives 1, and text without leading
    // digits gives 0.
    engine::ValueIntDataSet(out, int32_t(std::strtoll(payload.c_str(), nullptr, 10)), T_INT, 0);
  } else if (kind == "f") {
    engine::ValueFloatDataSet(out, std::strtod(payload.c_str(), nullptr), T_FLOAT, 0);
  } else if (kind == "s") {
    std::wstring text = Widen(payload);
    // The cast relies on wchar_t being 16 bits wide on Windows, the same size as char16_t.
    engine::ValueStringDataSet(out, reinterpret_cast<const char16_t*>(text.data()), text.size(), 0);
  } else if (kind == "o") {
    std::wstring text = Widen(payload);
    engine::ValueSetObjectJson(out, std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  }
}

// The shared encoder chooses kind and payload; this side supplies only the conversion from UTF-16
// to UTF-8.
Encoded EncodeValue(const Value& value) {
  return engine::EncodeValue(
      value, [](std::u16string_view text) { return Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size())); });
}

// The id must be the number the channel script gave the call. That script forgets a call once it
// is settled, so a second reply with the same id is ignored.
std::wstring ReplyMessage(int64_t id, bool handled, const Encoded& value) {
  nlohmann::json reply{{"id", id}, {"h", handled}, {"t", value.kind}, {"v", value.payload}};
  // Invalid UTF-8 (it cannot come from our own conversions) is replaced rather than thrown on.
  return Widen(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::wstring ToPageAddress(std::wstring_view address) {
  if (!StartsWithNoCase(address, L"this://")) return std::wstring(address);
  return std::wstring(kPageOrigin) + L"/" + std::wstring(address.substr(7));
}

// AnswerResource compares the result with its input: an unchanged address is not one of the
// program's, and the host is not asked for it.
std::wstring ToProgramAddress(std::wstring_view address) {
  std::wstring origin = std::wstring(kPageOrigin) + L"/";
  if (!StartsWithNoCase(address, origin)) return std::wstring(address);
  return L"this://" + std::wstring(address.substr(origin.size()));
}

// The slash belongs to the test: without it, a longer host name that merely begins with the same
// text would match too.
bool IsOwnPage(std::wstring_view address) {
  return StartsWithNoCase(address, std::wstring(kPageOrigin) + L"/");
}

// The parameters go in last because they may hold any text: a marker spelled inside them could
// otherwise be taken for the script's own by an earlier replacement.
std::string ViewScript(bool automation, const std::string& parametersJson) {
  std::string script = ReplaceOnce(engine::kViewScript, engine::kChannelExpression, kWebViewChannel);
  script = ReplaceOnce(script, engine::kAutomationMarker, automation ? "true" : "false");
  // The parentheses make JavaScript read a leading "{" as an object and not as a block. Empty
  // parameters become undefined.
  return ReplaceOnce(script, engine::kParametersMarker, parametersJson.empty() ? "undefined" : "(" + parametersJson + ")");
}

}  // namespace engine::win
