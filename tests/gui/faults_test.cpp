// The launcher ended at any moment while the window rewrites settings.ini, and settings.ini on
// a full drive: the file is always whole, the next start goes on, and a save that cannot be
// made tells the player where and why. A shortcut the launcher was saving when it ended: the
// next start, a newer release and the More menu's shortcuts item go on, and the player gets a
// whole one back through the menu.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../unit/small_drive.h"
#include "driver.h"
#include "file.h"
#include "ini.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using scenario::ComApartment;
using scenario::link_target;
using scenario::make_link;
using scenario::OwnRecord;

constexpr int kFps = 150;

// Chooses a box entry as the player does, without waiting for what the choice opens.
void choose_posted(HWND main, int id, int index) {
  HWND box = control(main, id);
  SendMessageW(box, CB_SETCURSEL, index, 0);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

// A source tree with a launcher, the testbed's world and a player's folder `user`.
struct Place {
  fs::path root = fresh_folder("faults");
  fs::path tree = root / "port", exe;
  testbed::World world;
  Place(const fs::path& user) {
    testbed::make_source_tree(tree);
    exe = copy_launcher(tree);
    world = testbed::make_world(root / "world", testbed::Sizes::small());
    write_text(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                          vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) + "\r\n");
    fs::create_directories(user);
  }
};

// Types `path` into a path box and then moves the focus away as a posted message, so that the
// save it brings runs after whatever was posted before it; the typing waits for the window.
void type_posted(HWND main, int id, const fs::path& path) {
  HWND box = control(main, id);
  SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_NORMAL, 10000, nullptr);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(box));
}

// The (section, key) pairs of a document.
std::set<std::string> keys_of(const vkx::Ini& ini) {
  std::set<std::string> keys;
  for (const char* section : {"display", "mouse", "keyboard", "menu"})
    for (const auto& [key, value] : ini.entries(section)) keys.insert(std::string(section) + "." + key);
  return keys;
}

// The temporary files of saves of settings.ini left in the player's folder.
std::vector<std::string> leftovers(const fs::path& user) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(user)) {
    const std::string name = vkx::utf8_of(e.path().filename());
    if (name != "settings.ini") names.push_back(name);
  }
  return names;
}

// The temporary files of saves of launcher.ini left beside it.
std::vector<std::string> ini_leftovers(const fs::path& tree) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tree)) {
    const std::string name = vkx::utf8_of(e.path().filename());
    if (name.rfind("launcher.ini.", 0) == 0) names.push_back(name);
  }
  return names;
}

