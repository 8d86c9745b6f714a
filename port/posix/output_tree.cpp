// Folder by folder from the output folder down, each one opened through the descriptor of its
// parent: no path below the output folder is ever resolved as a whole, so no link inside it is
// followed, whatever was planted there before or during the extraction.
#include "port/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "port/text.h"

namespace port {
namespace {

class Folder {
 public:
  explicit Folder(int fd) : m_fd(fd) {}
  ~Folder() {
    if (m_fd >= 0) close(m_fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// The segments of a name, empty ones and "." left out; false for a "..".
bool Segments(std::string_view name, std::vector<std::string>& segments) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return false;
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  return true;
}

int OpenFolder(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks (and with `create`, makes) the first `count` segments below the output folder; the
// descriptor of the last one reached, or -1.
int EnterFolders(const std::string& outputFolder, const std::vector<std::string>& segments, size_t count, bool create) {
  Folder folder(open(outputFolder.empty() ? "." : outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    int next = OpenFolder(folder.get(), segments[i]);
    if (next < 0 && errno == ENOENT && create) {
      // Made by someone else in between is as good as made here; a link made in between is
      // refused by the open that follows.
      if (mkdirat(folder.get(), segments[i].c_str(), 0755) != 0 && errno != EEXIST) return -1;
      next = OpenFolder(folder.get(), segments[i]);
    }
    if (next < 0) return -1;
    folder.Reset(next);
  }
  return folder.Release();
}

}  // namespace

bool CreateEntryFolders(std::u16string_view outputFolder, std::string_view entryName, bool includeLast) {
  std::vector<std::string> segments;
  if (!Segments(entryName, segments)) return false;
  const bool endsInSeparator = !entryName.empty() && entryName.back() == '/';
  size_t count = segments.size();
  if (!includeLast && !endsInSeparator && count > 0) --count;
  const int fd = EnterFolders(NarrowPath(outputFolder), segments, count, true);
  if (fd < 0) return false;
  close(fd);
  return true;
}

FileHandle OpenEntryFile(std::u16string_view outputFolder, std::string_view entryName) {
  // The file's own name must be a name: "a/" and "a/." name folders.
  const size_t slash = entryName.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  std::vector<std::string> segments;
  if (last.empty() || last == "." || !Segments(entryName, segments)) return kNoFile;
  const Folder parent(EnterFolders(NarrowPath(outputFolder), segments, segments.size() - 1, false));
  if (parent.get() < 0) return kNoFile;
  const int fd = openat(parent.get(), segments.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd < 0 ? kNoFile : fd;
}

}  // namespace port
