// A presentation part written anew when it was lost: the slide masters, notes master and slides
// present, listed in the order of their numbers, and the slide size a surviving master shows.
// Pure function on the part names and texts; the main-part fix then ties the ids to the parts.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repair/salvage/salvage_structure.h"

namespace salvage {

struct RebuiltPresentation {
  std::string xml;
  size_t slides = 0;
  bool wide = false;  // 16:9 rather than 4:3
};

// `parts`: every part present; `relationships`: the surviving relationships of the lost part
// (empty when they are lost too): parts they name keep their ids, the others get ids no
// relationship uses yet. `masterXml`: the first slide master's text, when readable, for the
// slide size (shapes reaching past the 4:3 width mean a 16:9 deck). None without a slide master.
std::optional<RebuiltPresentation> RebuildPresentation(const std::set<std::string>& parts, const std::vector<package::Relationship>& relationships,
                                                       std::optional<std::string_view> masterXml);

}  // namespace salvage
