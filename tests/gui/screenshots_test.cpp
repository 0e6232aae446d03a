// The README's pictures, taken from the real release launcher at 96 DPI with the testbed's
// player's files: the window at rest, Set up running, a failure shown in place, the More menu
// open and the removal question. Each scenario checks that the window shows what its picture is of;
// scripts/screenshots runs them and copies the pictures (scratch\screenshots\docs-*.png) into
// docs/.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "driver.h"
#include "file.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

// A fresh folder C:\Games\<name> of the prefix, so that the pictures show paths as a player's
// machine has them, not the build's.
fs::path picture_folder(const std::string& name) {
  const fs::path dir = fs::path(L"C:\\Games") / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

// A release launcher in a fresh folder with the testbed's player's files chosen in
// launcher.ini, and the stand-ins' fault switches.
struct Shot {
  fs::path root;
  fs::path exe;
  fs::path faults_file;
  testbed::World world;
  testbed::ScopedEnv faults_env;
  ScopedDpi dpi{96};

  explicit Shot(const std::string& name)
      : root(picture_folder(name)),
        exe(root / "VORANTH KESSMARE" / "VKMR-Launcher.exe"),
        faults_file(root / "faults.txt"),
        world(testbed::make_world(root / "world", testbed::Sizes::small())),
        faults_env(L"VKMR_TESTBED_FAULTS", L"@" + faults_file.wstring()) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(testbed::release_build().launcher, exe);
    write_text(exe.parent_path() / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                                       vkx::utf8_of(world.files) + "\r\nuser = " +
                                                       vkx::utf8_of(root / "user") + "\r\n");
    write_text(faults_file, "");
  }
};

// Once the window and its controls have painted.
void painted(HWND w) {
  poll([&] {
    if (waiting_for_paint(w)) return false;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (waiting_for_paint(c)) return false;
    return true;
  }, 3s);
}

fs::path docs_shot(const std::string& name) { return screenshot_path("docs-" + name); }

int bar(HWND w) { return static_cast<int>(SendMessageW(control(w, kProgress), PBM_GETPOS, 0, 0)); }

// The window at rest with both rows good and Set up offered; then Set up running, taken in its
// build step with the bar well on; then the removal question with the list of what Set up made.
TEST(Screenshots, TheWindowAtRestSetUpRunningAndTheRemovalQuestion) {
  const char* port = std::getenv("VKMR_HTTPS_PORT");
  if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)
    GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests";
  Shot s("Set up");
  // Each compile a little slowed, so that the build shows.
  write_text(s.faults_file, "clang++=sleep:150\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
  EXPECT_TRUE(poll([&] { return control_text(w, kDataState).starts_with(L"Set up puts about "); }))
      << vkx::utf8_of(fs::path(control_text(w, kDataState)));
  EXPECT_EQ(control_text(w, kStatus), L"Set up builds the game once (a few minutes).");
  EXPECT_FALSE(enabled(w, kPlay));
  painted(w);
  EXPECT_TRUE(screenshot(w, docs_shot("window-at-rest")));

  click(w, kPrepare);
  bool shot = false;
  std::wstring status;
  poll([&] {
    status = control_text(w, kStatus);
    if (status == L"Step 6 of 7: Build the game" && bar(w) > 600 && visible(w, kCancel)) {
      painted(w);
      shot = screenshot(w, docs_shot("setup-running"));
    }
    return shot || enabled(w, kPlay);
  }, 240s);
  EXPECT_TRUE(shot) << "Set up was never seen building; the status line: " << vkx::utf8_of(fs::path(status));
  EXPECT_TRUE(poll([&] { return enabled(w, kPlay); }, 240s));
  // The shortcut question after the first Set up of this Windows user, when it comes.
  if (HWND box = wait_dialog(w, 5s)) answer(box, IDCANCEL);

  // The removal question lists what Set up made; Cancel leaves it all.
  ASSERT_TRUE(choose_menu(w, {L"Remove game data..."}));
  HWND q = wait_dialog(w);
  ASSERT_TRUE(q) << "no removal question";
  const std::vector<std::wstring> texts = dialog_texts(q);
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Remove the game data?"), texts.end());
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::wstring& t) { return t.starts_with(L"From "); }))
      << "no list of what goes";
  EXPECT_TRUE(poll([&] { return !waiting_for_paint(q); }, 3s));
  EXPECT_TRUE(screenshot(q, docs_shot("removal-question")));
  click_answer(q, IDCANCEL);
  EXPECT_TRUE(poll([&] { return !IsWindow(q); }));
  EXPECT_TRUE(fs::is_regular_file(s.exe.parent_path() / "local" / "build" / "vkmr.exe"));
  EXPECT_EQ(l.close(), 0u);
}

// A problem shown in place: four of the decrypted modules gone, the row says which in red and
// Prepare files is offered beside it.
TEST(Screenshots, AFailureShownInPlace) {
  Shot s("Failure");
  for (const char* name : {"libsail.prx", "libpamf.prx", "libdmux.prx", "libadec.prx"}) fs::remove(s.world.files / name);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  const std::wstring row = wait_text(w, kFilesState, [](auto& t) { return t.starts_with(L"Missing: "); });
  EXPECT_TRUE(row.starts_with(L"Missing: ") && row.ends_with(L"(4 of 11 system modules).")) << vkx::utf8_of(fs::path(row));
  EXPECT_TRUE(shows_colour(control(w, kFilesState), kRed));
  EXPECT_TRUE(poll([&] { return visible(w, kPrepFiles); }));
  EXPECT_FALSE(enabled(w, kPlay));
  painted(w);
  EXPECT_TRUE(screenshot(w, docs_shot("failure-in-place")));
  EXPECT_EQ(l.close(), 0u);
}

// The More menu open over the window at rest.
TEST(Screenshots, TheMoreMenuOpen) {
  Shot s("Menu");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return enabled(w, kMore); }));
  const std::vector<MenuItem> items = more_menu_items(w);
  EXPECT_TRUE(find_item(items, L"Remove game data...")) << items.size() << " items";
  EXPECT_TRUE(find_item(items, L"Choose keys.txt..."));
  painted(w);
  EXPECT_TRUE(screenshot_more_menu(w, docs_shot("more-menu")));
  EXPECT_TRUE(poll([&] { return more_menu_items(w).size() == items.size(); })) << "the menu closed after the picture";
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
