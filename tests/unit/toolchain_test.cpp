// The tool list as Set up uses it: reading data\toolchain.txt (what is wrong with a file that
// cannot be used, rows whose fields reach outside their folders), the tools' PATH prefix,
// cmake.exe, fetching one tool's archive against the local HTTPS server (a wrong digest, an
// archive already in place, no Content-Length, a body larger than any archive, failures and
// cancel), and Set up's tool step on those rows (refused before anything is fetched; a tool
// counts as installed only with its check file).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "base/text.h"
#include "bytes.h"
#include "crypto.h"
#include "file.h"
#include "https_server.h"
#include "port.h"
#include "setup/download.h"
#include "setup/toolchain.h"
#include "setup/worker.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using https_test::ServedDir;

namespace {

const std::string kSha(64, 'a');

std::string sha_of(const std::vector<u8>& b) {
  const auto d = vkx::crypto::sha256(b.data(), b.size());
  return vkx::hex(d.data(), d.size());
}

SetupConfig config(const testbed::TempDir& dir, const std::string& toolchain) {
  SetupConfig c;
  c.src = dir / "src";
  c.data = dir / "data";
  testbed::write_string(c.src / "data" / "toolchain.txt", toolchain);
  return c;
}

// What fetch_archive reported, in order.
struct Report {
  std::vector<std::string> log, status;
  std::vector<double> shares;
  FetchReport sink() {
    return {[this](const std::string& l) { log.push_back(l); },
            [this](const std::string& s) { status.push_back(s); },
            [this](double f) { shares.push_back(f); }};
  }
};

// A Set up run on `c` to its end (the steps after the tool step fail without the other tools,
// which the tests here do not need): the last view.
SetupView run_setup(const SetupConfig& c) {
  // The run sets this in the process's environment; the tests after these must not inherit it.
  const testbed::ScopedEnv unverified(L"VKMR_ALLOW_UNVERIFIED", nullptr);
  launcher::Setup setup;
  setup.start(c, [] { return true; });
  setup.wait();
  return setup.view();
}

// The row of a testbed tool with its archive at `url`, and `check` for its check field.
std::string row_of(const testbed::ToolArchive& t, const std::string& url, const std::string& check = {}) {
  return t.name + " " + t.sha256 + " " + t.into + " " + (check.empty() ? t.check : check) + " " + t.path + " build " +
         url + "\n";
}

}  // namespace

TEST(ToolList, ReadsRowsInFileOrder) {
  testbed::TempDir dir("vkmr-tools");
  const SetupConfig c = config(dir,
                               "# name sha into check path use url\n"
                               "llvm-mingw " + kSha + " . llvm llvm/bin build https://h/llvm.zip\r\n"
                               "short " + kSha + " . a a build\n"
                               "#cmake " + kSha + " . x x build https://h/x.zip\n"
                               "ninja\t" + kSha + "\tninja ninja ninja dev https://h/ninja-win.zip\n");
  const std::vector<Tool> rows = read_toolchain(c.src);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Tool{"llvm-mingw", kSha, ".", "llvm", "llvm/bin", "build", "https://h/llvm.zip"}));
  EXPECT_EQ(rows[1], (Tool{"ninja", kSha, "ninja", "ninja", "ninja", "dev", "https://h/ninja-win.zip"}));

  EXPECT_TRUE(read_toolchain(dir / "nowhere").empty());
  EXPECT_TRUE(read_toolchain({}).empty());
  fs::remove(c.src / "data" / "toolchain.txt");
  EXPECT_TRUE(read_toolchain(c.src).empty());
  fs::create_directories(c.src / "data" / "toolchain.txt");  // a folder of that name
  EXPECT_TRUE(read_toolchain(c.src).empty());
}

