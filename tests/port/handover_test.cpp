// Hand-over of a file between two starts: one path travels and is answered, anything else is
// refused, and the channel only ever replaces a socket of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "port/handover.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kName[] = u"handover-test";

// A private runtime folder of its own for each test, as a session gives each user.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "handover-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    for (int fd : open_) ::close(fd);
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(folder_);
  }
  int Listen() {
    int fd = port::ListenForHandOver(kName);
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  // Sends on another thread while this one takes what arrives, as the two processes would.
  std::pair<bool, std::vector<std::string>> Exchange(int listener, const std::string& path) {
    auto sent = std::async(std::launch::async, [&] { return port::SendHandOver(kName, path, 5000); });
    std::vector<std::string> taken;
    while (sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      port::AcceptHandOver(listener, [&](const std::string& p) { taken.push_back(p); });
    return {sent.get(), taken};
  }
  // Sends raw bytes as a foreign client would (all of them fit the socket's buffer), and answers
  // what came back ("" for nothing).
  std::string SendRaw(const std::string& bytes, int listener, std::vector<std::string>* taken) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = port::HandOverPath(kName);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    port::AcceptHandOver(listener, [&](const std::string& p) { taken->push_back(p); });
    char answer = 0;
    ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
    ::close(fd);
    return n == 1 ? std::string(1, answer) : std::string();
  }

  std::string folder_;
  std::optional<std::string> saved_;
  std::vector<int> open_;
};

TEST_F(HandOver, PathTravelsAndIsAnswered) {
  int listener = Listen();
  ASSERT_GE(listener, 0);
  struct stat st;
  ASSERT_EQ(::lstat(port::HandOverPath(kName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the channel is for this user only";
  for (const std::string& path :
       std::vector<std::string>{"/home/u/Übersicht März.xlsx", "/a b/c\nd.docx", "/" + std::string(4000, 'x')}) {
    auto [sent, taken] = Exchange(listener, path);
    EXPECT_TRUE(sent) << path.substr(0, 40);
    EXPECT_EQ(taken, std::vector<std::string>{path});
  }
}

TEST_F(HandOver, NothingListeningOrNoPathIsNotHandedOver) {
  EXPECT_FALSE(port::SendHandOver(kName, "/tmp/book.xlsx", 5000)) << "nobody listens";
  int listener = Listen();
  ASSERT_GE(listener, 0);
  for (const std::string& path :
       std::vector<std::string>{"", "book.xlsx", "/" + std::string(port::kHandOverMaxPath, 'x')}) {
    EXPECT_FALSE(port::SendHandOver(kName, path, 5000)) << path.size();
  }
  EXPECT_FALSE(port::AcceptHandOver(listener, [](const std::string&) { ADD_FAILURE() << "nothing was sent"; }));
}

TEST_F(HandOver, MessagesThatAreNotOnePathAreRefused) {
  int listener = Listen();
  ASSERT_GE(listener, 0);
  const std::string magic = "sheetmend-file\n";
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {magic, "no path"},
      {"other-magic\n/tmp/a.xlsx", "another message"},
      {magic + "relative/a.xlsx", "not absolute"},
      {magic + std::string("/tmp/a\0b.xlsx", 13), "a NUL inside"},
      {magic + "/" + std::string(2 * port::kHandOverMaxPath, 'y'), "longer than any path"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> taken;
    std::string answer = SendRaw(c.bytes, listener, &taken);
    EXPECT_TRUE(taken.empty()) << c.why;
    EXPECT_NE(answer, "1") << c.why;
  }
}

TEST_F(HandOver, LeftoverSocketIsReplacedButNoOtherFile) {
  int first = Listen();
  ASSERT_GE(first, 0);
  ::close(first);
  open_.clear();
  // The socket of an instance that has ended stays behind; the next instance takes its place.
  int second = Listen();
  ASSERT_GE(second, 0);
  auto [sent, taken] = Exchange(second, "/tmp/book.xlsx");
  EXPECT_TRUE(sent);
  EXPECT_EQ(taken.size(), 1u);
  ::close(second);
  open_.clear();

  // Whatever else lies under the channel's name is not the program's to remove.
  std::string path = port::HandOverPath(kName);
  fs::remove(path);
  std::ofstream(path) << "someone's file";
  EXPECT_LT(port::ListenForHandOver(kName), 0);
  EXPECT_TRUE(fs::is_regular_file(path));
}

}  // namespace
