// Content types of served documents.
#include "content_type.h"

namespace engine {

// Picks a MIME type from the text after the last dot of the address, once query and fragment are
// cut off and ASCII capitals folded.
std::string ContentTypeOf(const std::string& uri) {
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  std::string extension;
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: "a.css/readme" leaves the extension empty
  // and falls through to the final return.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = path.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (extension == "html" || extension == "htm") return "text/html";
  if (extension == "css") return "text/css";
  if (extension == "tis" || extension == "js") return "text/javascript";
  if (extension == "png") return "image/png";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "ico") return "image/x-icon";
  if (extension == "json") return "application/json";
  return "application/octet-stream";
}

}  // namespace engine
