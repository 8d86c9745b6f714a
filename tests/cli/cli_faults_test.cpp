// sheetmend-cli under faults and races: runs racing for one output, inputs that would block,
// signals part-way, a file-size limit, long names and links at the output. Every run must end
// with one clear result and nothing of it left where it does not belong.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#include <zip.h>

#include <csignal>

#include <filesystem>
#include <thread>
#include <nlohmann/json.hpp>

#include "port/run_lock.h"
#include "port/text.h"
#include "process.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ZipEntry;

constexpr std::chrono::seconds kDeadline{120};

ProcessResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), SHEETMEND_CLI);
  return RunProcess(args, kDeadline, env);
}

// The names in a folder, hidden ones included, sorted; links are listed, not followed.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(port::FsPathText(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// One part of a package as libzip reads it after a consistency check; nullopt when the package
// or the part cannot be read.
std::optional<std::string> ZipPart(const fs::path& package, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(port::FsPathText(package).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return std::nullopt;
  std::optional<std::string> data;
  zip_stat_t st;
  if (zip_stat(archive, name.c_str(), 0, &st) == 0) {
    if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
      std::string bytes(st.size, '\0');
      if (zip_fread(file, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size)) data = std::move(bytes);
      zip_fclose(file);
    }
  }
  zip_close(archive);
  return data;
}

std::string Noise(size_t size, uint64_t seed) {
  std::string noise(size, '\0');
  uint64_t x = seed;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return noise;
}

// A workbook whose extra part says which input it came from.
std::string MarkedWorkbook(const std::string& mark) {
  std::vector<ZipEntry> parts = testsupport::XlsxParts({.sheets = 2, .rows = 400});
  parts.push_back({.name = "customXml/item1.xml", .data = "<?xml version=\"1.0\"?><mark>" + mark + "</mark>"});
  return testsupport::BuildPackage(parts).bytes;
}

// Two runs without --force racing for one output: exactly one publishes, the other says the
// output exists, and the file is wholly the winner's. Each round starts both at once, so both
// pass any early look at the output long before either is done.
TEST(CliFaults, TwoRunsForOneOutputOneWins) {
  testsupport::TempDir dir;
  const std::string inputs[2] = {(dir / "a.xlsx").string(), (dir / "b.xlsx").string()};
  ASSERT_TRUE(testsupport::WriteFile(inputs[0], MarkedWorkbook("from-a")));
  ASSERT_TRUE(testsupport::WriteFile(inputs[1], MarkedWorkbook("from-b")));
  const fs::path output = dir / "out.xlsx";
  // The runs' standard error goes elsewhere, a new file each round: on Windows a file deleted
  // while a process that just ended still holds it stays listed for a moment.
  testsupport::TempDir logs;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(output);
    BackgroundProcess runs[2];
    std::string errs[2];
    for (int i = 0; i < 2; ++i) {
      errs[i] = (logs / ("err" + std::to_string(round) + "-" + std::to_string(i))).string();
      runs[i] = StartProcess({SHEETMEND_CLI, "repair", "-o", output.string(), inputs[i]}, {}, errs[i]);
    }
    int codes[2] = {WaitProcess(runs[0], kDeadline), WaitProcess(runs[1], kDeadline)};
    ASSERT_EQ(codes[0] + codes[1], 1) << codes[0] << " " << codes[1];
    const int winner = codes[0] == 0 ? 0 : 1;
    EXPECT_NE(testsupport::ReadFile(errs[1 - winner]).find("exists (use --force to replace it)"), std::string::npos)
        << testsupport::ReadFile(errs[1 - winner]);
    std::optional<std::string> mark = ZipPart(output, "customXml/item1.xml");
    ASSERT_TRUE(mark.has_value());
    EXPECT_NE(mark->find(winner == 0 ? "from-a" : "from-b"), std::string::npos) << *mark;
    EXPECT_EQ(ZipPart(output, "xl/worksheets/sheet2.xml"), ZipPart(inputs[winner], "xl/worksheets/sheet2.xml"));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.xlsx", "b.xlsx", "out.xlsx"}));
  }
}

