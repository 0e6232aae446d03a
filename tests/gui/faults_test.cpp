// The launcher ended at any moment while the window rewrites settings.ini, and settings.ini on
// a full drive: the file is always whole, the next start goes on, and a save that cannot be
// made tells the player where and why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../unit/small_drive.h"
#include "driver.h"
#include "file.h"
#include "ini.h"
#include "testbed.h"

namespace {

using namespace driver;

constexpr int kFps = 150;

// Windows' own words for an error code, as the launcher quotes them.
std::wstring windows_words(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return text;
}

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
  Place(const fs::path& user) {
    testbed::make_source_tree(tree);
    exe = copy_launcher(tree);
    const testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
    write_text(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                          vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) + "\r\n");
    fs::create_directories(user);
  }
};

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

// Started, a burst of frame-rate changes, and ended as the task manager ends it after a delay
// that varies from one round to the next, so that the end falls before, inside and between
// the saves. After every round the file reads whole: every key of the first file, the frame
// rate one the window offers. The last start shows the file's frame rate, and its first save
// takes away whatever temporary files the ended ones left.
TEST(Faults, KillingTheLauncherWhileTheWindowRewritesSettingsLeavesThemWhole) {
  const fs::path user = fresh_folder("faults-user");
  const Place place(user);
  const fs::path settings = user / "settings.ini";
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
    for (int i = 0; i < 30; ++i) choose_posted(w, kFps, (round + i) % static_cast<int>(rates.size()));
    Sleep(static_cast<DWORD>(delays_ms[round]));  // when the end falls, not a wait for anything
    EXPECT_EQ(l->kill(), std::optional<DWORD>(1u));
    l.reset();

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

}  // namespace
