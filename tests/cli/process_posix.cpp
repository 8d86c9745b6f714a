// Child processes with fork/posix_spawn, pipes and poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.h"

// Starts child processes in two ways and collects their exit codes. RunProcess spawns a child with
// two pipes, gathers both outputs in one poll loop and reaps the child itself. StartProcess forks,
// sends standard error to a file and returns at once; its result goes to WaitProcess, which polls
// until the child ends or the deadline passes. Both starters take their argument and environment
// arrays from MakeChildVectors.
extern char** environ;

namespace {

// The argument and environment vectors of a child: this process's environment plus `extraEnv`.
// The strings they point into live in the returned value.
struct ChildVectors {
  std::vector<std::string> envStore;
  std::vector<char*> args;
  std::vector<char*> env;
};

ChildVectors MakeChildVectors(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  ChildVectors v;
  // These pointers lead into the caller's argv, which must stay alive until the child has started;
  // only env is backed by envStore.
  for (const std::string& a : argv) v.args.push_back(const_cast<char*>(a.c_str()));
  v.args.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) v.envStore.emplace_back(*e);
  for (const std::string& e : extraEnv) v.envStore.push_back(e);
  // Pointers are taken only once envStore is complete, because growing it would move the strings
  // and leave earlier pointers dangling.
  for (std::string& e : v.envStore) v.env.push_back(e.data());
  v.env.push_back(nullptr);
  return v;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::seconds deadline,
                         const std::vector<std::string>& extraEnv) {
  ProcessResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made on 1 and 2 by
  // dup2 do not carry the flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ChildVectors vectors = MakeChildVectors(argv, extraEnv);
  std::vector<char*>& args = vectors.args;
  std::vector<char*>& env = vectors.env;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }
  auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Pipes that have not reached their end. Both are watched together, so a child that fills one is
  // not stuck while the other is read.
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A timeout or an interrupting signal goes back to the deadline check.
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up without data included: the read then returns 0 and
      // the pipe is closed. poll ignores the entry once its descriptor is -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal keeps -1, like one killed at the deadline; output read so far is
  // still returned.
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Forked rather than spawned so that a resource limit can be set in the child alone.
BackgroundProcess StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                               const std::string& errPath, uint64_t fileSizeLimit) {
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  ChildVectors vectors = MakeChildVectors(argv, extraEnv);
  std::vector<char*>& args = vectors.args;
  std::vector<char*>& env = vectors.env;
  BackgroundProcess process;
  process.pid = ::fork();
  if (process.pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the parent. WaitProcess reports
    // 126 for a failed setup and 127 for a failed execve as ordinary exit codes.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (fileSizeLimit != kNoFileSizeLimit) {
      rlimit limit{fileSizeLimit, fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  return process;
}

int WaitProcess(const BackgroundProcess& process, std::chrono::seconds deadline) {
  // Covers a failed fork, and keeps kill from getting 0 or -1, which would address whole groups of
  // processes.
  if (process.pid <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(process.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(process.pid, SIGKILL);
      ::waitpid(process.pid, &status, 0);
      return -1;
    }
    ::usleep(2000);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL from elsewhere, signal 9, gives 1009.
  return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}