TEST(ToolList, PathPrefixAndCmake) {
  testbed::TempDir dir("vkmr-tools");
  const std::wstring tools = (dir / "data" / "tools").wstring();
  struct Row {
    const char* what;
    std::string toolchain;
    std::wstring prefix;
    fs::path cmake;
  } rows[] = {
      {"the three build rows",
       "llvm-mingw " + kSha + " . llvm-x llvm-x/bin build https://h/l.zip\n"
       "cmake " + kSha + " . cmake-x cmake-x/bin build https://h/c.zip\n"
       "ninja " + kSha + " ninja ninja ninja build https://h/n.zip\n",
       tools + L"\\llvm-x\\bin;" + tools + L"\\cmake-x\\bin;" + tools + L"\\ninja",
       fs::path(tools + L"\\cmake-x\\bin\\cmake.exe")},
      {"dev rows stay off PATH; cmake's row counts whatever its use",
       "cmake " + kSha + " . c c/bin dev https://h/c.zip\n"
       "ninja " + kSha + " ninja ninja ninja build https://h/n.zip\n"
       "cmake " + kSha + " . d d/bin build https://h/d.zip\n",
       tools + L"\\ninja;" + tools + L"\\d\\bin", fs::path(tools + L"\\c\\bin\\cmake.exe")},
      {"no build row, no cmake row", "ninja " + kSha + " ninja ninja ninja dev https://h/n.zip\n", L"",
       fs::path(L"cmake.exe")},
      {"CMake is not cmake", "CMake " + kSha + " . c c build https://h/c.zip\n", tools + L"\\c",
       fs::path(L"cmake.exe")},
      {"no rows", "", L"", fs::path(L"cmake.exe")},
  };
  for (const Row& r : rows) {
    const SetupConfig c = config(dir, r.toolchain);
    EXPECT_EQ(tool_path_prefix(c), r.prefix) << r.what;
    EXPECT_EQ(cmake_exe(c), r.cmake) << r.what;
  }

  SetupConfig no_data = config(dir, rows[0].toolchain);
  no_data.data.clear();
  EXPECT_EQ(tool_path_prefix(no_data), L"");
  EXPECT_EQ(cmake_exe(no_data), fs::path(L"cmake.exe"));
}

TEST(ToolList, ArchivePathAndStatus) {
  SetupConfig c;
  c.data = L"C:\\Games\\data";
  const Tool t{"ninja", kSha, "ninja", "ninja", "ninja", "build", "https://h/v1.12/ninja-win.zip"};
  EXPECT_EQ(archive_path(c, t), fs::path(L"C:\\Games\\data\\downloads\\ninja-win.zip"));
  EXPECT_EQ(archive_path(SetupConfig{}, t), fs::path());

  const struct {
    u64 received, total;
    std::string text;
  } rows[] = {
      {0, 0, "Downloading ninja"},
      {5 << 20, 0, "Downloading ninja"},
      {0, 10 << 20, "Downloading ninja: 0 / 10 MB"},
      {(3 << 20) + 1, 262144000, "Downloading ninja: 3 / 250 MB"},
      {(3 << 19), 3 << 20, "Downloading ninja: 2 / 3 MB"},  // 1.5 rounds to even
  };
  for (const auto& r : rows) EXPECT_EQ(download_status("ninja", r.received, r.total), r.text);
}