// Inputs that would block an open or never end are refused before they are opened.
TEST(CliFaults, InputsThatWouldBlockAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, sockets and devices in a folder are POSIX";
#else
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.xlsx").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = (dir / "sock.xlsx").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/zero", dir / "zero.xlsx");
  const struct {
    const char* input;
    const char* why;
  } cases[] = {
      {"pipe.xlsx", "unreadable input: not a regular file (a FIFO)"},
      {"sock.xlsx", "unreadable input: not a regular file (a socket)"},
      {"zero.xlsx", "unreadable input: not a regular file (a device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ProcessResult r = Cli({"repair", (dir / c.input).string()}, {"TMPDIR=" + dir.Path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "sheetmend-cli: " + (dir / c.input).string() + ": " + c.why + "\n");
  }
  ::close(sock);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"pipe.xlsx", "sock.xlsx", "zero.xlsx"}));
#endif
}

// A package whose extraction takes a while (many small parts) and whose packing takes a while
// (a large part of noise, which deflate cannot shrink).
[[maybe_unused]] const std::string& SlowPackage() {
  static const std::string bytes = [] {
    std::vector<ZipEntry> parts = testsupport::XlsxParts();
    for (int i = 0; i < 1500; ++i)
      parts.push_back({.name = "customXml/n" + std::to_string(i) + ".xml", .data = "<n>" + std::to_string(i) + "</n>"});
    parts.push_back({.name = "xl/media/image1.png", .data = Noise(32u << 20, 88172645463325252ull), .method = 0});
    testsupport::BuiltPackage pkg = testsupport::BuildPackage(parts);
    testsupport::DropCentralDirectory(pkg);
    return pkg.bytes;
  }();
  return bytes;
}

// Whether the extraction in a private folder under `tmp` has written `part`.
[[maybe_unused]] bool Extracted(const fs::path& tmp, const std::string& part) {
  for (const auto& entry : fs::directory_iterator(tmp))
    if (fs::exists(entry.path() / "input-0" / "QUILLMOOR" / part)) return true;  // the first input's own folder
  return false;
}

[[maybe_unused]] bool AnyTemporaryIn(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".sheetmend-", 0) == 0) return true;
  return false;
}

// A signal part-way stops the work, which then removes its private folder and any temporary
// file beside the destination before the run ends with 128 + the signal.
TEST(CliFaults, SignalsStopTheWorkAndLeaveNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; a Windows console's Ctrl+C reaches only the processes of that console";
#else
  testsupport::TempDir dir;
  fs::create_directory(dir / "tmp");
  fs::create_directory(dir / "out");
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", SlowPackage()));
  const struct {
    const char* label;
    int signal;
    bool duringPublish;  // else during extraction
    const char* part = "customXml/n100.xml";  // extracted when the signal is sent
  } cases[] = {
      {"SIGTERM during extraction", SIGTERM, false}, {"SIGINT during extraction", SIGINT, false},
      {"SIGHUP during extraction", SIGHUP, false},   {"SIGXFSZ sent during extraction", SIGXFSZ, false},
      {"SIGTERM inside the extraction of a large part", SIGTERM, false, "xl/media/image1.png"},
      {"SIGTERM during publish", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string err = (dir / "err").string();
    BackgroundProcess run = StartProcess(
        {SHEETMEND_CLI, "repair", "-o", (dir / "out" / "book.xlsx").string(), (dir / "book.xlsx").string()},
        {"TMPDIR=" + (dir / "tmp").string()}, err);
    // Bounded wait for the phase: the first small parts in the private folder, or the
    // temporary package beside the destination.
    bool reached = false;
    for (auto end = std::chrono::steady_clock::now() + kDeadline; !reached && std::chrono::steady_clock::now() < end;) {
      reached = c.duringPublish ? AnyTemporaryIn(dir / "out") : Extracted(dir / "tmp", c.part);
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(run.pid, c.signal);
    int code = WaitProcess(run, kDeadline);
    ASSERT_TRUE(reached);
    EXPECT_EQ(code, 128 + c.signal) << testsupport::ReadFile(err);
    EXPECT_NE(testsupport::ReadFile(err).find("stopped before the output was written"), std::string::npos)
        << testsupport::ReadFile(err);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_TRUE(fs::is_empty(dir / "out")) << Names(dir / "out").front();
  }
#endif
}

// A file-size limit makes the package's write fail: a failed input, not a killed run, and
// nothing published or left over.
TEST(CliFaults, FileSizeLimitIsAWriteFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "RLIMIT_FSIZE is POSIX";
#else
  testsupport::TempDir dir;
  fs::create_directory(dir / "tmp");
  // Every part fits under the limit; the package of them does not.
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  for (int i = 0; i < 12; ++i)
    parts.push_back({.name = "xl/media/image" + std::to_string(i) + ".png", .data = Noise(256u << 10, 1000 + i), .method = 0});
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", testsupport::BuildPackage(parts).bytes));
  const std::string err = (dir / "tmp.err").string();
  BackgroundProcess run = StartProcess({SHEETMEND_CLI, "repair", (dir / "book.xlsx").string()},
                                       {"TMPDIR=" + (dir / "tmp").string()}, err, 1u << 20);
  EXPECT_EQ(WaitProcess(run, kDeadline), 1);
  EXPECT_EQ(testsupport::ReadFile(err), "sheetmend-cli: " + (dir / "book.xlsx").string() + ": cannot write output " +
                                            (dir / "book_repaired.xlsx").string() + ": File too large\n");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"book.xlsx", "tmp", "tmp.err"}));
