// The content type a document is served with, by the extension of its address.
#pragma once

#include <string>

namespace engine {

// ".html"/".htm" text/html, ".css" text/css, ".tis"/".js" text/javascript (the documents' scripts
// are JavaScript in .tis items), ".png" image/png, ".svg" image/svg+xml, a few more image types and
// JSON; anything else application/octet-stream. The query and fragment are not part of the name;
// extensions compare without regard to letter case.
std::string ContentTypeOf(const std::string& uri);

}  // namespace engine
