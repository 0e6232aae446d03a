// The main window as a player uses it, on the testbed's synthetic world.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver.h"
#include "file.h"
#include "testbed.h"

namespace {

using namespace driver;

// Control ids of the launcher's window.
enum : int {
  kDiscEdit = 100, kFilesEdit = 101, kDataEdit = 102, kDiscBrowse = 110, kFilesBrowse = 111,
  kPrepFiles = 112, kDataBrowse = 113, kDiscState = 120, kFilesState = 121, kDataState = 122,
  kPrepare = 140, kCancel = 141, kProgress = 143, kStatus = 144, kFps = 150, kMode = 151,
  kResolution = 152, kMore = 160, kPlay = 170,
};

const COLORREF kGreen = RGB(0, 120, 40), kRed = RGB(190, 30, 30);

// A launcher in a fresh source tree, the player's files of the testbed beside it, and a
// player's folder of its own (so every scenario has its own settings.ini).
struct Scenario {
  fs::path root = fresh_folder("scenario");
  fs::path tree = root / "port";
  fs::path exe;
  fs::path user = root / "user";
  testbed::World world;

  Scenario() {
    testbed::make_source_tree(tree);
    exe = copy_launcher(tree);
    world = testbed::make_world(root / "world", testbed::Sizes::small());
  }
  // launcher.ini with these folders chosen; extra lines go into [paths].
  void choose(const fs::path& disc, const fs::path& files, const std::string& extra = {}) const {
    write_text(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(disc) + "\r\nfiles = " + vkx::utf8_of(files) +
                                          "\r\nuser = " + vkx::utf8_of(user) + "\r\n" + extra);
  }
  fs::path settings() const { return user / "settings.ini"; }
};

const std::wstring kDiscOk = L"VORANTH: KESSMARE (BLUS47730, disc 01.00), EBOOT.elf";
const std::wstring kFilesOk =
    L"The 11 system modules of system software 4.93 and both .pic files";

TEST(Window, BeforeTheFirstCheckResult) {
  Scenario s;
  // Thousands of folders below the decrypted files' folder keep the first check busy.
  fs::path slow = s.root / "slow";
  for (int i = 0; i < 3000; ++i) fs::create_directories(slow / std::to_string(i % 60) / std::to_string(i));
  s.choose(s.world.disc, slow);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(control_text(w, kDiscState), L"Checking...");
  EXPECT_FALSE(enabled(w, kPrepare));
  EXPECT_TRUE(visible(w, kPrepare));
  EXPECT_FALSE(enabled(w, kPlay));
  EXPECT_FALSE(visible(w, kPrepFiles));
  EXPECT_FALSE(visible(w, kCancel));
  EXPECT_FALSE(visible(w, kProgress));
  // Then the check ends: no modules there, so Prepare files is offered in Set up's place.
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return !t.empty(); }),
            L"The decrypted system modules (.prx) are not in this folder.");
  EXPECT_TRUE(poll([&] { return visible(w, kPrepFiles); }));
  EXPECT_FALSE(visible(w, kPrepare));
  EXPECT_TRUE(shows_colour(control(w, kFilesState), kRed));
  EXPECT_EQ(l.close(), 0u);
}

TEST(Window, ChoosingTheFoldersChecksThem) {
  Scenario s;
  s.choose({}, {});
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t != L"Checking..."; }),
            L"Choose the game's folder (the one with PS3_GAME).");
  EXPECT_EQ(control_text(w, kStatus), L"Choose the game's folder: the copy of your disc, the folder with PS3_GAME in it.");

  // A wrong folder: red, with its reason.
  type_path(w, kDiscEdit, s.root.wstring());
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t.starts_with(L"Not"); }),
            L"Not a PS3 game folder: PS3_GAME\\PARAM.SFO is missing.");
  EXPECT_TRUE(shows_colour(control(w, kDiscState), kRed));
  EXPECT_FALSE(enabled(w, kPrepare));

  // The tested game folder and the decrypted files: both green, Set up enabled.
  type_path(w, kDiscEdit, s.world.disc.wstring());
  type_path(w, kFilesEdit, s.world.files.wstring());
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(shows_colour(control(w, kDiscState), kGreen));
  EXPECT_TRUE(shows_colour(control(w, kFilesState), kGreen));
  EXPECT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  EXPECT_FALSE(enabled(w, kPlay)) << "nothing is built yet";
  EXPECT_EQ(control_text(w, kStatus), L"Set up builds the game once (a few minutes).");

  // Leaving a box without a change starts no check.
  pass_through(w, kDiscEdit);
  EXPECT_EQ(control_text(w, kDiscState), kDiscOk);

  // The choices were saved.
  const std::string ini = read_text(s.tree / "launcher.ini");
  EXPECT_NE(ini.find("disc = " + vkx::utf8_of(s.world.disc) + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("files = " + vkx::utf8_of(s.world.files) + "\r\n"), std::string::npos) << ini;
  EXPECT_EQ(l.close(), 0u) << "closing while nothing runs asks nothing";
}

