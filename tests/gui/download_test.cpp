// Set up's downloads on the real window against a server that misbehaves: one that sends at
// 80 KiB/s, one that never answers the request, one that stops sending in the middle of the
// body and keeps the connection open (the testbed server's crawl, freeze and stall faults).
// Cancel reaches its text at once whatever the server does, and closing the window while a
// download stalls ends the launcher, so that the next start shows its window again. A launcher
// killed in the middle of a download leaves its part file, and the next Set up fetches only
// the rest.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../unit/https_server.h"
#include "driver.h"
#include "file.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;
using Clock = std::chrono::steady_clock;

const std::wstring kCancelled = L"Cancelled. Set up continues where it stopped.";
const std::wstring kFirstTool = L"llvm-mingw";

// The server the release's tool list names runs (run-gui-tests starts it).
#define REQUIRE_TOOL_SERVER()                                                                             \
  do {                                                                                                  \
    const char* port = std::getenv("VKMR_HTTPS_PORT");                                                  \
    if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)                      \
      GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests"; \
  } while (0)

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A release launcher in a fresh folder whose tool list fetches every archive through one fault
// of the server, the testbed's player's files beside it and a player's folder of its own. The
// game data goes to the launcher's default place, <launcher folder>\local.
struct DownloadScenario {
  fs::path root = fresh_folder("download");
  fs::path exe = root / "launcher" / "VKMR-Launcher.exe";
  fs::path data = root / "launcher" / "local";
  fs::path user = root / "user";
  testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  std::string fault;
  std::string first_archive;  // the first tool's archive, as the server counts its requests

  // With `first_only` the fault is in the first tool's address alone.
  explicit DownloadScenario(std::string how, bool first_only = false) : fault(std::move(how)) {
    const testbed::ReleaseBuild release = testbed::release_build();
    const fs::path tree = root / "sources";
    fs::copy(release.tree, tree, fs::copy_options::recursive);
    const fs::path list = tree / "data" / "toolchain.txt";
    std::string text = read_text(list), faulty;
    for (std::size_t at = 0;;) {
      const std::size_t hit = text.find(release.base_url, at);
      faulty += text.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
      if (hit == std::string::npos) break;
      faulty += release.base_url + (first_only && at != 0 ? "" : fault + "/");
      at = hit + release.base_url.size();
    }
    write_text(list, faulty);
    fs::create_directories(exe.parent_path());
    testbed::make_release_launcher(release.launcher, testbed::zip_tree(tree), exe);
    write_text(exe.parent_path() / "launcher.ini", "[paths]\r\nuser = " + vkx::utf8_of(user) + "\r\n");
    first_archive = "/" + fault + "/llvm-mingw-20260908-ucrt-x86_64.zip";
  }

  // Types the player's files in, waits for their verdicts, starts Set up and waits until the
  // first download is under way at the server: its request came, and for a body that flows,
  // bytes arrived (with the stall, half the body comes at once and the wait is for the rest).
  void start_download(HWND w) const {
    type_path(w, kDiscEdit, world.disc.wstring());
    type_path(w, kFilesEdit, world.files.wstring());
    ASSERT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
    ASSERT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
    ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
    click(w, kPrepare);
    const std::wstring downloading = L"Step 1 of 7: Downloading " + kFirstTool;
    const bool flows = fault == "crawl";  // bytes keep coming: the byte counts show
    ASSERT_TRUE(poll([&] {
      const std::wstring t = control_text(w, kStatus);
      return https_test::hits(first_archive) >= 1 && (flows ? t.starts_with(downloading + L": ") : t.starts_with(downloading));
    }, 60s)) << control_text(w, kStatus);
    // Well inside the wait for what the server never sends (for the stall: after the half it sends).
    Sleep(fault == "stall" ? 1500 : 500);
    ASSERT_TRUE(visible(w, kCancel));
  }

  // No archive or part file is left in the downloads folder.
  void expect_nothing_half_downloaded() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "downloads", ec))
      ADD_FAILURE() << "left in downloads: " << vkx::utf8_of(e.path().filename());
  }
};

}  // namespace

