// sheetmend-cli against unzip + zip -r (of the intact counterpart) and zip -FF (of the same
// damaged file), side by side in one run, on the inputs of bench_inputs.cpp. Prints per input
// the median wall times of the rounds, the ratios, peak resident memory and whether the output
// passes `unzip -t`.
// Usage: cli_bench [rows-per-sheet [rounds [inputs-folder]]]
//   With an inputs folder, inputs already there are used as they are (made once, kept).
//   SHEETMEND_CLI_UNDER_TEST names another build's sheetmend-cli (a "before" figure).
//   SHEETMEND_CLI_BEFORE names another build's sheetmend-cli run in the same rounds, side by side
//   with this one: the table then gives its figures beside this build's.
//   SHEETMEND_BENCH_ROWS="1,5,7" measures those rows only (numbered from 1 as printed).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/cli/bench_inputs.h"
#include "tests/support/package_writer.h"

extern char** environ;

namespace {

struct Measure {
  double seconds = 0;
  long peakKiB = 0;
  int exitCode = 0;
  bool ok = true;
};

// Runs argv (stdin from `input` when given, output discarded) in `folder`; adds its time and
// keeps the larger peak RSS (wait4's, which counts the child alone).
void Run(Measure& m, const std::vector<std::string>& argv, const std::string& folder = ".", const char* input = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m.ok = false;
    return;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKiB = std::max(m.peakKiB, usage.ru_maxrss);
  if (!WIFEXITED(status)) m.ok = false;
  else m.exitCode = WEXITSTATUS(status);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 600000;
  const int rounds = std::max(3, argc > 2 ? std::atoi(argv[2]) : 3);
  testsupport::TempDir dir("sheetmend-bench");
  const std::string d = dir.Path().string() + "/";
  const std::string inputs = argc > 3 ? std::string(argv[3]) + "/" : d;
  std::filesystem::create_directories(inputs);

  const char* other = std::getenv("SHEETMEND_CLI_UNDER_TEST");
  const std::string cliPath = other && *other ? other : SHEETMEND_CLI;
  std::printf("sheetmend-cli: %s\n", cliPath.c_str());
  const char* beforeEnv = std::getenv("SHEETMEND_CLI_BEFORE");
  const std::string beforePath = beforeEnv ? beforeEnv : "";
  if (!beforePath.empty()) std::printf("before: %s\n", beforePath.c_str());
  std::vector<bench::BenchInput> cases = bench::BenchInputs();
  if (const char* only = std::getenv("SHEETMEND_BENCH_ROWS"); only && *only) {
    std::vector<bench::BenchInput> chosen;
    for (const char* at = only; *at;) {
      char* end = nullptr;
      const long n = std::strtol(at, &end, 10);
      if (end == at) break;
      if (n >= 1 && static_cast<size_t>(n) <= cases.size()) chosen.push_back(cases[static_cast<size_t>(n) - 1]);
      at = *end ? end + 1 : end;
    }
    cases = chosen;
  }
  bool complete = true;
  for (const auto& c : cases) complete = complete && Exists(inputs + c.damaged) && Exists(inputs + c.intact);
  if (!complete) {
    std::printf("writing the inputs (%d rows) to %s\n", rows, inputs.c_str());
    std::fflush(stdout);
    // Made in a child: this process stays small, and the children it spawns stay independent of it.
    pid_t maker = fork();
    if (maker == 0) _exit(bench::WriteBenchInputs(inputs, rows) ? 0 : 1);
    int makerStatus = 0;
    waitpid(maker, &makerStatus, 0);
    if (!WIFEXITED(makerStatus) || WEXITSTATUS(makerStatus) != 0) {
      std::printf("could not write the inputs\n");
      return 1;
    }
  }
  const std::string yes = d + "yes.txt";
  {
    std::string answers;
    for (int i = 0; i < 1000; ++i) answers += "y\n";
    testsupport::WriteFile(yes, answers);
  }

  struct Row {
    double cli, unzipZip, fix, test, before;
    long cliPeak, unzipZipPeak, fixPeak, beforePeak;
    int exitCode;
    bool tested, ok;
    bool intactTested = true;  // unzip -t passed the intact package in every round: its time is that of a whole test
  };
  std::vector<Row> table;
  for (size_t i = 0; i < cases.size(); ++i) {
    const bench::BenchInput& c = cases[i];
    std::vector<double> cliTimes, unzipZipTimes, fixTimes, testTimes, beforeTimes;
    Row row{};
    row.ok = true;
    for (int round = 0; round < rounds; ++round) {
      const std::string r = d + "case" + std::to_string(i) + "-" + std::to_string(round) + "/";
      mkdir(r.c_str(), 0700);
      mkdir((r + "tree").c_str(), 0700);
      // Interleaved in one round, so that whatever else the machine does weighs on all three alike.
      Measure cli;
      Run(cli, {cliPath, "repair", "-o", r + "out" + c.suffix, inputs + c.damaged});
      Measure unzipZip;
      Run(unzipZip, {"unzip", "-q", inputs + c.intact, "-d", r + "tree"});
      Run(unzipZip, {"zip", "-q", "-r", r + "zip" + c.suffix, "."}, r + "tree");
      Measure fix;
      Run(fix, {"zip", "-FF", inputs + c.damaged, "--out", r + "fixed" + c.suffix}, ".", yes.c_str());
      // What merely testing the intact package costs: reading it is the floor of any repair.
      Measure intactTest;
      Run(intactTest, {"unzip", "-tq", inputs + c.intact});
      testTimes.push_back(intactTest.seconds);
      if (!beforePath.empty()) {
        Measure before;
        Run(before, {beforePath, "repair", "-o", r + "before" + c.suffix, inputs + c.damaged});
        beforeTimes.push_back(before.seconds);
        row.beforePeak = std::max(row.beforePeak, before.peakKiB);
        row.ok = row.ok && before.ok;
      }
      // A test that stops at a fault it met is no floor for reading the whole package.
      row.intactTested = row.intactTested && intactTest.ok && intactTest.exitCode == 0;
      cliTimes.push_back(cli.seconds);
      unzipZipTimes.push_back(unzipZip.seconds);
      fixTimes.push_back(fix.seconds);
      row.cliPeak = std::max(row.cliPeak, cli.peakKiB);
      row.unzipZipPeak = std::max(row.unzipZipPeak, unzipZip.peakKiB);
      row.fixPeak = std::max(row.fixPeak, fix.peakKiB);
      row.exitCode = cli.exitCode;
      row.ok = row.ok && cli.ok && unzipZip.ok && fix.ok;
      if (round == 0) {
        Measure test;
        Run(test, {"unzip", "-tq", r + "out" + c.suffix});
        row.tested = test.ok && test.exitCode == 0;
      }
      std::filesystem::remove_all(r);
    }
    row.cli = Median(cliTimes);
    row.unzipZip = Median(unzipZipTimes);
    row.fix = Median(fixTimes);
    row.test = Median(testTimes);
    row.before = beforeTimes.empty() ? 0 : Median(beforeTimes);
    table.push_back(row);
    std::printf("%-32s cli %.3f s, unzip+zip -r %.3f s, zip -FF %.3f s (medians of %d)\n", c.label.c_str(), row.cli,
                row.unzipZip, row.fix, rounds);
    std::fflush(stdout);
  }

  std::printf("\n| input | sheetmend-cli / (unzip + zip -r) | sheetmend-cli / unzip -t of the intact | sheetmend-cli / zip -FF | cli s | "
              "unzip+zip s | unzip -t s | zip -FF s | peak RSS cli | exit | output passes unzip -t |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  bool ok = true;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Row& row = table[i];
    char versusTest[32];
    if (row.intactTested) std::snprintf(versusTest, sizeof versusTest, "%.2f", row.cli / row.test);
    else std::snprintf(versusTest, sizeof versusTest, "n/a (unzip -t failed)");
    std::printf("| %s | %.2f | %s | %.1f | %.3f | %.3f | %.3f | %.3f | %.1f MiB | %d | %s |\n", cases[i].label.c_str(),
                row.cli / row.unzipZip, versusTest, row.cli / row.fix, row.cli, row.unzipZip, row.test, row.fix,
                row.cliPeak / 1024.0, row.exitCode, row.tested ? "ok" : "FAILS");
    ok = ok && row.ok;
  }
  if (!beforePath.empty()) {
    std::printf("\n| input | before: / (unzip + zip -r) | before: / unzip -t | before s | before peak RSS | after: / (unzip + zip -r) | "
                "after: / unzip -t | after s | after peak RSS |\n|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < cases.size(); ++i) {
      const Row& row = table[i];
      std::printf("| %s | %.2f | %.2f | %.3f | %.1f MiB | %.2f | %.2f | %.3f | %.1f MiB |\n", cases[i].label.c_str(), row.before / row.unzipZip,
                  row.before / row.test, row.before, row.beforePeak / 1024.0, row.cli / row.unzipZip, row.cli / row.test, row.cli,
                  row.cliPeak / 1024.0);
    }
  }
  std::printf("medians of %d rounds; peak RSS is the largest of the rounds (target < 64 MiB)\n", rounds);
  if (!ok) std::printf("WARNING: a run did not finish normally; figures are not comparable\n");
  return ok ? 0 : 1;
}
