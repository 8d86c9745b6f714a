// Recognises the names of the packages the window saves into its data folder.
#include "repair/saved_package_name.h"

#include <string_view>

namespace {

constexpr std::u16string_view kPrefix = u"Repair_";

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool IsSavedPackageName(const std::u16string& name) {
  std::u16string_view rest(name);
  if (!rest.starts_with(kPrefix)) return false;
  rest.remove_prefix(kPrefix.size());
  // The extension piece comes from splitting the chosen name at every dot, so it holds none
  // and the time text ends at the one dot there is.
  size_t dot = rest.find(u'.');
  if (dot == std::u16string_view::npos || rest.find(u'.', dot + 1) != std::u16string_view::npos) return false;
  std::u16string_view time = rest.substr(0, dot);
  bool digit = false;
  for (char16_t c : time) {
    if (IsAsciiDigit(c))
      digit = true;
    else if (c != u'_')
      return false;
  }
  return digit;
}