TEST(FetchArchive, DownloadsAndReports) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("cmake-x.zip", 3 << 20);
  testbed::TempDir dir("vkmr-fetch");
  const Tool t{"cmake", sha_of(body), ".", "cmake-x", "cmake-x/bin", "build", narrow(served.url("cmake-x.zip"))};
  const fs::path archive = dir / "downloads" / "cmake-x.zip";
  std::atomic<bool> cancel{false};
  Report rep;
  const Fetched f = fetch_archive(t, archive, rep.sink(), cancel);
  EXPECT_FALSE(f.cancelled);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(vkx::read_file(archive), body);
  EXPECT_EQ(rep.log, std::vector<std::string>{"downloading " + t.url});
  ASSERT_GE(rep.status.size(), 2u);
  EXPECT_EQ(rep.status.front(), "Downloading cmake");
  EXPECT_EQ(rep.status.back(), "Downloading cmake: 3 / 3 MB");
  EXPECT_EQ(rep.status.size(), rep.shares.size() + 1);
  ASSERT_FALSE(rep.shares.empty());
  EXPECT_DOUBLE_EQ(rep.shares.back(), 1.0);
  for (std::size_t i = 1; i < rep.shares.size(); ++i) EXPECT_GT(rep.shares[i], rep.shares[i - 1]);

  // In place with the pinned digest: nothing fetched, nothing said.
  Report again;
  EXPECT_EQ(fetch_archive(t, archive, again.sink(), cancel).error, "");
  EXPECT_EQ(https_test::hits(served.address("cmake-x.zip")), 1);
  EXPECT_TRUE(again.log.empty() && again.status.empty());

  // In place but different (an archive cut short): fetched again.
  testbed::write_string(archive, "short");
  EXPECT_EQ(fetch_archive(t, archive, FetchReport{}, cancel).error, "");
  EXPECT_EQ(vkx::read_file(archive), body);
  EXPECT_EQ(https_test::hits(served.address("cmake-x.zip")), 2);
}

// A digest that does not match, also one in upper case (never equal to the lower-case digest of
// the archive): fetched, then deleted with the pinned-digest sentence.
TEST(FetchArchive, WrongDigestDeletesTheArchive) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("llvm.zip", 100000);
  testbed::TempDir dir("vkmr-fetch");
  std::string upper = sha_of(body);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  int fetched = 0;
  for (const std::string& sha : {std::string(64, '0'), upper}) {
    const Tool t{"llvm-mingw", sha, ".", "llvm", "llvm/bin", "build", narrow(served.url("llvm.zip"))};
    const fs::path archive = dir / "downloads" / "llvm.zip";
    std::atomic<bool> cancel{false};
    const Fetched f = fetch_archive(t, archive, FetchReport{}, cancel);
    EXPECT_FALSE(f.cancelled);
    EXPECT_EQ(f.error,
              "The downloaded llvm-mingw archive does not match its pinned SHA-256 (data\\toolchain.txt).");
    EXPECT_EQ(https_test::hits(served.address("llvm.zip")), ++fetched);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(part_path(archive)));
  }
}

// Without a Content-Length the status stays "Downloading NAME" and the bar does not move.
TEST(FetchArchive, NoSizeNoByteCounts) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("n.zip", 3 << 20);
  testbed::TempDir dir("vkmr-fetch");
  const Tool t{"ninja", sha_of(body), "ninja", "ninja", "ninja", "build", narrow(served.url("n.zip", "nolength"))};
  std::atomic<bool> cancel{false};
  Report rep;
  EXPECT_EQ(fetch_archive(t, dir / "n.zip", rep.sink(), cancel).error, "");
  EXPECT_EQ(rep.status, std::vector<std::string>{"Downloading ninja"});
  EXPECT_TRUE(rep.shares.empty());
  EXPECT_EQ(vkx::read_file(dir / "n.zip"), body);
}

TEST(FetchArchive, FailedDownload) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("a.zip", 1000);
  testbed::TempDir dir("vkmr-fetch");
  std::atomic<bool> cancel{false};
  const std::string http = "http://localhost:" + std::to_string(https_test::port()) + "/a.zip";
  const std::string e404 = narrow(served.url("a.zip", "404"));
  const struct {
    std::string url, error;
  } rows[] = {
      {e404, "Download of cmake failed: download failed: the server answered 404 for " + e404},
      {http, "Download of cmake failed: not an https address: " + http},
  };
  for (const auto& r : rows) {
    const Tool t{"cmake", kSha, ".", "c", "c/bin", "build", r.url};
    const Fetched f = fetch_archive(t, dir / "a.zip", FetchReport{}, cancel);
    EXPECT_FALSE(f.cancelled);
    EXPECT_EQ(f.error, r.error);
    EXPECT_FALSE(fs::exists(dir / "a.zip"));
  }
}

