// The main window as a player uses it, on the testbed's synthetic world.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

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

namespace {

// Every control of the window has painted what it shows.
bool painted(HWND main) {
  bool all = !waiting_for_paint(main);
  EnumChildWindows(
      main,
      [](HWND child, LPARAM p) {
        if (waiting_for_paint(child)) *reinterpret_cast<bool*>(p) = false;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// The window's client area at a DPI: 560 x 372 units.
SIZE client_at(unsigned dpi) { return {MulDiv(560, dpi, 96), MulDiv(372, dpi, 96)}; }

// Every row and the status line give their whole text to a tooltip, which shows on hover and
// follows the text when it changes. The untested game version's row is longer than its line.
TEST(Window, RowsAndTheStatusLineShowTheirWholeTextOnHover) {
  Scenario s;
  const fs::path other = s.root / "other-disc";
  testbed::make_disc(other, testbed::Disc::OtherVersion, testbed::Sizes::small());
  s.choose(other, s.world.files);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const std::wstring warn =
      wait_text(w, kDiscState, [](auto& t) { return t.starts_with(L"BLUS47730 disc 01.01."); });
  EXPECT_EQ(warn, L"BLUS47730 disc 01.01. This version of the game has not been tested: crashes or slow running are "
                  L"possible.");
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  for (int id : {kDiscState, kFilesState, kDataState, kStatus}) {
    EXPECT_FALSE(control_text(w, id).empty()) << id;
    EXPECT_EQ(tooltip_text(w, id), control_text(w, id)) << id;
  }
  EXPECT_EQ(tooltip_text(w, kDiscState), warn);

  HWND row = control(w, kDiscState);
  hover(row, 0.1);  // and rest there: the tip shows once the mouse stays still
  ASSERT_TRUE(poll([&] { return shown_tip(w) == row; }, 10s)) << "no tooltip over the game folder's row";
  EXPECT_TRUE(screenshot(w, screenshot_path("tooltip-untested-row")));

  // The tip follows its row's text.
  type_path(w, kDiscEdit, s.world.disc.wstring());
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(poll([&] { return tooltip_text(w, kDiscState) == kDiscOk; }));
  EXPECT_EQ(l.close(), 0u);
}

// The window at 96 and at 144 DPI with the longest texts of a first start: the status line's
// three lines about Prepare files and the untested game's row, cut by its ellipsis; each
// screenshot once more with the status line's tooltip shown.
TEST(Window, ScreenshotsAt96And144Dpi) {
  const std::wstring prepare =
      L"Prepare files makes the decrypted files with your RPCS3 (rpcs3.net) and the PS3 update file PS3UPDAT.PUP "
      L"4.93 (playstation.com); or Browse... chooses files you decrypted yourself.";
  for (unsigned dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    ScopedDpi at(dpi);
    Scenario s;
    const fs::path other = s.root / "other-disc", none = s.root / "nothing decrypted";
    testbed::make_disc(other, testbed::Disc::OtherVersion, testbed::Sizes::small(), testbed::kDefaultSeed, true);
    fs::create_directories(none);
    s.choose(other, none);
    auto l = Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, client_at(dpi).cx);
    EXPECT_EQ(client.bottom, client_at(dpi).cy);
    EXPECT_EQ(wait_text(w, kStatus, [&](auto& t) { return t == prepare; }), prepare) << "shown whole";
    ASSERT_TRUE(poll([&] { return visible(w, kPrepFiles); }));
    const std::string name = "window-" + std::to_string(dpi) + "dpi";
    EXPECT_TRUE(poll([&] { return painted(w); }));
    EXPECT_TRUE(screenshot(w, screenshot_path(name)));
    HWND status = control(w, kStatus);
    hover(status, 0.1);  // near its left end, so that the tip lies over the window
    ASSERT_TRUE(poll([&] { return shown_tip(w) == status; }, 10s)) << "no tooltip over the status line";
    EXPECT_TRUE(screenshot(w, screenshot_path(name + "-tooltip")));
    EXPECT_EQ(l.close(), 0u);
  }
}

}  // namespace
