// Folder by folder from the output folder down: the rules for an entry's name and the walk are
// here, the system's way of holding each folder so that nothing can be swapped in behind the walk
// is in posix/ and win32/ output_tree.cpp.
#include "port/output_tree.h"

#include <vector>

#include "port/output_tree_steps.h"

namespace port {
namespace {

// The segments of a name, empty ones and "." left out; false for "..", or for a segment the file
// system would read as more than one name.
bool Segments(std::string_view name, std::vector<std::string>& segments) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == ".." || segment.find_first_of(output_tree::kRefusedInSegment) != std::string_view::npos) return false;
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  return true;
}

// Walks (and with `create`, makes) the first `count` segments below the output folder; the last
// folder reached, or nullptr.
std::unique_ptr<output_tree::Folder> EnterFolders(std::u16string_view outputFolder, const std::vector<std::string>& segments,
                                                  size_t count, bool create) {
  std::unique_ptr<output_tree::Folder> folder = output_tree::OpenOutputFolder(outputFolder);
  for (size_t i = 0; folder && i < count; ++i) {
    output_tree::Entered entered = folder->Enter(segments[i]);
    // A link made in between is refused by the Enter that follows.
    if (entered == output_tree::Entered::Missing && create && folder->Make(segments[i])) entered = folder->Enter(segments[i]);
    if (entered != output_tree::Entered::Yes) return nullptr;
  }
  return folder;
}

}  // namespace

bool CreateEntryFolders(std::u16string_view outputFolder, std::string_view entryName, bool includeLast) {
  std::vector<std::string> segments;
  if (!Segments(entryName, segments)) return false;
  const bool endsInSeparator = !entryName.empty() && entryName.back() == '/';
  size_t count = segments.size();
  if (!includeLast && !endsInSeparator && count > 0) --count;
  return EnterFolders(outputFolder, segments, count, true) != nullptr;
}

FileHandle OpenEntryFile(std::u16string_view outputFolder, std::string_view entryName) {
  // The file's own name must be a name: "a/" and "a/." name folders.
  const size_t slash = entryName.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  std::vector<std::string> segments;
  if (last.empty() || last == "." || !Segments(entryName, segments)) return kNoFile;
  const std::unique_ptr<output_tree::Folder> parent = EnterFolders(outputFolder, segments, segments.size() - 1, false);
  return parent ? parent->CreateEntryFile(segments.back()) : kNoFile;
}

OutputTree::OutputTree(std::u16string outputFolder) : m_outputFolder(std::move(outputFolder)) {}

OutputTree::~OutputTree() = default;

bool OutputTree::CreateEntryFolders(std::string_view entryName, bool includeLast) {
  std::vector<std::string> segments;
  if (!Segments(entryName, segments)) return false;
  const bool endsInSeparator = !entryName.empty() && entryName.back() == '/';
  size_t count = segments.size();
  if (!includeLast && !endsInSeparator && count > 0) --count;
  segments.resize(count);
  if (m_held && segments == m_heldSegments) return true;
  m_held.reset();
  m_held = EnterFolders(m_outputFolder, segments, count, true);
  m_heldSegments = std::move(segments);
  return m_held != nullptr;
}

FileHandle OutputTree::OpenEntryFile(std::string_view entryName) {
  const size_t slash = entryName.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  std::vector<std::string> segments;
  if (last.empty() || last == "." || !Segments(entryName, segments)) return kNoFile;
  const std::string file = std::move(segments.back());
  segments.pop_back();
  if (!m_held || segments != m_heldSegments) {
    m_held.reset();
    m_held = EnterFolders(m_outputFolder, segments, segments.size(), false);
    m_heldSegments = std::move(segments);
  }
  return m_held ? m_held->CreateEntryFile(file) : kNoFile;
}

}  // namespace port