TEST(FetchArchive, Cancelled) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("slow.zip", 4 << 20);
  testbed::TempDir dir("vkmr-fetch");
  const Tool t{"cmake", sha_of(body), ".", "c", "c/bin", "build", narrow(served.url("slow.zip", "slow"))};
  std::atomic<bool> cancel{false};
  FetchReport rep;
  rep.progress = [&](double) { cancel = true; };  // the player presses Cancel
  const Fetched f = fetch_archive(t, dir / "slow.zip", rep, cancel);
  EXPECT_TRUE(f.cancelled);
  EXPECT_EQ(f.error, "");
  EXPECT_FALSE(fs::exists(dir / "slow.zip"));
  EXPECT_FALSE(fs::exists(dir / "slow.zip.part"));
}

// A file Set up cannot use says what is wrong with it, naming it.
TEST(ToolList, SaysWhatIsWrongWithTheFile) {
  testbed::TempDir dir("vkmr-tools");
  const std::string row = "ninja " + kSha + " ninja ninja/ninja.exe ninja build https://h/ninja-win.zip";
  auto utf16 = [](const std::string& ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE") : std::string();
    for (char ch : ascii) out.append({ch, '\0'});
    return out;
  };
  const std::string missing = "data\\toolchain.txt is missing from the port's folder.";
  const std::string unreadable = "data\\toolchain.txt in the port's folder cannot be read.";
  const std::string not_text = "data\\toolchain.txt in the port's folder is not UTF-8 text.";
  const std::string no_tools = "data\\toolchain.txt in the port's folder lists no tools.";
  const struct {
    const char* what;
    const char* text;  // null: no file; "": a folder of that name
    std::string bytes;
    std::string error;
  } rows[] = {
      {"no file", nullptr, "", missing},
      {"a folder of that name", "", "", unreadable},
      {"an empty file", "x", "", no_tools},
      {"comments only", "x", "# name sha256 into check path use url\n# " + row + "\n", no_tools},
      {"comments and short rows", "x", "# tools\nshort " + kSha + " . a a build\n\n", no_tools},
      {"UTF-16 with its byte-order mark", "x", utf16("# tools\r\n" + row + "\r\n", true), not_text},
      {"UTF-16 without one", "x", utf16(row + "\n", false), not_text},
      {"a Latin-1 comment", "x", "# caf\xe9\n" + row + "\n", not_text},
      {"a UTF-8 byte-order mark is passed over", "x", "\xEF\xBB\xBF# tools\n" + row + "\n", ""},
      {"UTF-8 names", "x", "# caf\xc3\xa9\n" + row + "\n", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path file = dir / "src" / "data" / "toolchain.txt";
    std::error_code ec;
    fs::remove_all(file, ec);
    if (r.text && *r.text == 0) fs::create_directories(file);
    if (r.text && *r.text != 0) testbed::write_string(file, r.bytes);
    const ToolList list = load_toolchain(dir / "src");
    EXPECT_EQ(list.error, r.error);
    if (r.error.empty()) {
      ASSERT_EQ(list.tools.size(), 1u);
      EXPECT_EQ(list.tools[0].name, "ninja");
    } else {
      EXPECT_TRUE(list.tools.empty());
    }
    EXPECT_EQ(read_toolchain(dir / "src"), list.tools);
  }
  EXPECT_EQ(load_toolchain({}).error, missing);
}

// Every field that names a file or folder is a plain name below its own folder, or the list is
// refused with a sentence that names the row, its field and the value.
TEST(ToolList, RefusesFieldsThatReachOutsideTheirFolders) {
  testbed::TempDir dir("vkmr-tools");
  const std::string lead = "data\\toolchain.txt in the port's folder is refused: the row of ninja ";
  auto row = [](const std::string& into, const std::string& check, const std::string& path, const std::string& url) {
    return "ninja " + kSha + " " + into + " " + check + " " + path + " build " + url + "\n";
  };
  const std::string url = "https://h/ninja-win.zip";
  const struct {
    std::string text, error;
  } rows[] = {
      {row("ninja", "ninja/ninja.exe", "ninja", "https://h/ninja.zip?\\..\\..\\..\\x.zip"),
       lead + "downloads ninja.zip?\\..\\..\\..\\x.zip, which is not a file name inside downloads\\."},
      {row("ninja", "ninja/ninja.exe", "ninja", "https://h/a/.."),
       lead + "downloads .., which is not a file name inside downloads\\."},
      {row("ninja", "ninja/ninja.exe", "ninja", "https://h/dir/"),
       lead + "downloads , which is not a file name inside downloads\\."},
      {row("ninja", "ninja/ninja.exe", "ninja", "https://h/x.zip:stream"),
       lead + "downloads x.zip:stream, which is not a file name inside downloads\\."},
      {row("..\\..\\x", "ninja/ninja.exe", "ninja", url),
       lead + "unpacks into ..\\..\\x, which is not a folder inside tools\\."},
      {row("C:\\Games\\x", "ninja/ninja.exe", "ninja", url),
       lead + "unpacks into C:\\Games\\x, which is not a folder inside tools\\."},
      {row("\\x", "ninja/ninja.exe", "ninja", url), lead + "unpacks into \\x, which is not a folder inside tools\\."},
      {row("/x", "ninja/ninja.exe", "ninja", url), lead + "unpacks into /x, which is not a folder inside tools\\."},
      {row("a/../..", "ninja/ninja.exe", "ninja", url),
       lead + "unpacks into a/../.., which is not a folder inside tools\\."},
      {row("...", "ninja/ninja.exe", "ninja", url), lead + "unpacks into ..., which is not a folder inside tools\\."},
      {row("CON", "ninja/ninja.exe", "ninja", url), lead + "unpacks into CON, which is not a folder inside tools\\."},
      {row("ninja", "../ninja.exe", "ninja", url), lead + "checks for ../ninja.exe, which is not a name inside tools\\."},
      {row("ninja", "ninja/x.exe::$DATA", "ninja", url),
       lead + "checks for ninja/x.exe::$DATA, which is not a name inside tools\\."},
      {row("ninja", "ninja/ninja.exe", "..", url), lead + "puts .. on PATH, which is not a folder inside tools\\."},
      {row("ninja", "ninja/ninja.exe", "ninja/../../bin", url),
       lead + "puts ninja/../../bin on PATH, which is not a folder inside tools\\."},
      {row("ninja", "ninja/ninja.exe", "ninja", "https://h/" + std::string(70, 'n') + ".zip"), ""},
      {row("ninja", "ninja/ninja.exe", "ninja", "https://h/" + std::string(70, 'n') + ".zip?"),
       lead + "downloads " + std::string(57, 'n') + "..., which is not a file name inside downloads\\."},
      // Plain names of every kind pass: "." for tools\ itself, deeper names, either separator.
      {row(".", "a/b\\c.exe", "a\\b", url), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // A good row before the bad one: the whole list goes, so nothing of it is used.
    const SetupConfig c = config(dir, "cmake " + kSha + " . c/bin/cmake.exe c/bin build https://h/c.zip\n" + r.text);
    const ToolList list = load_toolchain(c.src);
    EXPECT_EQ(list.error, r.error);
    EXPECT_EQ(list.tools.size(), r.error.empty() ? 2u : 0u);
    if (!r.error.empty()) {
      EXPECT_EQ(tool_path_prefix(c), L"");
      EXPECT_EQ(cmake_exe(c), fs::path(L"cmake.exe"));
    }
  }
}

// A body larger than the most an archive may be stops the download with the reason.
TEST(FetchArchive, ABodyLargerThanAnyArchiveStops) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("huge.zip", 3 << 20);
  testbed::TempDir dir("vkmr-fetch");
  DownloadLimits limits;
  limits.max_bytes = 1 << 20;
  for (const char* fault : {"", "nolength"}) {
    const Tool t{"cmake", sha_of(body), ".", "c/c.exe", "c", "build", narrow(served.url("huge.zip", fault))};
    std::atomic<bool> cancel{false};
    const Fetched f = fetch_archive(t, dir / "huge.zip", FetchReport{}, cancel, limits);
    EXPECT_FALSE(f.cancelled);
    EXPECT_EQ(f.error, "Download of cmake failed: the server sends more than 1 MB for " + t.url +
                           ", more than the archive can be");
    EXPECT_FALSE(fs::exists(dir / "huge.zip"));
    EXPECT_FALSE(fs::exists(dir / "huge.zip.part"));
  }
}

// A list with a field that reaches outside its folder stops Set up at its first step, before
// anything is downloaded: the player's file beside the game data folder stays as it was.
TEST(ToolStep, ARefusedRowStopsSetUpBeforeAnythingIsFetched) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  testbed::TempDir dir("vkmr-toolstep");
  const std::vector<testbed::ToolArchive> tools = testbed::make_tool_archives(served.path());
  const testbed::ToolArchive& ninja = tools[2];
  testbed::write_string(dir / "mine.zip", "the player's own file\n");
  const std::string sneaky = narrow(served.url(ninja.file)) + "?\\..\\..\\mine.zip";
  const SetupConfig c = config(dir, row_of(ninja, narrow(served.url(ninja.file))) + row_of(ninja, sneaky));
  const SetupView v = run_setup(c);
  EXPECT_EQ(v.steps[kToolchain].state, StepState::Failed);
  EXPECT_EQ(v.error, "data\\toolchain.txt in the port's folder is refused: the row of ninja downloads ninja-win.zip?"
                     "\\..\\..\\mine.zip, which is not a file name inside downloads\\.");
  EXPECT_EQ(https_test::hits(served.address(ninja.file)), 0);
  EXPECT_FALSE(fs::exists(c.data / "downloads"));
  EXPECT_FALSE(fs::exists(tools_dir(c)));
  const std::vector<u8> mine = vkx::read_file(dir / "mine.zip");
  EXPECT_EQ(std::string(mine.begin(), mine.end()), "the player's own file\n");
}

