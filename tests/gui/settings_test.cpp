// The settings file as the window changes it, when the player protects it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "file.h"
#include "testbed.h"

namespace {

using namespace driver;

enum : int { kFps = 150, kMode = 151, kResolution = 152 };

// Chooses a box entry as the player does, without waiting for what the choice opens (a message
// box would hold a sent message until it is answered).
void choose_posted(HWND main, int id, int index) {
  HWND box = control(main, id);
  SendMessageW(box, CB_SETCURSEL, index, 0);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

// A launcher on the testbed's world with a player's folder of its own, its window up and its
// settings.ini written with the defaults.
struct Running {
  fs::path root = fresh_folder("scenario");
  fs::path tree = root / "port", user = root / "user", settings = user / "settings.ini";
  std::optional<Launcher> launcher;
  HWND w = nullptr;

  Running() {
    testbed::make_source_tree(tree);
    const fs::path exe = copy_launcher(tree);
    const testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
    write_text(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                          vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) + "\r\n");
    fs::create_directories(user);
    launcher.emplace(Launcher::start(exe));
    w = launcher->wait_window();
    if (w) poll([&] { return fs::exists(settings); });
  }
  // settings.ini as another program writes it: each key's line replaced by the new one. The
  // new file replaces the old one in one step, as an editor saves: a launcher reading the file
  // meanwhile (its start-up, a check's end) never meets it half written, which it would complete
  // with the defaults. A replace the launcher's open file refuses for a moment is tried again.
  std::string rewrite(const std::vector<std::pair<std::string, std::string>>& lines) const {
    std::string text = read_text(settings);
    for (const auto& [from, to] : lines) {
      const std::size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    const fs::path written = fs::path(settings).concat(".new");
    write_text(written, text);
    EXPECT_TRUE(poll([&] { return MoveFileExW(written.c_str(), settings.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }, 5s));
    return text;
  }
  std::wstring selected(int id) const {
    const std::vector<std::wstring> items = combo_items(w, id);
    const int i = combo_selection(w, id);
    return i >= 0 && static_cast<std::size_t>(i) < items.size() ? items[i] : std::wstring();
  }
};

// A window of the test's own that takes the foreground from the launcher.
struct Decoy {
  HWND wnd = CreateWindowExW(0, L"STATIC", L"decoy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
  Decoy() { SetForegroundWindow(wnd); }
  ~Decoy() { DestroyWindow(wnd); }
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
};

// Another program (the game's own settings screen, an editor) changed the display settings
// while the launcher ran in the background: made active again, the window shows them, and
// showing them writes nothing.
TEST(Settings, TheDisplayRowShowsTheFileAsItIsWhenTheWindowIsActiveAgain) {
  Running r;
  ASSERT_TRUE(r.w);
  ASSERT_EQ(r.selected(kMode), L"Borderless fullscreen") << "the defaults";
  ASSERT_FALSE(enabled(r.w, kResolution));
  Decoy decoy;
  ASSERT_TRUE(poll([&] { decoy.pump(); return GetForegroundWindow() == decoy.wnd; }, 5s));
  const std::string text =
      r.rewrite({{"fps = 60", "fps = 30"}, {"mode = borderless", "mode = windowed"}, {"window = 1280x720", "window = 1000x700"}});

  SetForegroundWindow(r.w);
  ASSERT_TRUE(poll([&] { decoy.pump(); return GetForegroundWindow() == r.w; }, 5s));
  EXPECT_TRUE(poll([&] { return r.selected(kMode) == L"Windowed"; }, 5s)) << vkx::utf8_of(fs::path(r.selected(kMode)));
  EXPECT_EQ(r.selected(kFps), L"30");
  EXPECT_EQ(r.selected(kResolution), L"1000 x 700");
  EXPECT_EQ(combo_items(r.w, kResolution).front(), L"1280 x 720") << "the windowed sizes";
  EXPECT_TRUE(enabled(r.w, kResolution));
  EXPECT_EQ(read_text(r.settings), text) << "showing the file changes nothing in it";
  EXPECT_EQ(r.launcher->close(), 0u);
}

// A choice the player makes after another program changed the file, before the window was
// active again: it is made on the file as it is now, and the row shows the file as written.
// A size chosen from a list of another display mode than the file's writes no size.
TEST(Settings, AChoiceAfterAChangeElsewhereIsMadeOnTheFileAsItIsNow) {
  Running r;
  ASSERT_TRUE(r.w);
  ASSERT_EQ(r.selected(kMode), L"Borderless fullscreen") << "the defaults";
  std::string text = r.rewrite({{"mode = borderless", "mode = windowed"}, {"window = 1280x720", "window = 1000x700"}});

  ASSERT_EQ(combo_items(r.w, kFps).at(0), L"30");
  choose(r.w, kFps, 0);
  text.replace(text.find("fps = 60"), 8, "fps = 30");
  EXPECT_EQ(read_text(r.settings), text) << "only the frame rate changes";
  EXPECT_EQ(r.selected(kMode), L"Windowed") << "the row shows the file";
  EXPECT_EQ(r.selected(kResolution), L"1000 x 700");
  EXPECT_TRUE(enabled(r.w, kResolution));

  // Back to borderless elsewhere; the player picks a size from the windowed list still shown.
  text = r.rewrite({{"mode = windowed", "mode = borderless"}});
  choose(r.w, kResolution, 0);
  EXPECT_EQ(read_text(r.settings), text) << "no windowed size from a list the file no longer uses";
  EXPECT_EQ(r.selected(kMode), L"Borderless fullscreen");
  EXPECT_EQ(combo_items(r.w, kResolution).size(), 1u) << "the monitor's own size";
  EXPECT_FALSE(enabled(r.w, kResolution));

  // Windowed again elsewhere, in the moment before the player picks the monitor's size from the
  // borderless list: no window size taken from that list.
  text = r.rewrite({{"mode = borderless", "mode = windowed"}});
  choose(r.w, kResolution, 0);
  EXPECT_EQ(read_text(r.settings), text) << "no window size taken from the borderless list";
  EXPECT_EQ(r.selected(kMode), L"Windowed");
  ASSERT_EQ(r.selected(kResolution), L"1000 x 700");

  // A size chosen from the list of the file's own mode is written.
  choose(r.w, kResolution, 0);
  text.replace(text.find("window = 1000x700"), 17, "window = 1280x720");
  EXPECT_EQ(read_text(r.settings), text);
  EXPECT_EQ(r.selected(kResolution), L"1280 x 720");
  EXPECT_EQ(r.launcher->close(), 0u);
}

TEST(Settings, ReadOnlyFileIsNotReplacedAndTheWindowSaysWhy) {
  const fs::path root = fresh_folder("scenario");
  const fs::path tree = root / "port", user = root / "user", settings = user / "settings.ini";
  testbed::make_source_tree(tree);
  const fs::path exe = copy_launcher(tree);
  const testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  write_text(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                        vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) + "\r\n");
  fs::create_directories(user);

  auto l = Launcher::start(exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(poll([&] { return fs::exists(settings); })) << "the first read writes the defaults";
  const std::string before = read_text(settings);
  ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY));

  ASSERT_EQ(combo_items(w, kFps).at(0), L"30");
  choose_posted(w, kFps, 0);
  HWND box = l.wait_message_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), L"Settings not saved: read-only file: " + settings.wstring());
  answer(box, IDOK);
  EXPECT_TRUE(poll([&] { return !IsWindow(box); }));

  EXPECT_EQ(read_text(settings), before) << "the file is left as it was";
  EXPECT_NE(GetFileAttributesW(settings.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "and stays read-only";
  EXPECT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 1) << "no temporary file";
  EXPECT_EQ(l.close(), 0u);
  SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
