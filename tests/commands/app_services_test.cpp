// The single-instance probe across probes and processes, and the version texts.
#include "app_services.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "port/mutex.h"
#include "port/text.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kCopyright[] = u"Copyright (C) 2019-2024 Quillmoor. All rights reserved.";

TEST(AppServices, VersionTexts) {
  const struct {
    std::u16string pattern;
    std::u16string expected;
  } cases[] = {
      {u"\\StringFileInfo\\%04x%04x\\FileDescription", u"Quillmoor Excel Restorix"},
      {u"\\StringFileInfo\\%04x%04x\\LegalCopyright", kCopyright},
      {u"\\StringFileInfo\\%04x%04x\\CompanyName", u"Quillmoor"},
      {u"\\StringFileInfo\\%04x%04x\\InternalName", u"Quillmoor Excel Restorix"},
      {u"\\StringFileInfo\\%04x%04x\\OriginalFilename", u"sheetmend.exe"},
      {u"\\StringFileInfo\\%04x%04x\\ProductName", u"Quillmoor Excel Restorix"},
      {u"\\StringFileInfo\\%04x%04x\\ProductVersion", u"20.4.24.1"},
      {u"\\StringFileInfo\\080404b0\\FileVersion", u"3.0.2.2"},
      {u"\\StringFileInfo\\%04X%04X\\FileVersion", u"3.0.2.2"},
      // Absent keys, other tables and patterns that could read beyond their two numbers.
      {u"\\StringFileInfo\\%04x%04x\\Comments", u""},
      {u"\\StringFileInfo\\%04x%04x\\filedescription", u""},
      {u"\\StringFileInfo\\%04x%04x\\", u""},
      {u"\\StringFileInfo\\040904b0\\FileVersion", u""},
      {u"\\VarFileInfo\\Translation", u""},
      {u"\\StringFileInfo\\%04x%04x%04x\\FileVersion", u""},
      {u"\\StringFileInfo\\%s%s\\FileVersion", u""},
      {u"\\StringFileInfo\\%04x%04x\\%n", u""},
      {u"%", u""},
      {u"\\StringFileInfo\\%04x%04x\\" + std::u16string(300, u'A'), u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(port::ToUtf8(c.pattern));
    EXPECT_EQ(GetAppIofo(c.pattern), c.expected);
  }
  EXPECT_EQ(GetAppVersion(), u"3.0.2.2");
}

#ifdef _WIN32
// A mutex object of the session, held until the process ends; other processes' probes are
// tested in tests/port/win32.
TEST(Probe, SecondProbeInTheSameProcessSeesTheFirst) {
  EXPECT_EQ(SciterCallC(), 0);
  EXPECT_EQ(SciterCallC(), 1);
  EXPECT_EQ(SciterCallC(), 1);
  EXPECT_EQ(port::NamedMutexPath(u"QuillmoorExcelRestorix_rUn_fLag-2019_11_11-1710"),
            "Local\\QuillmoorExcelRestorix_rUn_fLag-2019_11_11-1710");
}
#else
// Every probe test runs on a runtime folder of its own.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(m_dir / "run");
    fs::permissions(m_dir / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    ::setenv("TMPDIR", m_dir.Path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }

  // Runs SciterCallC in a child process and returns its answer (-1 when it did not finish).
  static int ProbeInChild() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(SciterCallC());
    return WaitFor(pid);
  }

  static int WaitFor(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  testsupport::TempDir m_dir;
};

TEST_F(ProbeTest, SecondProbeInTheSameProcessSeesTheFirst) {
  EXPECT_EQ(SciterCallC(), 0);
  EXPECT_EQ(SciterCallC(), 1);
  EXPECT_EQ(SciterCallC(), 1);
  EXPECT_TRUE(fs::exists(m_dir / "run" / "QuillmoorExcelRestorix_rUn_fLag-2019_11_11-1710.lock"));
}

// A first instance holds the lock while it runs; once it ends, the next instance is first again,
// even when a program it started outlives it.
TEST_F(ProbeTest, OtherProcessesSeeTheProbeWhileItsProcessLives) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  pid_t first = ::fork();
  if (first == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    char answer = static_cast<char>(SciterCallC());
    // A long-lived program started by the first instance must not keep its lock.
    pid_t helper = ::fork();
    if (helper == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    char helperId[32] = {};
    std::snprintf(helperId, sizeof helperId, "%d", static_cast<int>(helper));
    [[maybe_unused]] ssize_t n = ::write(toParent[1], &answer, 1);
    n = ::write(toParent[1], helperId, sizeof helperId);
    char go;
    n = ::read(toChild[0], &go, 1);
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  char answer = 9;
  char helperId[32] = {};
  ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
  ASSERT_EQ(::read(toParent[0], helperId, sizeof helperId), static_cast<ssize_t>(sizeof helperId));
  pid_t helper = std::atoi(helperId);
  EXPECT_EQ(answer, 0) << "the first instance";
  EXPECT_EQ(ProbeInChild(), 1) << "a second instance while the first runs";

  ::close(toChild[1]);
  EXPECT_EQ(WaitFor(first), 0);
  EXPECT_EQ(ProbeInChild(), 0) << "a new instance after the first ended";
  ::kill(helper, SIGKILL);
  ::close(toParent[0]);
}

// Without a usable runtime folder the lock lives in a private folder under the temporary folder.
TEST_F(ProbeTest, FallbackFolder) {
  const struct {
    const char* label;
    int runtimeMode;  // -1: XDG_RUNTIME_DIR unset
  } cases[] = {
      {"unset", -1},
      {"open to others", 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.runtimeMode < 0)
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      fs::permissions(m_dir / "run", static_cast<fs::perms>(c.runtimeMode));
    std::string path = port::NamedMutexPath(u"probe");
    fs::path expected = m_dir / ("sheetmend-runtime-" + std::to_string(::geteuid())) / "probe.lock";
    EXPECT_EQ(path, expected.string());
    EXPECT_EQ(port::CreateNamedMutex(u"probe"), c.runtimeMode < 0 ? port::MutexProbe::Created : port::MutexProbe::AlreadyExists);
    struct stat st;
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A fallback folder that is a link (someone else's plant) is not used.
  testsupport::TempDir other;
  fs::path fallback = m_dir / ("sheetmend-runtime-" + std::to_string(::geteuid()));
  fs::remove_all(fallback);
  fs::create_directory_symlink(other.Path(), fallback);
  EXPECT_EQ(port::NamedMutexPath(u"probe"), "");
  EXPECT_EQ(port::CreateNamedMutex(u"probe"), port::MutexProbe::Failed);
  EXPECT_TRUE(fs::is_empty(other.Path()));
}
#endif

}  // namespace
