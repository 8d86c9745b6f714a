// Each folder opened through the descriptor of its parent: no path below the output folder is
// ever resolved as a whole, so no link inside it is followed, whatever was planted there before
// or during the extraction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "port/output_tree_steps.h"
#include "port/text.h"

namespace port::output_tree {
namespace {

class PosixFolder final : public Folder {
 public:
  explicit PosixFolder(int fd) : m_fd(fd) {}
  ~PosixFolder() override { close(m_fd); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  Entered Enter(const std::string& segment) override {
    const int next = openat(m_fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ENOENT ? Entered::Missing : Entered::Refused;
    close(m_fd);
    m_fd = next;
    return Entered::Yes;
  }

  bool Make(const std::string& segment) override { return mkdirat(m_fd, segment.c_str(), 0755) == 0 || errno == EEXIST; }

  FileHandle CreateEntryFile(const std::string& segment) override {
    const int fd = openat(m_fd, segment.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? kNoFile : fd;
  }

 private:
  int m_fd;
};

}  // namespace

std::unique_ptr<Folder> OpenOutputFolder(std::u16string_view outputFolder) {
  const std::string narrow = NarrowPath(outputFolder);
  const int fd = open(narrow.empty() ? "." : narrow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFolder>(fd);
}

}  // namespace port::output_tree
