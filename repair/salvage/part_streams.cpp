// Files are read and copied in pieces; a part is only ever replaced by a rename, so a failed
// write never leaves half a part.
#include "repair/salvage/part_streams.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "port/file_io.h"
#include "repair/salvage/salvage_xml.h"

namespace fs = std::filesystem;

namespace salvage {
namespace {

// Root start tags sit behind a declaration and maybe a comment or two.
constexpr size_t kLongestProlog = 1u << 20;
constexpr size_t kPiece = 1u << 20;

// Closes a part's rewrite: the replacement takes the part's place only when every byte of it was
// written, else it goes and the part stays as it was.
bool FinishReplacement(FILE* in, FILE* out, bool ok, const fs::path& part, const fs::path& replacement) {
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    fs::remove(replacement, ec);
    return false;
  }
  return ReplacePart(part, replacement);
}

}  // namespace

std::optional<std::string> ReadPartHead(const fs::path& path, size_t limit) {
  FILE* in = port::OpenStdioPath(path, "rb");
  if (!in) return std::nullopt;
  // Room only for what the part holds: most parts are far smaller than the limit.
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  std::string head(ec ? limit : static_cast<size_t>(std::min<uintmax_t>(limit, size)), '\0');
  const size_t got = std::fread(head.data(), 1, head.size(), in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  head.resize(got);
  return head;
}

bool SetRootAttributeInFile(const fs::path& path, std::string_view name, std::string_view value) {
  std::optional<std::string> head = ReadPartHead(path, kLongestProlog);
  if (!head) return false;
  const size_t root = FindRootStartTag(*head);
  if (root == std::string::npos) return false;
  // Only the head up to the tag's end changes; everything after it is copied.
  size_t tagEnd = root;
  for (char quote = 0; tagEnd < head->size(); ++tagEnd) {
    const char c = (*head)[tagEnd];
    if (quote) quote = c == quote ? 0 : quote;
    else if (c == '"' || c == '\'') quote = c;
    else if (c == '>') break;
  }
  if (tagEnd >= head->size()) return false;
  std::string tag = head->substr(0, tagEnd + 1);
  if (!SetStartTagAttribute(tag, root, name, value)) return false;
  const fs::path replacement = ReplacementPath(path);
  FILE* in = port::OpenStdioPath(path, "rb");
  FILE* out = in ? port::OpenStdioPath(replacement, "wb") : nullptr;
  bool ok = in && out && std::fwrite(tag.data(), 1, tag.size(), out) == tag.size() &&
            std::fseek(in, static_cast<long>(tagEnd + 1), SEEK_SET) == 0;
  std::string buffer(kPiece, '\0');
  while (ok) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) {
      ok = !std::ferror(in);
      break;
    }
    ok = std::fwrite(buffer.data(), 1, got, out) == got;
  }
  return FinishReplacement(in, out, ok, path, replacement);
}

bool ApplyCut(const fs::path& part, const PendingCut& cut) {
  const fs::path replacement = ReplacementPath(part);
  FILE* in = port::OpenStdioPath(part, "rb");
  FILE* out = in ? port::OpenStdioPath(replacement, "wb") : nullptr;
  bool ok = in && out;
  std::string buffer(kPiece, '\0');
  for (uint64_t left = cut.keep; ok && left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    const size_t got = std::fread(buffer.data(), 1, want, in);
    ok = got == want && std::fwrite(buffer.data(), 1, got, out) == got;
    left -= got;
  }
  ok = ok && std::fwrite(cut.tail.data(), 1, cut.tail.size(), out) == cut.tail.size();
  return FinishReplacement(in, out, ok, part, replacement);
}

fs::path ReplacementPath(const fs::path& part) {
  fs::path replacement = part;
  replacement += ".salvage-tmp";
  return replacement;
}

bool ReplacePart(const fs::path& part, const fs::path& replacement) {
  std::error_code ec;
  fs::rename(replacement, part, ec);
  if (ec) fs::remove(replacement, ec);
  return !ec;
}

}  // namespace salvage
