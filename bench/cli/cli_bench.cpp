// sheetmend-cli repair of a large workbook whose central directory is gone, measured side by
// side against unzip + zip -r of the intact file and against zip -FF on the same damaged file.
// Prints wall times, ratios and peak resident memory. Usage: cli_bench [rows-per-sheet [--keep]]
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
#include <random>
#include <string>
#include <vector>

#include "tests/support/package_writer.h"

extern char** environ;

namespace {

struct Measure {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = true;
};

// Runs argv (stdin from `input` when given, output discarded) in `folder`; adds its time and
// keeps the larger peak RSS.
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
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    m.ok = false;
    return;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKiB = std::max(m.peakKiB, usage.ru_maxrss);
  // zip -FF answers 2 or 3 for a repaired archive with warnings; only a signal counts as failure here.
  if (!WIFEXITED(status) || (argv[0] == std::string(SHEETMEND_CLI) && WEXITSTATUS(status) != 0)) m.ok = false;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Writes intact.xlsx and damaged.xlsx (central directory gone) into folder d.
bool MakeFiles(const std::string& d, int rows) {
  std::vector<testsupport::ZipEntry> parts =
      testsupport::XlsxParts({.sheets = 3, .rows = rows, .columns = 8, .distinctStrings = 5000});
  // Embedded pictures are what makes real workbooks this large; their bytes do not compress.
  std::mt19937_64 random(7);
  std::string picture(32u << 20, '\0');
  for (size_t i = 0; i + 8 <= picture.size(); i += 8) {
    uint64_t v = random();
    std::copy_n(reinterpret_cast<const char*>(&v), 8, picture.data() + i);
  }
  parts.push_back({.name = "xl/media/image1.png", .data = std::move(picture)});
  testsupport::BuiltPackage package = testsupport::BuildPackage(parts);
  if (!testsupport::WriteFile(d + "intact.xlsx", package.bytes)) return false;
  testsupport::DropCentralDirectory(package);
  if (!testsupport::WriteFile(d + "damaged.xlsx", package.bytes)) return false;
  uint64_t uncompressed = 0;
  for (const auto& p : parts) uncompressed += p.data.size();
  std::printf("damaged workbook: %.1f MB (central directory gone), %zu entries, %.1f MB uncompressed\n",
              package.bytes.size() / 1e6, parts.size(), uncompressed / 1e6);
  std::fflush(stdout);

  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  bool keep = argc > 2 && std::string(argv[2]) == "--keep";
  testsupport::TempDir dir("sheetmend-bench");
  const std::string d = dir.Path().string() + "/";

  // The files are made in a child process: a child's peak RSS starts from the memory of the
  // process it was spawned from, so this one must stay small.
  pid_t maker = fork();
  if (maker == 0) _exit(MakeFiles(d, rows) ? 0 : 1);
  int makerStatus = 0;
  waitpid(maker, &makerStatus, 0);
  if (!WIFEXITED(makerStatus) || WEXITSTATUS(makerStatus) != 0) {
    std::printf("could not write the workbooks\n");
    return 1;
  }

  std::string yes = d + "yes.txt";
  {
    std::string answers;
    for (int i = 0; i < 1000; ++i) answers += "y\n";
    testsupport::WriteFile(yes, answers);
  }

  constexpr int kRounds = 5;
  std::vector<double> cliTimes, unzipZipTimes, fixTimes;
  long cliPeak = 0, unzipZipPeak = 0, fixPeak = 0;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    std::string r = d + "round" + std::to_string(round) + "/";
    mkdir(r.c_str(), 0700);
    mkdir((r + "tree").c_str(), 0700);

    Measure cli;
    Run(cli, {SHEETMEND_CLI, "repair", "-o", r + "cli.xlsx", d + "damaged.xlsx"});
    Measure unzipZip;
    Run(unzipZip, {"unzip", "-q", d + "intact.xlsx", "-d", r + "tree"});
    Run(unzipZip, {"zip", "-q", "-r", r + "zip.xlsx", "."}, r + "tree");
    Measure fix;
    Run(fix, {"zip", "-FF", d + "damaged.xlsx", "--out", r + "fixed.xlsx"}, ".", yes.c_str());

    ok = ok && cli.ok && unzipZip.ok && fix.ok;
    cliTimes.push_back(cli.seconds);
    unzipZipTimes.push_back(unzipZip.seconds);
    fixTimes.push_back(fix.seconds);
    cliPeak = std::max(cliPeak, cli.peakKiB);
    unzipZipPeak = std::max(unzipZipPeak, unzipZip.peakKiB);
    fixPeak = std::max(fixPeak, fix.peakKiB);
    std::printf("round %d: sheetmend-cli %.3f s, unzip+zip -r %.3f s, zip -FF %.3f s\n", round + 1, cli.seconds,
                unzipZip.seconds, fix.seconds);
  }
  double cli = Median(cliTimes), unzipZip = Median(unzipZipTimes), fix = Median(fixTimes);
  double cliBest = *std::min_element(cliTimes.begin(), cliTimes.end());
  double unzipZipBest = *std::min_element(unzipZipTimes.begin(), unzipZipTimes.end());
  double fixBest = *std::min_element(fixTimes.begin(), fixTimes.end());
  std::printf("median of %d: sheetmend-cli %.3f s, unzip+zip -r %.3f s, zip -FF %.3f s\n", kRounds, cli, unzipZip, fix);
  std::printf("best of %d:   sheetmend-cli %.3f s, unzip+zip -r %.3f s, zip -FF %.3f s\n", kRounds, cliBest, unzipZipBest,
              fixBest);
  std::printf("ratio sheetmend-cli / (unzip + zip -r) = %.2f median, %.2f best (target <= 1.00)\n", cli / unzipZip,
              cliBest / unzipZipBest);
  std::printf("ratio sheetmend-cli / zip -FF          = %.2f median, %.2f best\n", cli / fix, cliBest / fixBest);
  std::printf("peak RSS: sheetmend-cli %.1f MiB (target < 64), unzip/zip %.1f MiB, zip -FF %.1f MiB\n", cliPeak / 1024.0,
              unzipZipPeak / 1024.0, fixPeak / 1024.0);
  if (keep) {
    std::printf("files kept in %s (remove by hand)\n", d.c_str());
    std::string copy = d.substr(0, d.size() - 1) + "-kept";
    std::rename(dir.Path().c_str(), copy.c_str());
    mkdir(dir.Path().c_str(), 0700);
  }
  if (!ok) std::printf("WARNING: a run failed; figures are not comparable\n");
  return ok ? 0 : 1;
}