#endif
}

// The working files of a run have a budget: an input whose parts would pass it fails with a line
// that says so, and nothing is published or left behind; with room, the same input is repaired.
TEST(CliFaults, DiskBudgetOfTheRun) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "tmp");
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  parts.push_back({.name = "xl/media/image1.bin", .data = std::string(8u << 20, '\0')});
  const std::string book = (dir / "book.xlsx").string();
  ASSERT_TRUE(testsupport::WriteFile(book, testsupport::BuildPackage(parts).bytes));
  const std::vector<std::string> env = {"TMPDIR=" + (dir / "tmp").string()};
  ProcessResult r = Cli({"repair", "--disk-budget", "1M", book}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "sheetmend-cli: " + book +
                       ": cannot repair: its working files would pass the run's disk budget of 1.0 MiB; see --disk-budget\n");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_FALSE(fs::exists(dir / "book_repaired.xlsx"));
  r = Cli({"repair", "--disk-budget", "64M", book}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "book_repaired.xlsx"));
}

// Private folders that runs killed hard left behind go with the next run: its own kind by name,
// ours, a real folder, and a lock that no live run holds. A live run's folder, one without a
// lock, one open to others, a link and folders of other names stay.
TEST(CliFaults, StaleRunFoldersAreRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "the folders are made private here by POSIX modes; Windows judges access lists";
#else
  testsupport::TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  auto runFolder = [&](const std::string& name, fs::perms mode, bool lockFile) {
    fs::create_directory(tmp / name);
    fs::permissions(tmp / name, mode);
    if (lockFile) testsupport::WriteFile(tmp / name / "run.lock", "");
    testsupport::WriteFile(tmp / name / "part.xml", "<left/>");
  };
  runFolder("sheetmend-cli-dead", fs::perms::owner_all, true);
  runFolder("sheetmend-cli-live", fs::perms::owner_all, false);
  ASSERT_TRUE(port::LockRunFolder(port::WidePath((tmp / "sheetmend-cli-live").string())));  // held by this process
  runFolder("sheetmend-cli-nolock", fs::perms::owner_all, false);
  runFolder("sheetmend-cli-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, true);
  runFolder("target", fs::perms::owner_all, true);
  fs::create_directory_symlink(tmp / "target", tmp / "sheetmend-cli-link");
  runFolder("other-dead", fs::perms::owner_all, true);
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", testsupport::BuildXlsx().bytes));
  const ProcessResult r = Cli({"repair", (dir / "book.xlsx").string()}, {"TMPDIR=" + tmp.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(tmp), (std::vector<std::string>{"other-dead", "sheetmend-cli-link", "sheetmend-cli-live", "sheetmend-cli-nolock",
                                                  "sheetmend-cli-open", "target"}));
  EXPECT_TRUE(fs::exists(tmp / "target" / "part.xml"));
#endif
}

// The longest name a folder takes works as an output: no temporary name is built from it.
TEST(CliFaults, OutputNameOf255Bytes) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", testsupport::BuildXlsx().bytes));
  const std::string name = std::string(250, 'n') + ".xlsx";
  ASSERT_EQ(name.size(), 255u);
  ProcessResult r = Cli({"repair", "-o", (dir / name).string(), (dir / "book.xlsx").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ZipPart(dir / name, "xl/workbook.xml").has_value());
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"book.xlsx", name}));
}