TEST(Window, BrowseChoosesTheFolders) {
  Scenario s;
  s.choose({}, {});
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  click(w, kDiscBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no folder chooser";
  EXPECT_EQ(text_of(chooser), L"The game's folder (it contains PS3_GAME)");
  choose_path(chooser, s.world.disc);
  // The decrypted executable lies with the decrypted files, not chosen yet.
  const std::wstring no_eboot = L"EBOOT.elf not found: decrypt PS3_GAME\\USRDIR\\EBOOT.BIN.";
  EXPECT_EQ(wait_text(w, kDiscState, [&](auto& t) { return t == no_eboot; }), no_eboot);
  EXPECT_EQ(control_text(w, kDiscEdit), s.world.disc.wstring());

  click(w, kFilesBrowse);
  chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(text_of(chooser), L"The folder with the decrypted files");
  choose_path(chooser, s.world.files);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(poll([&] { return enabled(w, kPrepare); }));

  // Cancelling the chooser changes nothing.
  click(w, kDiscBrowse);
  chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(poll([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); }));
  EXPECT_EQ(control_text(w, kDiscEdit), s.world.disc.wstring());
  EXPECT_EQ(control_text(w, kDiscState), kDiscOk);
  EXPECT_EQ(l.close(), 0u);
}

TEST(Window, OnlyTheNewestCheckIsShown) {
  Scenario s;
  fs::path slow = s.root / "slow";
  for (int i = 0; i < 3000; ++i) fs::create_directories(slow / std::to_string(i % 60) / std::to_string(i));
  s.choose(s.world.disc, s.world.files);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; });
  // A slow folder, then at once the good one again: the slow check ends last and is dropped.
  type_path(w, kFilesEdit, slow.wstring());
  type_path(w, kFilesEdit, s.world.files.wstring());
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  bool changed = poll([&] { return control_text(w, kFilesState) != kFilesOk; }, 3s);
  EXPECT_FALSE(changed) << "an older check's text appeared: " << control_text(w, kFilesState);
  EXPECT_EQ(l.close(), 0u);
}

TEST(Window, GameDataInsideTheGameFolder) {
  Scenario s;
  s.choose(s.world.disc, s.world.files, "install = " + vkx::utf8_of(s.world.disc / "data") + "\r\n");
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; });
  EXPECT_EQ(control_text(w, kDataEdit), (s.world.disc / "data").wstring());
  EXPECT_EQ(control_text(w, kDataState), L"Inside a game folder: Change... chooses another place.");
  EXPECT_TRUE(shows_colour(control(w, kDataState), kRed));
  EXPECT_EQ(control_text(w, kStatus),
            L"The game data cannot go into a game folder: Change... beside Game data chooses another place.");
  EXPECT_FALSE(enabled(w, kPrepare));
  EXPECT_EQ(l.close(), 0u);
}

TEST(Window, DisplayRow) {
  Scenario s;
  s.choose(s.world.disc, s.world.files);
  fs::create_directories(s.user);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(poll([&] { return fs::exists(s.settings()); })) << "the first read writes the defaults";
  EXPECT_EQ(combo_items(w, kMode), (std::vector<std::wstring>{L"Windowed", L"Borderless fullscreen", L"Fullscreen"}));
  EXPECT_EQ(combo_selection(w, kMode), 1);
  EXPECT_FALSE(enabled(w, kResolution)) << "borderless uses the monitor's own mode";
  EXPECT_TRUE(enabled(w, kMode));
  EXPECT_TRUE(enabled(w, kFps));
  EXPECT_EQ(l.close(), 0u);

  // An untested frame rate, and a window size chosen in windowed mode.
  std::string text = read_text(s.settings());
  auto replace = [&](const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("fps = 60", "fps = 90");
  replace("mode = borderless", "mode = windowed");
  replace("window = 1280x720", "window = 1000x700");  // not a size of the list: appended
  write_text(s.settings(), text);

  auto again = Launcher::start(s.exe);
  w = again.wait_window();
  ASSERT_TRUE(w);
  std::vector<std::wstring> fps = combo_items(w, kFps);
  ASSERT_FALSE(fps.empty());
  EXPECT_EQ(fps.back(), L"90 (untested)");
  EXPECT_EQ(combo_selection(w, kFps), static_cast<int>(fps.size()) - 1);
  choose(w, kFps, static_cast<int>(fps.size()) - 1);
  EXPECT_EQ(read_text(s.settings()), text) << "choosing the untested rate writes nothing";

  EXPECT_TRUE(enabled(w, kResolution));
  std::vector<std::wstring> sizes = combo_items(w, kResolution);
  ASSERT_GE(sizes.size(), 2u) << "a screen of at least 1280 x 720 (scripts/test starts one of 1280 x 800)";
  EXPECT_EQ(sizes.front(), L"1280 x 720");
  EXPECT_EQ(sizes.back(), L"1000 x 700");
  EXPECT_EQ(combo_selection(w, kResolution), static_cast<int>(sizes.size()) - 1);
  choose(w, kResolution, 0);
  std::string expected = text;
  expected.replace(expected.find("window = 1000x700"), 17, "window = 1280x720");
  EXPECT_EQ(read_text(s.settings()), expected) << "only the window line changes";
  EXPECT_EQ(again.close(), 0u);
}

}  // namespace