// Started, a burst of frame-rate changes and of game folders typed in turn (each change of
// folder rewrites launcher.ini), and ended as the task manager ends it after a delay that
// varies from one round to the next, so that the end falls before, inside and between the
// saves. After every round both files read whole: every key of the first settings.ini, the
// frame rate one the window offers; launcher.ini with its three folders, the game folder one of
// those typed. The last start shows the file's frame rate, and its first saves take away
// whatever temporary files the ended ones left.
TEST(Faults, KillingTheLauncherWhileTheWindowRewritesSettingsLeavesThemWhole) {
  const fs::path user = fresh_folder("faults-user");
  const Place place(user);
  const fs::path settings = user / "settings.ini", ini = place.tree / "launcher.ini";
  const fs::path discs[] = {place.world.disc, place.root / "another disc"};
  fs::create_directories(discs[1]);
  std::set<std::string> first_keys;
  std::vector<std::wstring> rates;
  const int delays_ms[] = {0, 2, 5, 9, 14, 20, 30, 45, 70, 100};
  for (int round = 0; round < static_cast<int>(std::size(delays_ms)); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::optional<Launcher> l(Launcher::start(place.exe));
    HWND w = l->wait_window();
    ASSERT_TRUE(w);
    ASSERT_TRUE(poll([&] { return fs::exists(settings); }));
    if (first_keys.empty()) {
      first_keys = keys_of(vkx::Ini::load(settings));
      rates = combo_items(w, kFps);
      ASSERT_GE(rates.size(), 3u);
    }
    for (int i = 0; i < 30; ++i) {
      choose_posted(w, kFps, (round + i) % static_cast<int>(rates.size()));
      if (i % 3 == 0) type_posted(w, scenario::kDiscEdit, discs[(round + i / 3) % 2]);
    }
    Sleep(static_cast<DWORD>(delays_ms[round]));  // when the end falls, not a wait for anything
    EXPECT_EQ(l->kill(), std::optional<DWORD>(1u));
    l.reset();

    const vkx::Ini paths = vkx::Ini::load(ini);
    const std::string disc = paths.get_or("paths", "disc", "");
    EXPECT_TRUE(disc == vkx::utf8_of(discs[0]) || disc == vkx::utf8_of(discs[1])) << read_text(ini);
    EXPECT_EQ(paths.get_or("paths", "files", ""), vkx::utf8_of(place.world.files)) << read_text(ini);
    EXPECT_EQ(paths.get_or("paths", "user", ""), vkx::utf8_of(user)) << read_text(ini);

    const vkx::Ini now = vkx::Ini::load(settings);
    EXPECT_EQ(keys_of(now), first_keys) << read_text(settings);
    const std::string fps = now.get_or("display", "fps", "");
    bool offered = false;
    for (const std::wstring& rate : rates) offered = offered || vkx::utf8_of(fs::path(rate)) == fps;
    EXPECT_TRUE(offered || fps == "60" || fps == "display" || fps == "uncapped") << fps;
  }

  Launcher l = Launcher::start(place.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_posted(w, kFps, 0);
  EXPECT_TRUE(poll([&] { return vkx::Ini::load(settings).get_or("display", "fps", "") == vkx::utf8_of(fs::path(rates[0])); }));
  EXPECT_TRUE(poll([&] { return leftovers(user).empty(); })) << leftovers(user).front();
  EXPECT_EQ(keys_of(vkx::Ini::load(settings)), first_keys);
  const fs::path other = vkx::utf8_of(fs::path(control_text(w, scenario::kDiscEdit))) == vkx::utf8_of(discs[0]) ? discs[1] : discs[0];
  type_path(w, scenario::kDiscEdit, other.wstring());
  EXPECT_TRUE(poll([&] { return vkx::Ini::load(ini).get_or("paths", "disc", "") == vkx::utf8_of(other); })) << read_text(ini);
  EXPECT_TRUE(poll([&] { return ini_leftovers(place.tree).empty(); })) << ini_leftovers(place.tree).front();
  EXPECT_EQ(l.close(), 0u);
}

// The player's folder on a full drive: a change of the display row says where and why it was
// not saved (the folder and Windows' own sentence), the file keeps what it held, and no
// temporary file is left; once there is room again the same change is saved.
TEST(Faults, AFullDriveKeepsTheSettingsAndTheWindowSaysWhy) {
  const char* drive = std::getenv("VKMR_SMALL_DRIVE");
  if (!drive) {
    const char* why = std::getenv("VKMR_SMALL_DRIVE_SKIP");
    GTEST_SKIP() << "no small drive: " << (why ? why : "run the window tests through tests/gui/run-gui-tests");
  }
  const fs::path user = fs::path(std::string(drive) + "\\") / ("faults-user-" + std::to_string(GetCurrentProcessId()));
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{user};
  const Place place(user);
  const fs::path settings = user / "settings.ini";
  Launcher l = Launcher::start(place.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(poll([&] { return fs::exists(settings); }));
  const std::string before = read_text(settings);
  {
    const small_drive::Filler filler(user.parent_path() / ("filler-" + std::to_string(GetCurrentProcessId())));
    choose_posted(w, kFps, 0);
    HWND box = l.wait_message_box();
    ASSERT_TRUE(box);
    EXPECT_EQ(message_box_text(box), L"Settings not saved: " + user.wstring() + L": " + windows_words(ERROR_DISK_FULL));
    answer(box, IDOK);
    EXPECT_TRUE(poll([&] { return !IsWindow(box); }));
    EXPECT_EQ(read_text(settings), before);
    EXPECT_TRUE(leftovers(user).empty()) << leftovers(user).front();
  }
  choose_posted(w, kFps, 0);
  EXPECT_TRUE(poll([&] { return read_text(settings) != before; })) << "with room again the change is saved";
  EXPECT_EQ(vkx::Ini::load(settings).get_or("display", "fps", ""), vkx::utf8_of(fs::path(combo_items(w, kFps).at(0))));
  EXPECT_EQ(l.close(), 0u);
}


// ---- A shortcut cut short ------------------------------------------------------------------

// A known folder pointed at a folder of the test's, made first.
struct FolderAt {
  bool made;
  testbed::KnownFolderAt at;
  FolderAt(const wchar_t* value, const KNOWNFOLDERID& id, const fs::path& to)
      : made(fs::create_directories(to) || fs::is_directory(to)), at(value, id, to) {}
  bool done() const { return made && at.done(); }
};

// A release launcher of `version` at `exe`, with launcher.ini naming the player's folder.
void release_at(const fs::path& exe, const std::string& version, const fs::path& user) {
  fs::create_directories(exe.parent_path());
  ASSERT_TRUE(CopyFileW(testbed::release_build().launcher.c_str(), exe.c_str(), FALSE))
      << vkx::utf8_of(exe) << ": error " << GetLastError();
  testbed::set_launcher_version(exe, version);
  write_text(exe.parent_path() / "launcher.ini", "[paths]\r\nuser = " + vkx::utf8_of(user) + "\r\n");
}

std::string bytes_of(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) ? read_text(p) : std::string("(none)");
}

// Release 0.1.1 was saving the desktop shortcut (whole shortcuts made by it on the Desktop and
// in the Start menu beforehand) when it ended: the file at the shortcut's name is empty or cut
// in the middle. Ended while the More menu made them, the record says no; ended while a newer
// start followed the shortcuts, the record still names 0.1.1. Release 0.2.0 starts: nothing
// asks or waits; the damaged file, which cannot be read and so may not be the launcher's, is
// left as it is unless it was remade whole; the whole one follows 0.2.0. The menu's item then
// removes what is the launcher's (never the damaged file) and adds both again, whole, over it.
TEST(Faults, AShortcutCutShortIsLeftOrRemadeAndTheMenuMakesItWhole) {
  const struct {
    const char* what;
    std::size_t (*cut)(std::size_t whole);  // the bytes of the whole link left
    bool recorded;                          // the record says the shortcuts are made
  } rows[] = {
      {"empty, ended in the menu's Add", [](std::size_t) { return std::size_t{0}; }, false},
      {"cut in the middle, ended in the menu's Add", [](std::size_t n) { return n / 2; }, false},
      {"empty, ended while following a newer start", [](std::size_t) { return std::size_t{0}; }, true},
      {"cut in the middle, ended while following a newer start", [](std::size_t n) { return n / 2; }, true},
  };
  const std::wstring remove = L"Remove the desktop shortcut and Start menu entry";
  const std::wstring add = L"Add a desktop shortcut and Start menu entry";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path root = fresh_folder("faults-shortcuts");
    const fs::path older = root / "VKMR 0.1.1" / "VKMR-Launcher.exe", newer = root / "VKMR 0.2.0" / "VKMR-Launcher.exe";
    const fs::path desktop_lnk = root / "Desktop" / "VORANTH KESSMARE.lnk";
    const fs::path menu_lnk = root / "Start Menu" / "Programs" / "VORANTH KESSMARE.lnk";
    const ComApartment com;
    const OwnRecord record;
    const FolderAt desktop(L"Desktop", FOLDERID_Desktop, desktop_lnk.parent_path());
    const FolderAt programs(L"Programs", FOLDERID_Programs, menu_lnk.parent_path());
    ASSERT_TRUE(desktop.done() && programs.done()) << "the Desktop and Programs folders could not be pointed at the test's own";
    release_at(older, "0.1.1", root / "user");
    release_at(newer, "0.2.0", root / "user");
    ASSERT_TRUE(make_link(desktop_lnk, older));
    ASSERT_TRUE(make_link(menu_lnk, older));
    const std::string whole = read_text(desktop_lnk);
    const std::string damaged = whole.substr(0, r.cut(whole.size()));
    write_text(desktop_lnk, damaged);
    // The shell's loader can read past the end of a link cut short: the test reads the desktop
    // shortcut through it only once it no longer holds the damaged bytes.
    const auto desktop_target = [&] { return bytes_of(desktop_lnk) == damaged ? fs::path() : link_target(desktop_lnk); };
    write_text(record.path, r.recorded ? "[shortcuts]\r\nanswer = yes\r\ndesktop = " + vkx::utf8_of(desktop_lnk) +
                                             "\r\nstart_menu = " + vkx::utf8_of(menu_lnk) + "\r\ntarget = " +
                                             vkx::utf8_of(older) + "\r\nversion = 0.1.1\r\n"
                                       : std::string("[shortcuts]\r\nanswer = no\r\n"));

    Launcher l = Launcher::start(newer);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    if (r.recorded) {
      // Wine's shell waits up to 10 s for its menu builder after each link it saves.
      EXPECT_TRUE(poll([&] { return link_target(menu_lnk) == newer; }, 60s)) << "the whole one follows the newer release";
      EXPECT_TRUE(poll([&] { return vkx::path_of_utf8(record.read().get_or("shortcuts", "target", "")) == newer; }, 60s));
    }
    const std::vector<MenuItem> items = more_menu_items(w);
    EXPECT_FALSE(wait_dialog(w, 500ms)) << "nothing asks or warns";
    const bool remade = desktop_target() == newer;
    EXPECT_TRUE(remade || bytes_of(desktop_lnk) == damaged)
        << "the damaged file is left as it is or made whole: " << desktop_target();
    EXPECT_EQ(link_target(menu_lnk), r.recorded ? newer : older) << "a shortcut not recorded is never followed";

    if (r.recorded) {
      const MenuItem* item = find_item(items, remove);
      ASSERT_TRUE(item && !item->greyed) << "the item reads otherwise while the shortcuts are made";
      ASSERT_TRUE(choose_menu(w, {remove}));
      EXPECT_TRUE(poll([&] { return !fs::exists(menu_lnk); }, 60s)) << "the launcher's whole shortcut is removed";
      EXPECT_TRUE(poll([&] { return record.read().get_or("shortcuts", "answer", "") == "no"; }, 60s));
      if (remade)
        EXPECT_TRUE(poll([&] { return !fs::exists(desktop_lnk); }));
      else
        EXPECT_EQ(bytes_of(desktop_lnk), damaged) << "a file that cannot be read is never taken for the launcher's";
    }
    const std::vector<MenuItem> now = more_menu_items(w);
    ASSERT_TRUE(find_item(now, add) && !find_item(now, add)->greyed);
    ASSERT_TRUE(choose_menu(w, {add}));
    EXPECT_TRUE(poll([&] { return desktop_target() == newer && link_target(menu_lnk) == newer; }, 60s))
        << "desktop: " << desktop_target() << ", Start menu: " << link_target(menu_lnk);
    EXPECT_TRUE(poll([&] { return record.read().get_or("shortcuts", "answer", "") == "yes"; }, 60s));
    EXPECT_FALSE(wait_dialog(w, 500ms)) << "no warning when both were made";
    const vkx::Ini after = record.read();
    EXPECT_EQ(vkx::path_of_utf8(after.get_or("shortcuts", "desktop", "")), desktop_lnk);
    EXPECT_EQ(vkx::path_of_utf8(after.get_or("shortcuts", "target", "")), newer);
    EXPECT_EQ(l.close(), 0u);
  }
}

}  // namespace
