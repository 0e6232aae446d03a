// Two launchers on one game data folder, as a newer release extracted beside an older one
// makes them: while the first builds there, the second's "Use it" does not replace the
// sources under the build, and its Set up does not start; each says that another launcher is
// working on the folder. Once the first has ended, the second goes ahead.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdlib>

#include "crypto.h"
#include "driver.h"
#include "file.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

constexpr int kUseIt = 1001;
const std::wstring kCancelled = L"Cancelled. Set up continues where it stopped.";

fs::path record() {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out / "VKMR Port" / "installs.ini";
}

std::string identity_of(const std::vector<u8>& zip) {
  const auto d = vkx::crypto::sha256(zip.data(), zip.size());
  return vkx::hex(d.data(), d.size());
}

std::wstring busy(const fs::path& data) {
  return L"Another launcher is working on " + data.wstring() + L": try again when it has finished.";
}

// The next dialog of the window once `previous` is gone.
HWND next_dialog(HWND wnd, HWND previous) {
  poll([&] { return !IsWindow(previous); });
  return wait_dialog(wnd);
}

bool setup_enabled(HWND w) { return visible(w, kPrepare) && enabled(w, kPrepare); }

TEST(DataLock, ASecondLauncherWaitsWhileTheFirstBuildsInTheFolder) {
  const char* port = std::getenv("VKMR_HTTPS_PORT");
  if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)
    GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests";
  OwnRecord own;
  const testbed::ReleaseBuild release = testbed::release_build();
  const fs::path root = fresh_folder("two-launchers");
  const testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  // The first launcher's build waits in its configure step until it is cancelled.
  const fs::path faults = root / "faults.txt";
  write_text(faults, "cmake.configure=sleep:90000\n");
  testbed::ScopedEnv faults_env(L"VKMR_TESTBED_FAULTS", L"@" + faults.wstring());

  // The older release with its install (Prepare files made the decrypted files there).
  const fs::path old_dir = root / "VKMR-Port-0.1.1", data = old_dir / "local";
  const fs::path old_exe = old_dir / "VKMR-Launcher.exe";
  fs::create_directories(old_dir);
  fs::copy_file(release.launcher, old_exe);
  testbed::make_files(data / "decrypted", testbed::Modules::Fw493, testbed::Sizes::small());
  write_text(old_dir / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                           vkx::utf8_of(data / "decrypted") + "\r\ninstall = " +
                                           vkx::utf8_of(data) + "\r\nuser = " + vkx::utf8_of(root / "user") + "\r\n");
  // The newer release beside it: other sources, no launcher.ini yet.
  const fs::path tree = root / "next-sources";
  fs::copy(release.tree, tree, fs::copy_options::recursive);
  write_text(tree / "src" / "runtime" / "gpu.cpp", "// the next release's gpu.cpp\n");
  const std::vector<u8> next_zip = testbed::zip_tree(tree);
  const fs::path new_exe = root / "VKMR-Port-0.1.2" / "VKMR-Launcher.exe";
  fs::create_directories(new_exe.parent_path());
  testbed::make_release_launcher(release.launcher, next_zip, new_exe);
  const std::string old_identity = vkx::crypto::sha256_file_hex(vkx::utf8_of(release.sources_zip)) + "\n";

  // The first builds.
  auto first = driver::Launcher::start(old_exe);
  HWND w1 = first.wait_window();
  ASSERT_TRUE(w1);
  ASSERT_TRUE(poll([&] { return setup_enabled(w1); }, 60s)) << control_text(w1, kStatus);
  click(w1, kPrepare);
  ASSERT_EQ(wait_text(w1, kStatus, [](auto& t) { return t.starts_with(L"Step 2 of 7: "); }, 60s).substr(0, 13),
            L"Step 2 of 7: ");
  ASSERT_EQ(read_text(data / "source" / ".launcher-source"), old_identity);

  // The second takes the install: its sources would replace the ones the build reads.
  auto second = driver::Launcher::start(new_exe);
  HWND w2 = second.wait_window();
  ASSERT_TRUE(w2);
  HWND offer = wait_dialog(w2);
  ASSERT_TRUE(offer) << "no offer of the earlier install";
  PostMessageW(offer, TDM_CLICK_BUTTON, kUseIt, 0);
  HWND box = next_dialog(w2, offer);
  ASSERT_TRUE(box) << "Use it said nothing";
  EXPECT_EQ(message_box_text(box), busy(data));
  EXPECT_TRUE(screenshot(box, screenshot_path("data-lock-use-it")));
  answer(box, IDOK);
  EXPECT_EQ(wait_text(w2, kDataEdit, [&](auto& t) { return t == data.wstring(); }), data.wstring());
  EXPECT_EQ(read_text(data / "source" / ".launcher-source"), old_identity) << "the build's sources stay";
  EXPECT_FALSE(fs::exists(data / "source.new"));
  EXPECT_TRUE(visible(w1, kCancel)) << "the first still builds";

  // Its Set up does not start either.
  ASSERT_TRUE(poll([&] { return setup_enabled(w2); }, 60s)) << control_text(w2, kStatus);
  click(w2, kPrepare);
  box = wait_dialog(w2);
  ASSERT_TRUE(box) << "Set up said nothing";
  EXPECT_EQ(message_box_text(box), busy(data));
  answer(box, IDOK);
  EXPECT_TRUE(poll([&] { return !IsWindow(box); }));
  EXPECT_FALSE(visible(w2, kCancel));
  EXPECT_EQ(read_text(data / "source" / ".launcher-source"), old_identity);

  // The first ends: the second's Set up goes ahead with its own sources.
  click(w1, kCancel);
  EXPECT_EQ(wait_text(w1, kStatus, [](auto& t) { return t == kCancelled; }, 30s), kCancelled);
  click(w2, kPrepare);
  EXPECT_TRUE(poll([&] { return visible(w2, kCancel); }, 60s)) << control_text(w2, kStatus);
  EXPECT_EQ(read_text(data / "source" / ".launcher-source"), identity_of(next_zip) + "\n");
  click(w2, kCancel);
  EXPECT_EQ(wait_text(w2, kStatus, [](auto& t) { return t == kCancelled; }, 30s), kCancelled);
  EXPECT_EQ(second.close(), 0u);
  EXPECT_EQ(first.close(), 0u);
}

}  // namespace