// A link at the output, dangling or not, is an existing output: refused without --force;
// with it the link itself is replaced and what it points to stays as it was.
TEST(CliFaults, LinkAtTheOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links; reparse points at the output are refused in tests/port/win32";
#else
  const struct {
    const char* label;
    bool targetExists;
    bool force;
    int exitCode;
  } cases[] = {
      {"dangling link", false, false, 1},
      {"dangling link, --force", false, true, 0},
      {"link to a file", true, false, 1},
      {"link to a file, --force", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", testsupport::BuildXlsx().bytes));
    fs::create_directory(dir / "elsewhere");
    if (c.targetExists) {
      ASSERT_TRUE(testsupport::WriteFile(dir / "elsewhere" / "target.xlsx", "keep me"));
    }
    fs::create_symlink(dir / "elsewhere" / "target.xlsx", dir / "out.xlsx");
    std::vector<std::string> args = {"repair", "-o", (dir / "out.xlsx").string(), (dir / "book.xlsx").string()};
    if (c.force) args.insert(args.begin() + 1, "--force");
    ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.force) {
      EXPECT_FALSE(fs::is_symlink(dir / "out.xlsx"));
      EXPECT_TRUE(ZipPart(dir / "out.xlsx", "xl/workbook.xml").has_value());
    } else {
      EXPECT_NE(r.err.find("exists (use --force to replace it)"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_symlink(dir / "out.xlsx"));
    }
    EXPECT_EQ(Names(dir / "elsewhere"), c.targetExists ? std::vector<std::string>{"target.xlsx"} : std::vector<std::string>{});
    if (c.targetExists) {
      EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere" / "target.xlsx"), "keep me");
    }
  }
#endif
}

// Valid XML beyond libxml2's default limits is a document, not damage: a sheet nested 300
// levels deep and a sheet with a 12 MB cell text come back whole, in an intact package and in
// one whose central directory is gone.
TEST(CliFaults, DeepAndLongXmlComesBackWhole) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<x:g>";
  deep += "leaf";
  for (int i = 0; i < 300; ++i) deep += "</x:g>";
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  std::string longText(12u << 20, 'w');
  for (size_t i = 0; i < longText.size(); i += 64) longText[i] = ' ';
  const struct {
    const char* label;
    std::string sheet;
  } sheets[] = {
      {"300 levels", head + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><extLst><ext uri=\"{deep}\" "
                            "xmlns:x=\"urn:deep\">" + deep + "</ext></extLst></worksheet>"},
      {"12 MB cell text", head + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + longText +
                              "</t></is></c></row></sheetData></worksheet>"},
  };
  for (const auto& s : sheets) {
    for (bool dropCentral : {false, true}) {
      SCOPED_TRACE(std::string(s.label) + (dropCentral ? ", central directory gone" : ""));
      testsupport::TempDir dir;
      std::vector<ZipEntry> parts = testsupport::XlsxParts({.sharedStrings = false});
      for (ZipEntry& p : parts)
        if (p.name == "xl/worksheets/sheet1.xml") p.data = s.sheet;
      testsupport::BuiltPackage pkg = testsupport::BuildPackage(parts);
      if (dropCentral) testsupport::DropCentralDirectory(pkg);
      ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", pkg.bytes));
      ProcessResult r = Cli({"repair", "--json", (dir / "book.xlsx").string()});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const json report = json::parse(r.out);
      for (const json& part : report["inputs"][0]["salvage"])
        EXPECT_NE(part["part"], "xl/worksheets/sheet1.xml") << part.dump();
      std::optional<std::string> sheet = ZipPart(dir / "book_repaired.xlsx", "xl/worksheets/sheet1.xml");
      ASSERT_TRUE(sheet.has_value());
      EXPECT_EQ(sheet->size(), s.sheet.size());
      EXPECT_TRUE(*sheet == s.sheet);
    }
  }
}

}  // namespace
