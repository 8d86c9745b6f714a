// Benchmark: cratekit's extraction and packing side by side with unzip and zip, in one run.
// Each measured operation runs in a fresh child process so that its peak RSS is its own.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "port/text.h"
#include "tests/support/package_writer.h"
#include "ziplib/cratekit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_work;  // the run's private folder

struct RunResult {
  double seconds = 0;
  long peakRssKiB = 0;
  int status = -1;
};

// Runs argv in a child process under /usr/bin/time, waits for it, and takes its wall time and
// peak RSS. The measured command is a grandchild: a child spawned from this (large) process
// would inherit its peak RSS across exec.
RunResult RunChild(const std::vector<std::string>& args, const std::string& workingFolder = "") {
  static int serial = 0;
  const std::string rssFile = g_work.string() + "/rss" + std::to_string(++serial);
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", rssFile};
  if (!workingFolder.empty()) full.insert(full.end(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", workingFolder});
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string rss = testsupport::ReadFile(rssFile);
  // The last line holds %M; a line about a non-zero exit status may come first.
  std::string lastLine = rss.substr(0, rss.find_last_not_of('\n') + 1);
  lastLine = lastLine.substr(lastLine.find_last_of('\n') + 1);
  r.peakRssKiB = lastLine.empty() ? -1 : std::atol(lastLine.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The median of `rounds` runs (times) and the largest peak RSS; a best run flatters.
RunResult Median(std::vector<RunResult> runs) {
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.seconds < b.seconds; });
  RunResult median = runs[runs.size() / 2];
  for (const RunResult& r : runs) median.peakRssKiB = std::max(median.peakRssKiB, r.peakRssKiB);
  return median;
}

// `rounds` runs of each command, alternating so both see the same cache state; medians.
std::pair<RunResult, RunResult> SideBySide(int rounds, const std::function<RunResult()>& ours, const std::function<RunResult()>& peer) {
  std::vector<RunResult> oursRuns, peerRuns;
  for (int i = 0; i < rounds; ++i) {
    RunResult a = ours(), b = peer();
    if (a.status != 0 || b.status != 0) std::fprintf(stderr, "warning: exit status %d / %d\n", a.status, b.status);
    oursRuns.push_back(a);
    peerRuns.push_back(b);
  }
  return {Median(oursRuns), Median(peerRuns)};
}

std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Child modes: one cratekit call, exit status 0 on success.
int ChildMode(int argc, char** argv) {
  const std::string mode = argv[1];
  if (mode == "--decompress" && argc == 4) return decompress(port::ToUtf16(argv[2]).c_str(), port::ToUtf16(argv[3]).c_str()) ? 0 : 1;
  if (mode == "--repack" && argc == 5) {
    // The record lives in the library's memory: extract (untimed part), then time the packing.
    if (!decompress(port::ToUtf16(argv[2]).c_str(), port::ToUtf16(argv[3]).c_str())) return 1;
    const auto start = Clock::now();
    const bool ok = icompress(argv[4]);
    std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    return ok ? 0 : 1;
  }
  if (mode == "--scan" && argc == 4) {
    const auto start = Clock::now();
    const bool ok = decompress(port::ToUtf16(argv[2]).c_str(), port::ToUtf16(argv[3]).c_str());
    std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    return ok ? 0 : 1;
  }
  return 2;
}

// Runs the child and reads the seconds it printed for its own timed part.
RunResult RunTimedChild(const std::vector<std::string>& args, const fs::path& output) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" > \"$0\"", output.string()};
  shell.insert(shell.end(), args.begin(), args.end());
  RunResult r = RunChild(shell);  // sh execs the command, so the peak RSS is the command's
  const std::string printed = testsupport::ReadFile(output);
  if (!printed.empty()) r.seconds = std::stod(printed);
  return r;
}

