// The game data folder's drive on the real window: a drive Set up would fail on an hour later
// (a network share, a drive with too little room) is said in the game data row and the status
// line with the place that works, and Set up stays disabled.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "driver.h"
#include "file.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

struct Chosen : scenario::Launcher {
  testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  explicit Chosen(const std::string& name) : scenario::Launcher(name) {}
};

// Starts the launcher with `data` as its game data folder and checks the row, the status line's
// beginning and end, and that Set up cannot start.
void expect_refused(Chosen& s, const fs::path& data, const std::wstring& row, const std::wstring& begins) {
  s.choose(s.world.disc, s.world.files, "install = " + vkx::utf8_of(data) + "\r\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_EQ(control_text(w, kDataEdit), data.wstring());
  EXPECT_EQ(control_text(w, kDataState), row);
  EXPECT_TRUE(shows_colour(control(w, kDataState), kRed));
  const std::wstring says = tooltip_text(w, kStatus);
  EXPECT_EQ(says.substr(0, begins.size()), begins) << vkx::utf8_of(fs::path(says));
  EXPECT_TRUE(says.ends_with(L") works.") || says.ends_with(L"GB free works.")) << vkx::utf8_of(fs::path(says));
  EXPECT_FALSE(enabled(w, kPrepare)) << "Set up cannot start";
  EXPECT_TRUE(screenshot(w, screenshot_path("drive-" + vkx::utf8_of(data.filename()))));
  EXPECT_EQ(l.close(), 0u);
}

// A share (Wine maps \\server\share to its prefix's dosdevices\unc\server\share, which the test
// makes): a network drive, whatever its room.
TEST(Drive, ANetworkShareIsRefusedWithAPlaceThatWorks) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) GTEST_SKIP() << "no WINEPREFIX: the share cannot be made";
  const fs::path share = testbed::from_build(prefix) / "dosdevices" / "unc" / "vkmr-nas" / "games";
  fs::create_directories(share);
  const fs::path data = L"\\\\vkmr-nas\\games\\VKMR share";
  std::error_code ec;
  if (!fs::is_directory(L"\\\\vkmr-nas\\games", ec)) GTEST_SKIP() << "Wine does not map the share to " << share.string();
  Chosen s("network");
  expect_refused(s, data, L"It is on a network drive, where the build breaks (Change...).",
                 data.wstring() + L" is on a network drive: Set up writes thousands of files there for an hour, "
                                  L"and one dropped connection breaks the build. A folder on ");
  fs::remove(share);
  fs::remove(share.parent_path());
}

// A drive letter Windows reports as a network drive (DRIVE_REMOTE). Wine reports it for a drive
// marked "network" in HKLM\Software\Wine\Drives, read when its server starts, which the suite's
// shared server does not allow: a run by hand names such a drive in VKMR_NETWORK_DRIVE ("N:").
TEST(Drive, ANetworkDriveLetterIsRefusedWithAPlaceThatWorks) {
  const char* drive = std::getenv("VKMR_NETWORK_DRIVE");
  if (!drive || !*drive) GTEST_SKIP() << "no network drive: VKMR_NETWORK_DRIVE names none";
  const std::wstring root = fs::path(std::string(drive) + "\\").wstring();
  ASSERT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_REMOTE)) << drive;
  const fs::path data = fs::path(root) / "VKMR net";
  Chosen s("network-letter");
  expect_refused(s, data, L"It is on a network drive, where the build breaks (Change...).",
                 data.wstring() + L" is on a network drive: Set up writes thousands of files there for an hour, "
                                  L"and one dropped connection breaks the build. A folder on ");
}

// A drive of 2 MiB (run-gui-tests mounts a tmpfs as a drive of the prefix): too little room for
// Set up at its fullest.
TEST(Drive, ASmallDriveIsRefusedWithAPlaceThatWorks) {
  const char* drive = std::getenv("VKMR_SMALL_DRIVE");
  if (!drive) {
    const char* why = std::getenv("VKMR_SMALL_DRIVE_SKIP");
    GTEST_SKIP() << (why ? why : "no small drive: run the window tests through tests/gui/run-gui-tests");
  }
  const fs::path root = fs::path(std::string(drive) + "\\");
  Chosen s("small");
  expect_refused(s, root / "VKMR small", L"Its drive has 2 MB free; Set up needs 3.8 GB (Change...).",
                 L"Set up needs 3.8 GB on " + root.wstring() + L" at its fullest, and the drive has 2 MB free. A folder on ");
}

}  // namespace