// Cancel while the server crawls or never answers: the cancel text comes at once, the next
// Set up can start, and nothing half-downloaded is left.
TEST(Download, CancelDuringASlowOrFrozenDownloadShowsTheCancelText) {
  REQUIRE_TOOL_SERVER();
  for (const char* fault : {"crawl", "freeze"}) {
    SCOPED_TRACE(fault);
    DownloadScenario s(fault);
    auto l = driver::Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    s.start_download(w);
    if (HasFatalFailure()) return;
    const auto t = Clock::now();
    click(w, kCancel);
    EXPECT_EQ(wait_text(w, kStatus, [](auto& x) { return x == kCancelled; }, 10s), kCancelled);
    const double took = seconds_since(t);
    std::printf("Cancel against %s: the cancel text after %.0f ms\n", fault, took * 1000);
    EXPECT_LT(took, 5.0) << "the goal is within 1 s (bench_cancel); this guards against waiting for the server";
    EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
    EXPECT_FALSE(visible(w, kCancel));
    s.expect_nothing_half_downloaded();
    if (std::string(fault) == "freeze") {
      EXPECT_TRUE(screenshot(w, screenshot_path("download-cancelled")));
    }
    EXPECT_EQ(l.close(), 0u);
  }
}

// Closing the window while a download stalls asks first; Yes ends the launcher at once, its
// single-instance lock goes with it, and the next start shows its window.
TEST(Download, ClosingTheWindowDuringAStalledDownloadEndsTheLauncher) {
  REQUIRE_TOOL_SERVER();
  DownloadScenario s("stall");
  {
    auto l = driver::Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    s.start_download(w);
    if (HasFatalFailure()) return;
    PostMessageW(w, WM_CLOSE, 0, 0);
    HWND box = wait_dialog(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(message_box_text(box), L"The launcher is still working. Stop it and close?");
    const auto t = Clock::now();
    answer(box, IDYES);
    EXPECT_EQ(l.wait_exit(10s), 0u) << "the launcher waited for the server";
    const double took = seconds_since(t);
    std::printf("closing during a stalled download: the process ended %.0f ms after Yes\n", took * 1000);
    EXPECT_LT(took, 5.0) << "the goal is within 2 s (bench_cancel); this guards against waiting for the server";
  }
  s.expect_nothing_half_downloaded();

  auto again = driver::Launcher::start(s.exe);
  HWND w = again.wait_window();
  EXPECT_TRUE(w) << "the second start showed no window";
  if (w) {
    EXPECT_EQ(again.close(), 0u);
  }
}

// The launcher killed while the first archive comes slowly: its part file stays, and the next
// start's Set up asks the server only for the rest, then runs to its end.
TEST(Download, AKilledDownloadResumesInTheNextSetUp) {
  REQUIRE_TOOL_SERVER();
  DownloadScenario s("crawlx1", true);  // 80 KiB/s for the first request only
  const std::string archive = "llvm-mingw-20260908-ucrt-x86_64.zip";
  const fs::path part = s.data / "downloads" / (archive + ".part");
  const std::uintmax_t size = fs::file_size(testbed::release_build().served / archive);
  std::uintmax_t kept = 0;
  {
    auto l = driver::Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    s.start_download(w);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(poll([&] {
      std::error_code ec;
      const std::uintmax_t n = fs::file_size(part, ec);
      return !ec && n >= size / 4;
    }, 60s)) << "the part file did not grow";
    EXPECT_EQ(l.kill(), 1u);
    kept = fs::file_size(part);
  }
  ASSERT_LT(kept, size) << "the archive came whole before the kill";
  std::printf("killed with %ju of %ju bytes in the part file\n", kept, size);

  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  // The folders were saved as they were typed; the checks judge them again.
  ASSERT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
  click(w, kPrepare);
  ASSERT_TRUE(poll([&] { return enabled(w, kPlay); }, 240s)) << control_text(w, kStatus);
  const std::string served =
      https_test::fetch_text(testbed::release_build().port, L"/served" + std::wstring(s.first_archive.begin(), s.first_archive.end()));
  const std::size_t space = served.find(' ');
  ASSERT_NE(space, std::string::npos) << "one request only: " << served;
  const std::uintmax_t again = std::strtoull(served.c_str() + space + 1, nullptr, 10);
  std::printf("the next Set up fetched %ju bytes of the %ju-byte archive\n", again, size);
  EXPECT_EQ(again, size - kept) << "bytes sent per request: " << served;
  EXPECT_LT(again, size);
  EXPECT_TRUE(fs::is_regular_file(s.data / "tools" / "llvm-mingw-20260908-ucrt-x86_64" / "bin" / "clang++.exe"));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(l.close(), 0u);
}
