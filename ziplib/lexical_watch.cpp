// The lexical watcher: one XmlLexicalChecker per XML part, fed on the extraction's writing thread.
#include "ziplib/lexical_watch.h"

#include <new>
#include <string_view>

#include "xml/xml_lexical_check.h"
#include "ziplib/cratekit.h"

namespace cratekit {
namespace {

bool NamedLikeXml(std::u16string_view name) { return name.ends_with(u".xml") || name.ends_with(u".rels"); }

struct Watch {
  xml::XmlLexicalChecker checker;
  bool abandoned = false;  // memory ran out inside the checker: the part's file is checked instead
};

void* Begin(void*, const char16_t* name) {
  if (!name || !NamedLikeXml(name)) return nullptr;
  return new (std::nothrow) Watch();
}

void Feed(void* state, const unsigned char* data, size_t length) {
  auto* watch = static_cast<Watch*>(state);
  // Past the first fault nothing more is looked for.
  if (watch->abandoned || watch->checker.Failed()) return;
  try {
    watch->checker.Feed({reinterpret_cast<const char*>(data), length});
  } catch (...) {
    watch->abandoned = true;
  }
}

int32_t End(void* state) {
  auto* watch = static_cast<Watch*>(state);
  int32_t verdict = CRATE_NOT_WATCHED;
  try {
    if (!watch->abandoned) verdict = static_cast<int32_t>(watch->checker.Finish().fault);
  } catch (...) {
  }
  delete watch;
  return verdict;
}

constexpr CrateWatcher kWatcher{nullptr, Begin, Feed, End};

}  // namespace

const CrateWatcher* LexicalWatcher() { return &kWatcher; }

}  // namespace cratekit
