// Values and addresses across the Windows page bridge: the view script's [kind, payload] pairs in
// JSON messages, the replies that settle the page's Promises, and the program's this:// addresses
// on the virtual host the pages really live on.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "encoded.h"
#include "engine_api.h"

namespace engine::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);  // lone surrogates become U+FFFD

using engine::Encoded;
using engine::Flag;
using engine::Json;
using engine::Null;
using engine::Text;

// [kind, payload] from the view script into a script value; anything else shaped is undefined.
void DecodeArgument(const nlohmann::json& pair, Value* out);
Encoded EncodeValue(const Value& value);
// {"id":…,"h":…,"t":…,"v":…}, the message that settles call `id` of the page.
std::wstring ReplyMessage(int64_t id, bool handled, const Encoded& value);

// The pages are served from this host: runtimes of this interface level cannot register a scheme.
inline constexpr wchar_t kPageOrigin[] = L"https://this.sheetmend";
// this://x -> https://this.sheetmend/x; other addresses unchanged.
std::wstring ToPageAddress(std::wstring_view address);
// https://this.sheetmend/x -> this://x; other addresses unchanged.
std::wstring ToProgramAddress(std::wstring_view address);
// A document of the program's own (only these may reach the native side).
bool IsOwnPage(std::wstring_view address);

// The script every document gets before its own: the shared view script on the chrome.webview port.
std::string ViewScript(bool automation, const std::string& parametersJson);

}  // namespace engine::win
