// Hand-over on a Unix stream socket: "sheetmend-file\n" followed by the path, answered by one byte
// ("1" taken, "0" refused). Both ends check that the other runs as the same user.
#include "port/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/mutex.h"

namespace port {
namespace {

constexpr char kMagic[] = "sheetmend-file\n";
constexpr size_t kMagicLength = sizeof(kMagic) - 1;
constexpr int kReceiveWaitMs = 1000;

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// Waits until `fd` is ready for `events` or `waitMs` passed.
bool WaitFor(int fd, short events, int waitMs) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = poll(&p, 1, waitMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, kReceiveWaitMs)) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// The whole message up to the sender's end of writing; false when it is longer than any hand-over
// or stops arriving.
bool ReceiveMessage(int fd, std::string* message) {
  char buffer[1024];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLIN, kReceiveWaitMs)) return false;
      continue;
    }
    if (n < 0) return false;
    message->append(buffer, size_t(n));
    if (message->size() > kMagicLength + kHandOverMaxPath) return false;
  }
}

bool IsHandOverPath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.size() <= kHandOverMaxPath && path.find('\0') == std::string::npos;
}

}  // namespace

std::string HandOverPath(std::u16string_view name) {
  std::string lock = NamedMutexPath(name);
  if (lock.size() < 5 || lock.compare(lock.size() - 5, 5, ".lock") != 0) return {};
  return lock.substr(0, lock.size() - 5) + ".sock";
}

int ListenForHandOver(std::u16string_view name) {
  sockaddr_un address;
  std::string path = HandOverPath(name);
  if (!FillAddress(path, &address)) return -1;
  struct stat st;
  // The folder is this user's own (NamedMutexPath checks it); only a socket is ever replaced.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return -1;
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool AcceptHandOver(int listener, const std::function<void(const std::string&)>& take) {
  int fd;
  do {
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::string message;
  bool taken = PeerIsThisUser(fd) && ReceiveMessage(fd, &message) && message.size() > kMagicLength &&
               message.compare(0, kMagicLength, kMagic) == 0 && IsHandOverPath(message.substr(kMagicLength));
  // The sender hears the answer before the path is used: one that gave up waiting gets nothing
  // shown on its behalf.
  taken = SendAll(fd, taken ? "1" : "0") && taken;
  close(fd);
  if (taken) take(message.substr(kMagicLength));
  return taken;
}

bool SendHandOver(std::u16string_view name, const std::string& path, int waitMs) {
  sockaddr_un address;
  if (!IsHandOverPath(path) || !FillAddress(HandOverPath(name), &address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool taken = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && PeerIsThisUser(fd) &&
      SendAll(fd, kMagic + path) && shutdown(fd, SHUT_WR) == 0 && WaitFor(fd, POLLIN, waitMs)) {
    char answer = 0;
    ssize_t n;
    do {
      n = recv(fd, &answer, 1, 0);
    } while (n < 0 && errno == EINTR);
    taken = n == 1 && answer == '1';
  }
  close(fd);
  return taken;
}

}  // namespace port