// A tool's folder without the file its row names to check is no installed tool: Set up fetches
// and unpacks it again over what is there; with the file, it is left alone.
TEST(ToolStep, AToolCountsAsInstalledOnlyWithItsCheckFile) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  testbed::TempDir dir("vkmr-toolstep");
  const std::vector<testbed::ToolArchive> tools = testbed::make_tool_archives(served.path());
  const testbed::ToolArchive& ninja = tools[2];
  const SetupConfig c = config(dir, row_of(ninja, narrow(served.url(ninja.file))));
  const fs::path program = tools_dir(c) / "ninja" / "ninja.exe";
  ASSERT_EQ(ninja.check, "ninja/ninja.exe");
  testbed::write_string(tools_dir(c) / "ninja" / "notes.txt", "the folder stayed, its program went\n");

  const SetupView first = run_setup(c);
  EXPECT_EQ(first.steps[kToolchain].state, StepState::Done) << first.error;
  EXPECT_EQ(https_test::hits(served.address(ninja.file)), 1);
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::is_regular_file(tools_dir(c) / "ninja" / "notes.txt"));  // merged into, not replaced
  EXPECT_FALSE(fs::exists(c.data / "downloads" / (ninja.file + ".check")));

  const SetupView second = run_setup(c);
  EXPECT_EQ(second.steps[kToolchain].state, StepState::Skipped) << second.error;
  EXPECT_EQ(https_test::hits(served.address(ninja.file)), 1);
}

