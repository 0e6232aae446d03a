// The tool list as Set up uses it: reading data\toolchain.txt, the tools' PATH prefix, cmake.exe,
// and fetching one tool's archive against the local HTTPS server (a wrong digest, an archive
// already in place, no Content-Length, failures and cancel).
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
#include "setup/download.h"
#include "setup/toolchain.h"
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
