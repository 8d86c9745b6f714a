// Serving documents: "res:" names from the resource table, "this://app/" names from the archive.
#include "document_loader.h"

#include <string_view>

namespace shell {
namespace {

// Turns an engine load request into bytes or a refusal. AnswerLoadData picks a route by the prefix
// of the address, compared with letter case; the resource route scans the table, the archive route
// asks the engine. On success both pass the bytes to DataReady under the full original address and
// only then return LOAD_OK. An address with neither prefix also gets LOAD_OK, but without a
// DataReady call.
constexpr std::u16string_view kResourcePrefix = u"res:";
constexpr std::u16string_view kArchivePrefix = u"this://app/";
constexpr size_t kResourceNameCapacity = 260;  // a name needs room for its terminator

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

unsigned AnswerResource(const EngineApi& api, EngineWindow* window, const char16_t* uri,
                        std::u16string_view rest, const ResourceTable& resources) {
  if (rest.empty()) return LOAD_DISCARD;
  if (rest.starts_with(kResourcePrefix)) rest.remove_prefix(kResourcePrefix.size());
  if (rest.starts_with(u"//")) rest.remove_prefix(2);
  // The limit covers name, dot and extension together: 259 units pass, 260 are refused.
  if (rest.size() >= kResourceNameCapacity) return LOAD_DISCARD;

  std::u16string_view name = rest;
  std::u16string_view type = kHtmlResourceType;
  // Only the last dot splits: "app.min.js" gives name "app.min" and type "js", while "index.htm"
  // gives "index" with the HTML type.
  size_t dot = rest.find_last_of(u'.');
  if (dot != std::u16string_view::npos) {
    std::u16string_view extension = rest.substr(dot + 1);
    name = rest.substr(0, dot);
    if (!SameIgnoringCase(extension, u"html") && !SameIgnoringCase(extension, u"htm")) type = extension;
  }
  for (const Resource& resource : resources) {
    if (!SameIgnoringCase(resource.name, name) || !SameIgnoringCase(resource.type, type)) continue;
    // The first match decides: an empty entry ends the search, even if a later duplicate holds
    // data.
    if (!resource.data || resource.length == 0) return LOAD_DISCARD;
    api.DataReady(window, uri, resource.data, resource.length);
    return LOAD_OK;
  }
  return LOAD_DISCARD;
}

unsigned AnswerArchive(const EngineApi& api, EngineWindow* window, const char16_t* uri, std::u16string_view rest,
                       EngineArchive* archive) {
  if (rest.starts_with(u"//")) rest.remove_prefix(2);
  if (!archive) return LOAD_DISCARD;
  std::u16string name(rest);  // the engine wants a terminated name
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (!api.GetArchiveItem(archive, name.c_str(), &data, &length) || !data || length == 0) return LOAD_DISCARD;
  api.DataReady(window, uri, data, length);
  return LOAD_OK;
}

}  // namespace

unsigned AnswerLoadData(const EngineApi& api, EngineWindow* window, const char16_t* uri,
                        EngineArchive* archive, const ResourceTable& resources) {
  if (!uri) return LOAD_OK;
  std::u16string_view address(uri);
  if (address.starts_with(kResourcePrefix))
    return AnswerResource(api, window, uri, address.substr(kResourcePrefix.size()), resources);
  if (address.starts_with(kArchivePrefix))
    return AnswerArchive(api, window, uri, address.substr(kArchivePrefix.size()), archive);
  return LOAD_OK;
}

}  // namespace shell