// A workbook part by part on disk, then zipped with libzip at its default level.
uint64_t MakeWorkbook(const fs::path& folder, const fs::path& target, uint64_t minimumBytes) {
  std::mt19937_64 rng(42);
  testsupport::XlsxOptions o;
  o.rows = 1;
  o.sheets = 0;
  uint64_t written = 0;
  int sheets = 0;
  std::vector<std::string> sheetFiles;
  // Random numbers compress about 4:1; write until the XML is large enough for the target.
  while (written < minimumBytes * 4) {
    ++sheets;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= 200000; ++r) {
      const std::string row = std::to_string(r);
      x += "<row r=\"" + row + "\">";
      const char* cols[] = {"A", "B", "C", "D", "E"};
      for (int c = 0; c < 5; ++c) x += std::string("<c r=\"") + cols[c] + row + "\"><v>" + std::to_string(rng() % 100000000) + "." + std::to_string(rng() % 100) + "</v></c>";
      x += "<c r=\"F" + row + "\" t=\"s\"><v>" + std::to_string(rng() % 5000) + "</v></c></row>";
    }
    x += "</sheetData></worksheet>";
    const std::string name = "xl/worksheets/sheet" + std::to_string(sheets) + ".xml";
    testsupport::WriteFile(folder / name, x);
    written += x.size();
    sheetFiles.push_back(name);
  }
  o.sheets = sheets;
  o.distinctStrings = 5000;
  // Bookkeeping parts, workbook and string table from the support builder (their sheets replaced).
  for (auto& part : testsupport::XlsxParts(o))
    if (part.name.rfind("xl/worksheets/", 0) != 0) testsupport::WriteFile(folder / part.name, part.data);
  int error = 0;
  zip_t* za = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    zip_file_add(za, name.c_str(), zip_source_file(za, entry.path().c_str(), 0, -1), ZIP_FL_ENC_UTF_8);
  }
  zip_close(za);
  return fs::file_size(target);
}

void Row(const char* what, const RunResult& ours, const char* peerName, const RunResult& peer) {
  std::printf("%-12s cratekit %8.3f s %7.1f MiB | %-8s %8.3f s %7.1f MiB | ratio %.2f\n", what, ours.seconds, ours.peakRssKiB / 1024.0, peerName,
              peer.seconds, peer.peakRssKiB / 1024.0, ours.seconds / peer.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) return ChildMode(argc, argv);
  const std::string self = SelfPath();
  char pattern[] = "/tmp/cratekit-bench-XXXXXX";
  std::string base = argc >= 2 ? std::string(argv[1]) + "/cratekit-bench-XXXXXX" : pattern;
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = base;
  g_work = work;
  std::printf("work folder %s\n", work.c_str());

  const fs::path book = work / "book.xlsx";
  const uint64_t bookBytes = MakeWorkbook(work / "source", book, 50ull << 20);
  uint64_t xmlBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(work / "source"))
    if (e.is_regular_file()) xmlBytes += e.file_size();
  std::printf("workbook %.1f MB packed, %.1f MB of parts\n", bookBytes / 1e6, xmlBytes / 1e6);
  fs::remove_all(work / "source");

  const fs::path ours = work / "ours", theirs = work / "theirs";
  auto fresh = [](const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
  };
  auto [dOurs, dPeer] = SideBySide(
      3, [&] { fresh(ours); return RunChild({self, "--decompress", book.string(), ours.string() + "/"}); },
      [&] { fresh(theirs); return RunChild({"/usr/bin/unzip", "-q", "-o", book.string(), "-d", theirs.string()}); });
  Row("decompress", dOurs, "unzip", dPeer);

  // Both pack the folder that the extraction produced; the record comes from that extraction.
  const fs::path repack = work / "repack", oursZip = work / "ours.xlsx", theirsZip = work / "theirs.xlsx";
  auto [cOurs, cPeer] = SideBySide(
      3, [&] { fresh(repack); return RunTimedChild({self, "--repack", book.string(), repack.string() + "/", oursZip.string()}, work / "t1"); },
      [&] {
        fs::remove(theirsZip);
        return RunChild({"/usr/bin/zip", "-q", "-r", theirsZip.string(), "."}, ours.string());
      });
  Row("icompress", cOurs, "zip", cPeer);
  std::printf("             packed sizes: cratekit %.1f MB, zip %.1f MB\n", fs::file_size(oursZip) / 1e6, fs::file_size(theirsZip) / 1e6);

  const fs::path noise = work / "random.bin";
  {
    std::mt19937_64 rng(7);
    std::string bytes(100u << 20, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    testsupport::WriteFile(noise, bytes);
  }
  std::vector<RunResult> scans;
  for (int i = 0; i < 3; ++i) {
    fresh(work / "scan");
    scans.push_back(RunTimedChild({self, "--scan", noise.string(), (work / "scan").string() + "/"}, work / "t2"));
  }
  const RunResult scan = Median(scans);
  std::printf("scan         %.0f MB/s on 100 MiB of random bytes (%.3f s median of 3, peak RSS %.1f MiB)\n",
              (100.0 * 1048576 / 1e6) / scan.seconds, scan.seconds, scan.peakRssKiB / 1024.0);

  fs::remove_all(work);
  return 0;
}