// The present tool list names a folder to check (ninja's own folder, the other tools' top
// folders): that folder without its program is no installed tool either, and the archive that
// brings the program back counts as installed.
TEST(ToolStep, ACheckFolderCountsAsInstalledOnlyWithItsProgram) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  testbed::TempDir dir("vkmr-toolstep");
  const std::vector<testbed::ToolArchive> tools = testbed::make_tool_archives(served.path());
  const testbed::ToolArchive& ninja = tools[2];
  const testbed::ToolArchive& cmake = tools[1];
  const std::string cmake_folder = cmake.check.substr(0, cmake.check.find('/'));
  ASSERT_EQ(cmake_folder, "cmake-4.4.3-windows-x86_64");
  const SetupConfig c = config(dir, row_of(ninja, narrow(served.url(ninja.file)), "ninja") +
                                        row_of(cmake, narrow(served.url(cmake.file)), cmake_folder));
  const fs::path program = tools_dir(c) / "ninja" / "ninja.exe";
  testbed::write_string(tools_dir(c) / "ninja" / "notes.txt", "the folder stayed, its program went\n");
  testbed::write_string(tools_dir(c) / cmake_folder / "share" / "notes.txt", "no cmake.exe here\n");
  testbed::write_string(tools_dir(c) / cmake_folder / "bin" / "cmcldeps.exe", "another program\n");
  for (const Tool& t : read_toolchain(c.src)) EXPECT_FALSE(tool_installed(c, t)) << t.name;

  const SetupView first = run_setup(c);
  EXPECT_EQ(first.steps[kToolchain].state, StepState::Done) << first.error;
  EXPECT_EQ(https_test::hits(served.address(ninja.file)), 1);
  EXPECT_EQ(https_test::hits(served.address(cmake.file)), 1);
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::is_regular_file(tools_dir(c) / cmake.check));
  for (const Tool& t : read_toolchain(c.src)) EXPECT_TRUE(tool_installed(c, t)) << t.name;

  const SetupView second = run_setup(c);
  EXPECT_EQ(second.steps[kToolchain].state, StepState::Skipped) << second.error;
  EXPECT_EQ(https_test::hits(served.address(ninja.file)), 1);
  EXPECT_EQ(https_test::hits(served.address(cmake.file)), 1);
}

