// Changes to a content-types part that touch only the elements that must change: every other
// byte, line ends included, stays as its producer wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace package {

// The content type an element lacks: for a "Default", key is its Extension; for an "Override",
// its PartName ("/xl/styles.xml").
using ContentTypeLookup = std::function<std::string(bool isDefault, const std::string& key)>;

// Gives every "Default" and "Override" without a "ContentType" the one `typeFor` names (readers
// refuse such elements). Existing types are never changed. None when every element has its type
// or the text is not well-formed.
std::optional<std::string> CompleteContentTypes(std::string_view xml, const ContentTypeLookup& typeFor, uint64_t* completed);

// Removes every Override whose part is absent from `parts`, and adds one for each of `added`
// (part, content type) that has none. None when nothing changed or the text is not well-formed.
std::optional<std::string> FixContentTypes(std::string_view xml, const std::set<std::string>& parts,
                                           const std::vector<std::pair<std::string, std::string>>& added,
                                           uint64_t* overridesDropped);

}  // namespace package