// An archive that does not hold the file its row names to check fails the unpacking with a
// sentence, instead of being fetched again at every Set up.
TEST(ToolStep, AnArchiveWithoutItsCheckFileFailsTheUnpacking) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  testbed::TempDir dir("vkmr-toolstep");
  const std::vector<testbed::ToolArchive> tools = testbed::make_tool_archives(served.path());
  const testbed::ToolArchive& ninja = tools[2];
  const SetupConfig c = config(dir, row_of(ninja, narrow(served.url(ninja.file)), "ninja/samu.exe"));
  const SetupView v = run_setup(c);
  EXPECT_EQ(v.steps[kToolchain].state, StepState::Failed);
  EXPECT_EQ(v.error, "Unpacking ninja failed: the archive holds no ninja/samu.exe");
  EXPECT_FALSE(fs::exists(tools_dir(c) / "ninja" / "samu.exe"));
}

// Set up says what is wrong with a tool list it cannot use, at its first step.
TEST(ToolStep, AToolListSetUpCannotUseSaysWhy) {
  testbed::TempDir dir("vkmr-toolstep");
  std::string utf16 = "\xFF\xFE";
  for (char ch : "# tools\r\nninja " + kSha + " ninja ninja/ninja.exe ninja build https://h/ninja-win.zip\r\n")
    utf16.append({ch, '\0'});
  const struct {
    std::string text, error;
  } rows[] = {
      {"# name sha256 into check path use url\n# ninja " + kSha + " ninja ninja/ninja.exe ninja build https://h/n.zip\n",
       "data\\toolchain.txt in the port's folder lists no tools."},
      {utf16, "data\\toolchain.txt in the port's folder is not UTF-8 text."},
      {"ninja " + kSha + " ..\\..\\x ninja/ninja.exe ninja build https://h/n.zip\n",
       "data\\toolchain.txt in the port's folder is refused: the row of ninja unpacks into ..\\..\\x, which is not a "
       "folder inside tools\\."},
  };
  for (const auto& r : rows) {
    const SetupConfig c = config(dir, r.text);
    const SetupView v = run_setup(c);
    EXPECT_EQ(v.steps[kToolchain].state, StepState::Failed);
    EXPECT_EQ(v.error, r.error);
  }
}
