// The display settings in the window: the lists of the three boxes and of the submenus as
// plain functions, then the same through a test window holding the three boxes, on a real
// settings.ini in a temporary player's folder (g_user_override).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "box_answerer.h"
#include "window/display.h"
#include "base/text.h"
#include "startup/state.h"
#include "support.h"
#include "window/window.h"

namespace fs = std::filesystem;
namespace st = vkx::settings;
using namespace launcher;
using namespace std::chrono_literals;

namespace launcher {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in ModeItem's own
// namespace, outside the unnamed one below. A failed comparison then prints 1920x1080@144 and not
// the raw bytes of the struct.
void PrintTo(const ModeItem& m, std::ostream* os) { *os << m.w << "x" << m.h << "@" << m.hz; }
}  // namespace launcher

namespace {

using Labels = std::vector<std::wstring>;

// Binary mode keeps CR LF as two characters, which the tests on line endings and the byte-for-byte
// comparisons of the file rely on. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file and makes its folder first, since the player's folder may not exist yet.
// The stream is a temporary that closes at the end of its statement, so a read straight afterwards
// sees all of the text.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The text with its first `from` replaced by `to`; fails the test when `from` is missing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
  // value. The text then comes back unchanged and the caller's comparison goes on.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A monitor whose top edge is at 0 and whose work area is 40 pixels shorter than its rectangle.
// With left 1920, width 2560 and height 1440 the rectangle runs from x 1920 to 4480 and the work
// area is 1400 high.
MonitorItem monitor(const wchar_t* device, LONG left, LONG w, LONG h, bool primary) {
  MonitorItem m;
  m.device = device;
  m.rect = {left, 0, left + w, h};
  m.work = {left, 0, left + w, h - 40};
  m.primary = primary;
  return m;
}

// ---- The lists as plain functions ---------------------------------------------------------

TEST(DisplayLists, FrameRateBox) {
  // The entries that are there for every rate, at indexes 0 to 5. A rate that matches none of them
  // adds a seventh, so it is selected at index 6; 0 stands for the display's own rate and -1 for
  // uncapped.
  const Labels tested = {L"30", L"60", L"120", L"144", L"Display refresh rate", L"Uncapped"};
  struct Case {
    double fps;
    int selected;
    const wchar_t* extra;  // the untested entry, or null
  } cases[] = {
      {60, 1, nullptr},     {30, 0, nullptr},         {144, 3, nullptr},
      {0, 4, nullptr},      {-1, 5, nullptr},         {60.005, 1, nullptr},  // within 0.01
      {90, 6, L"90 (untested)"}, {59.94, 6, L"59.94 (untested)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    const ListChoice list = fps_list(c.fps);
    Labels expected = tested;
    if (c.extra) expected.push_back(c.extra);
    EXPECT_EQ(list.labels, expected);
    EXPECT_EQ(list.selected, c.selected);
  }
}

TEST(DisplayLists, ModeBox) {
  const Labels labels = {L"Windowed", L"Borderless fullscreen", L"Fullscreen"};
  for (auto [mode, selected] : {std::pair{st::Mode::Windowed, 0}, std::pair{st::Mode::Borderless, 1},
                                std::pair{st::Mode::Fullscreen, 2}}) {
    EXPECT_EQ(mode_list(mode).labels, labels);
    EXPECT_EQ(mode_list(mode).selected, selected);
  }
}

// The table's sizes are filtered by the work area, and the saved size is kept whatever its fit.
// For 1000 x 700 on 1024 x 740 even the smallest table entry, 1280 wide, is too large, so the
// saved size is the one entry left, at index 0.
TEST(DisplayLists, WindowedSizes) {
  struct Case {
    st::Size saved;
    int work_w, work_h;
    Labels labels;
    int selected;
  } cases[] = {
      // The saved size stays although it does not fit.
      {{1920, 1080}, 1366, 768, {L"1280 x 720", L"1920 x 1080"}, 1},
      // A size exactly as large as the work area fits; one pixel more does not.
      {{1280, 720}, 1920, 1079, {L"1280 x 720", L"1600 x 900"}, 0},
      {{1600, 900}, 2560, 1440, {L"1280 x 720", L"1600 x 900", L"1920 x 1080", L"2560 x 1440"}, 1},
      // A size not in the table is appended and selected.
      {{1000, 700},
       3840,
       2160,
       {L"1280 x 720", L"1600 x 900", L"1920 x 1080", L"2560 x 1440", L"3200 x 1800", L"3840 x 2160", L"1000 x 700"},
       6},
      {{1000, 700}, 1024, 740, {L"1000 x 700"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.saved.w << "x" << c.saved.h << " on " << c.work_w << "x" << c.work_h);
    const ResolutionList list = windowed_list(c.saved, c.work_w, c.work_h);
    EXPECT_EQ(list.labels, c.labels);
    EXPECT_EQ(list.selected, c.selected);
    // Fatal, because the next line indexes the items with the expected selection. Labels and items
    // must run in parallel, as a selection in the box is turned back into a size by its index.
    ASSERT_EQ(list.items.size(), c.labels.size());
    // A windowed size carries no refresh rate, hence the 0. The parentheses keep the preprocessor
    // from splitting the braced value at its commas into further macro arguments.
    EXPECT_EQ(list.items[c.selected], (ModeItem{c.saved.w, c.saved.h, 0}));
  }
}

TEST(DisplayLists, FullscreenModes) {
  // As a device lists them: unsorted, repeated, with 16-bit and narrow modes.
  const std::vector<DisplayMode> modes = {
      {1920, 1080, 60, 32},  {800, 600, 60, 32},   {1920, 1080, 144, 32}, {1920, 1080, 60, 32},
      {1920, 1080, 75, 16},  {639, 480, 60, 32},   {2560, 1440, 60, 32},  {1920, 1080, 120, 32},
      {1280, 720, 60, 8},    {640, 480, 60, 32},   {1920, 1200, 60, 32},
  };
  // Of the eleven modes above, four drop out: the repeated 1920 x 1080 at 60 Hz, the 16-bit one,
  // the 8-bit one and the one 639 wide. The other seven follow the desktop entry in falling order
  // of width, then height, then rate, so 1920 x 1200 comes before 1920 x 1080 at 144 Hz.
  const Labels labels = {L"Desktop (2560 x 1440, 165 Hz)", L"2560 x 1440, 60 Hz",  L"1920 x 1200, 60 Hz",
                         L"1920 x 1080, 144 Hz",           L"1920 x 1080, 120 Hz", L"1920 x 1080, 60 Hz",
                         L"800 x 600, 60 Hz",              L"640 x 480, 60 Hz"};
  struct Case {
    int w, h, hz, selected;
  } cases[] = {
      {1920, 1080, 0, 5},    // saved without a rate: that size's lowest rate
      {1920, 1080, 120, 4},  // saved with a rate: exactly that mode
      {1920, 1080, 75, 0},   // a 16-bit mode is never offered
      {0, 0, 0, 0},          // the desktop mode
      {1024, 768, 60, 0},    // a mode the monitor does not offer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.hz);
    st::Display d;
    d.mode = st::Mode::Fullscreen;
    d.fs_width = c.w, d.fs_height = c.h, d.fs_hz = c.hz;
    // The third argument's size and rate appear in the first label alone. For a saved 1920 x 1080
    // without a rate, the matching entries are 3, 4 and 5 (144, 120 and 60 Hz), and the lowest
    // rate makes it 5.
    const ResolutionList list = fullscreen_list(modes, {2560, 1440, 165}, d);
    EXPECT_EQ(list.labels, labels);
    EXPECT_EQ(list.selected, c.selected);
    ASSERT_EQ(list.items.size(), labels.size());
    // The desktop entry is stored as all zeros, the same form in which the settings hold "no
    // particular mode", so choosing it writes "desktop" and no size.
    EXPECT_EQ(list.items[0], ModeItem{});
    EXPECT_EQ(list.items[3], (ModeItem{1920, 1080, 144}));
  }
  // A failed query of the modes: the desktop entry alone, with zeros.
  const ResolutionList none = fullscreen_list({}, {}, st::Display{});
  EXPECT_EQ(none.labels, Labels{L"Desktop (0 x 0, 0 Hz)"});
  EXPECT_EQ(none.selected, 0);
}

// The monitor's 144 Hz is left out of both the label and the item: borderless has a size to show
// but no rate to choose.
TEST(DisplayLists, BorderlessIsTheMonitorsSize) {
  const ResolutionList list = borderless_list({2560, 1440, 144});
  EXPECT_EQ(list.labels, Labels{L"2560 x 1440"});
  EXPECT_EQ(list.items, std::vector<ModeItem>{(ModeItem{2560, 1440, 0})});
  EXPECT_EQ(list.selected, 0);
}

// Maps a box, an entry and the current mode to the keys to write. The resolution box depends on
// the mode: entry 1 writes "window" when windowed and "fullscreen_mode" when fullscreen, while in
// borderless it writes nothing.
TEST(DisplayLists, WhatASelectionWrites) {
  using Keys = std::vector<std::pair<std::string, std::string>>;
  const std::vector<ModeItem> sizes = {{1280, 720, 0}, {1920, 1080, 0}};
  // The three forms of a fullscreen entry: zeros for the desktop, a size with a rate, and a size
  // without one, whose text has no "@" part.
  const std::vector<ModeItem> modes = {{0, 0, 0}, {1920, 1080, 144}, {1920, 1080, 0}};
  struct Case {
    int id, sel;
    st::Mode mode;
    const std::vector<ModeItem>* items;
    // Empty when the selection must write nothing, as for the untested rate or an index past the
    // entries. No selection in the mode box (-1) is different: it counts as windowed.
    Keys keys;
  } cases[] = {
      {kFps, 2, st::Mode::Borderless, &sizes, {{"fps", "120"}}},
      {kFps, 4, st::Mode::Borderless, &sizes, {{"fps", "display"}}},
      {kFps, 5, st::Mode::Borderless, &sizes, {{"fps", "uncapped"}}},
      {kFps, 6, st::Mode::Borderless, &sizes, {}},  // the untested entry
      {kFps, -1, st::Mode::Borderless, &sizes, {}},
      {kMode, 0, st::Mode::Fullscreen, &sizes, {{"mode", "windowed"}}},
      {kMode, 1, st::Mode::Windowed, &sizes, {{"mode", "borderless"}}},
      {kMode, 2, st::Mode::Windowed, &sizes, {{"mode", "fullscreen"}}},
      {kMode, -1, st::Mode::Borderless, &sizes, {{"mode", "windowed"}}},
      {kResolution, 1, st::Mode::Windowed, &sizes, {{"window", "1920x1080"}}},
      {kResolution, 2, st::Mode::Windowed, &sizes, {}},  // past the entries
      {kResolution, 1, st::Mode::Fullscreen, &modes, {{"fullscreen_mode", "1920x1080@144"}}},
      {kResolution, 2, st::Mode::Fullscreen, &modes, {{"fullscreen_mode", "1920x1080"}}},
      {kResolution, 0, st::Mode::Fullscreen, &modes, {{"fullscreen_mode", "desktop"}}},
      {kResolution, 0, st::Mode::Borderless, &sizes, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "box " << c.id << " entry " << c.sel << " mode " << int(c.mode));
    st::Display d;
    d.mode = c.mode;
    // A saved fullscreen mode that equals none of the entries offered, so a key made from the
    // saved values and not from the chosen entry would show up as a difference.
    d.fs_width = 1280, d.fs_height = 720, d.fs_hz = 60;
    const SettingChange change = setting_change(c.id, c.sel, d, *c.items);
    EXPECT_EQ(change.keys, c.keys);
  }
  // The new mode and fullscreen mode travel on for refilling the resolution box.
  EXPECT_EQ(setting_change(kMode, 2, st::Display{}, sizes).d.mode, st::Mode::Fullscreen);
  st::Display fs;
  fs.mode = st::Mode::Fullscreen;
  const st::Display after = setting_change(kResolution, 1, fs, modes).d;
  // std::tie compares the three fields as one tuple, so one check covers width, height and rate
  // together.
  EXPECT_EQ(std::tie(after.fs_width, after.fs_height, after.fs_hz), std::tie(modes[1].w, modes[1].h, modes[1].hz));
}

TEST(DisplayLists, ChosenMonitor) {
  // The left edges add up the widths before them (0, 1920, 1920 + 2560 = 4480, 4480 + 1280 =
  // 5760). Each is different, which lets a case tell apart the two monitors that share a name.
  const std::vector<MonitorItem> list = {
      monitor(L"\\\\.\\DISPLAY1", 0, 1920, 1080, false), monitor(L"\\\\.\\DISPLAY2", 1920, 2560, 1440, true),
      monitor(L"\\\\.\\DISPLAY3", 4480, 1280, 1024, false),
      monitor(L"\\\\.\\DISPLAY3", 5760, 800, 600, false)};  // the same name twice: the last wins
  struct Case {
    const char* setting;
    std::vector<MonitorItem> list;
    // An empty name is the result when neither the named monitor nor a primary one is in the list.
    const wchar_t* device;
    LONG left;
  } cases[] = {
      {"", list, L"\\\\.\\DISPLAY2", 1920},
      {"\\\\.\\DISPLAY1", list, L"\\\\.\\DISPLAY1", 0},
      {"\\\\.\\DISPLAY3", list, L"\\\\.\\DISPLAY3", 5760},
      {"\\\\.\\display1", list, L"\\\\.\\DISPLAY2", 1920},  // names compare exactly
      {"\\\\.\\DISPLAY9", list, L"\\\\.\\DISPLAY2", 1920},  // no longer attached: the primary
      {"\\\\.\\DISPLAY9", {list[0]}, L"", 0},               // neither: the current display device
      {"", {}, L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    st::Display d;
    d.monitor = c.setting;
    const MonitorItem m = chosen_monitor(d, c.list);
    EXPECT_EQ(m.device, c.device);
    EXPECT_EQ(m.rect.left, c.left);
  }
}

// A scale outside the standard steps is inserted in order and not appended as in the size lists:
// 110 goes between 100 and 125, at index 3, and the later entries move up by one.
TEST(DisplayLists, RenderScaleEntries) {
  EXPECT_EQ(scale_list(100), (std::vector<int>{50, 75, 100, 125, 150, 175, 200}));
  EXPECT_EQ(scale_list(110), (std::vector<int>{50, 75, 100, 110, 125, 150, 175, 200}));
  const std::vector<MenuEntry> entries = scale_entries(scale_list(110), 110);
  const std::vector<MenuEntry> expected = {
      {L"50 %", false},  {L"75 %", false},  {L"100 % (the output resolution)", false},
      {L"110 %", true},  {L"125 %", false}, {L"150 %", false},
      {L"175 %", false}, {L"200 %", false},
  };
  EXPECT_EQ(entries, expected);
}

// The number in a label is the position in the list counted from 1, and the check mark follows the
// exact device name given, whether or not that monitor is the primary.
TEST(DisplayLists, MonitorEntries) {
  const std::vector<MonitorItem> list = {monitor(L"\\\\.\\DISPLAY1", 0, 1920, 1080, true),
                                         monitor(L"\\\\.\\DISPLAY2", 1920, 2560, 1440, false)};
  EXPECT_EQ(monitor_entries(list, L"\\\\.\\DISPLAY2"),
            (std::vector<MenuEntry>{{L"1: 1920 x 1080 (primary)", false}, {L"2: 2560 x 1440", true}}));
  EXPECT_EQ(monitor_entries(list, L"\\\\.\\DISPLAY1"),
            (std::vector<MenuEntry>{{L"1: 1920 x 1080 (primary)", true}, {L"2: 2560 x 1440", false}}));
}

// ---- Through a window with the three boxes ------------------------------------------------

using test_support::Box;
using test_support::BoxAnswerer;

// A main window with the three boxes under their ids, a temporary player's folder and a game
// data folder; the globals are restored afterwards.
class DisplayWindow : public ::testing::Test {
 protected:
  // Every global is saved before anything that can fail: when an ASSERT ends SetUp early,
  // GoogleTest skips the test body but still runs TearDown, which must find the values to put
  // back.
  void SetUp() override {
    saved_override_ = g_user_override;
    saved_cfg_ = g_cfg;
    saved_wnd_ = g_wnd;
    saved_res_ = g_res_items;
    saved_scale_ = g_scale_items;
    saved_monitors_ = g_monitor_items;
    g_user_override = tmp_ / "player";
    g_cfg = SetupConfig{};
    // A data folder has to be set for the boxes to be filled and saved at all;
    // NothingWithoutAGameDataFolder clears it to show that.
    g_cfg.data = tmp_ / "data";
    file_ = tmp_ / "player" / "settings.ini";

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VkmrDisplayTest";
    // The result is not tested because the class stays registered for the life of the process.
    // From the second test on the call fails with the class already there, and the window is made
    // from the first registration.
    RegisterClassW(&wc);
    // Without WS_VISIBLE the window stays hidden, yet its child boxes still answer messages.
    g_wnd = CreateWindowExW(0, wc.lpszClassName, L"display test", WS_OVERLAPPEDWINDOW, 0, 0, 600, 300, nullptr,
                            nullptr, wc.hInstance, nullptr);
    ASSERT_NE(g_wnd, nullptr);
    int x = 0;
    for (int id : {kMode, kResolution, kFps}) {
      // For a child window the menu argument carries the control's id, which is how each box is
      // found again later. The height of 300 includes the dropped-down list.
      HWND box = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, x, 0,
                                 190, 300, g_wnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), wc.hInstance,
                                 nullptr);
      ASSERT_NE(box, nullptr);
      x += 200;
    }
  }
  void TearDown() override {
    // Destroying the parent destroys the three boxes with it. It has to come before g_wnd is put
    // back, as g_wnd holds the only handle to the test window.
    if (g_wnd) DestroyWindow(g_wnd);
    g_wnd = saved_wnd_;
    g_user_override = saved_override_;
    g_cfg = saved_cfg_;
    g_res_items = saved_res_;
    g_scale_items = saved_scale_;
    g_monitor_items = saved_monitors_;
  }

  // Reads the entries back from the control itself, so the tests see what the player would see and
  // not the lists the code built.
  static Labels texts(int id) {
    Labels out;
    HWND box = item(id);
    const int n = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      // The length leaves out the terminating null that CB_GETLBTEXT also writes; that one lands
      // on the terminator std::wstring keeps after its last character.
      std::wstring text(SendMessageW(box, CB_GETLBTEXTLEN, i, 0), L'\0');
      SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
      out.push_back(text);
    }
    return out;
  }
  // CB_GETCURSEL answers -1 when nothing is selected, which selected_text turns into "(none)" to
  // avoid indexing with it.
  static int selected(int id) { return static_cast<int>(SendMessageW(item(id), CB_GETCURSEL, 0, 0)); }
  static std::wstring selected_text(int id) {
    const Labels all = texts(id);
    const int sel = selected(id);
    return sel >= 0 && sel < static_cast<int>(all.size()) ? all[sel] : L"(none)";
  }
  // What the player does: picks an entry, and the window passes the change on.
  static void choose(int id, int index) {
    // Setting the selection by message raises no CBN_SELCHANGE, so the save that a player's click
    // would set off is called by hand on the next line.
    SendMessageW(item(id), CB_SETCURSEL, index, 0);
    save_setting(id);
  }
  // The defaults written, then `from` replaced by `to` in the file.
  void file_with(const std::string& from, const std::string& to) {
    // Called for its effect: the first read writes settings.ini with the defaults. `from` must
    // therefore be text of the default file, or of whatever an earlier step left there.
    read_display();
    write(file_, replaced(read(file_), from, to));
  }

  test_support::TempDir tmp_{"vkmr-display"};
  fs::path file_;

 private:
  // The globals as they were before the test. They are shared by the whole test program, so a
  // value left behind would reach the tests that run later.
  fs::path saved_override_;
  SetupConfig saved_cfg_;
  HWND saved_wnd_ = nullptr;
  std::vector<ModeItem> saved_res_;
  std::vector<int> saved_scale_;
  std::vector<MonitorItem> saved_monitors_;
};

TEST_F(DisplayWindow, TheFileLivesInThePlayersFolder) {
  EXPECT_EQ(settings_path(), tmp_ / "player" / "settings.ini");
  // The first read writes the defaults.
  const st::Display d = read_display();
  EXPECT_EQ(d.mode, st::Mode::Borderless);
  test_support::TempDir other("vkmr-display-defaults");
  // The expected text is made by the settings code itself in a second folder, so the comparison
  // holds when the defaults change.
  st::load_or_create(other / "settings.ini");
  EXPECT_EQ(read(file_), read(other / "settings.ini"));
}

TEST_F(DisplayWindow, TheBoxesShowTheFile) {
  file_with("fps = 60", "fps = 90");
  write(file_, replaced(replaced(read(file_), "mode = borderless", "mode = windowed"), "window = 1280x720",
                        "window = 1000x700"));
  load_settings_controls();
  // The six tested rates and the untested 90 that the file asks for.
  EXPECT_EQ(texts(kFps).size(), 7u);
  EXPECT_EQ(selected_text(kFps), L"90 (untested)");
  EXPECT_EQ(texts(kMode), (Labels{L"Windowed", L"Borderless fullscreen", L"Fullscreen"}));
  EXPECT_EQ(selected(kMode), 0);
  EXPECT_EQ(texts(kResolution).back(), L"1000 x 700");
  // A size outside the table is appended, so it is the last entry whatever the size of the monitor
  // the test runs on. Its index cannot be written as a fixed number.
  EXPECT_EQ(selected(kResolution), static_cast<int>(texts(kResolution).size()) - 1);
  EXPECT_EQ(g_res_items.back(), (ModeItem{1000, 700, 0}));
  // g_res_items must stay in step with the box, entry for entry, because a later choice is looked
  // up in it by the box's index.
  EXPECT_EQ(g_res_items.size(), texts(kResolution).size());

  // Refilled from a fresh read, not added to.
  load_settings_controls();
  EXPECT_EQ(texts(kFps).size(), 7u);
  EXPECT_EQ(texts(kMode).size(), 3u);
}

// `expected` is carried along as the whole text of the file and gets one replacement per choice.
// Comparing all of it each time catches a change to another key, to a comment or to a line ending,
// as well as a missing one.
TEST_F(DisplayWindow, EachChoiceChangesOnlyItsKey) {
  // The player's own comment and mouse setting, which every change keeps.
  file_with("invert_x = false", "# my own note\r\ninvert_x = true");
  load_settings_controls();
  std::string expected = read(file_);

  choose(kFps, 2);
  expected = replaced(expected, "fps = 60", "fps = 120");
  EXPECT_EQ(read(file_), expected);

  // Fullscreen: the resolution box is refilled with the desktop entry first.
  choose(kMode, 2);
  expected = replaced(expected, "mode = borderless", "mode = fullscreen");
  EXPECT_EQ(read(file_), expected);
  ASSERT_FALSE(texts(kResolution).empty());
  // rfind with position 0 looks only at the start of the string, so a result of 0 means "begins
  // with". The size and rate after it depend on the machine.
  EXPECT_EQ(texts(kResolution)[0].rfind(L"Desktop (", 0), 0u) << texts(kResolution)[0];
  EXPECT_EQ(g_res_items[0], ModeItem{});
  EXPECT_EQ(selected(kResolution), 0);
  // A machine may offer no mode besides the desktop entry; the choice of a mode is then left out
  // and `expected` stays as it is.
  if (g_res_items.size() > 1) {
    st::Display m;
    std::tie(m.fs_width, m.fs_height, m.fs_hz) = std::tuple(g_res_items[1].w, g_res_items[1].h, g_res_items[1].hz);
    choose(kResolution, 1);
    expected = replaced(expected, "fullscreen_mode = desktop", "fullscreen_mode = " + st::fullscreen_text(m));
    EXPECT_EQ(read(file_), expected);
  }

  // Windowed: a size from the list.
  choose(kMode, 0);
  expected = replaced(expected, "mode = fullscreen", "mode = windowed");
  EXPECT_EQ(read(file_), expected);
  // The windowed size is a key of its own, so it is still the default after the visit to
  // fullscreen and is selected again.
  EXPECT_EQ(texts(kResolution)[selected(kResolution)], L"1280 x 720");
  // The last entry depends on the monitor's work area. At index 0 it is the saved 1280 x 720
  // itself, so choosing it leaves the text as it was and no replacement is made below.
  const int big = static_cast<int>(texts(kResolution).size()) - 1;
  const ModeItem size = g_res_items[big];
  choose(kResolution, big);
  if (big > 0) expected = replaced(expected, "window = 1280x720", "window = " + std::to_string(size.w) + "x" + std::to_string(size.h));
  EXPECT_EQ(read(file_), expected);

  // Borderless: one entry, the monitor's size, and no resolution written.
  choose(kMode, 1);
  expected = replaced(expected, "mode = windowed", "mode = borderless");
  EXPECT_EQ(texts(kResolution).size(), 1u);
  choose(kResolution, 0);
  EXPECT_EQ(read(file_), expected);
}

TEST_F(DisplayWindow, TheUntestedRateWritesNothingButTheFileIsSaved) {
  // Line feeds only: a save writes CR LF, so the file shows whether it was saved.
  file_with("fps = 60", "fps = 90");
  std::string lf = read(file_);
  // Erases the CR of each CR LF pair and searches again until none is left. The LF stays, so the
  // lines themselves are unchanged.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  write(file_, lf);
  load_settings_controls();
  EXPECT_EQ(read(file_), lf) << "reading a complete file leaves it alone";
  ASSERT_EQ(selected(kFps), 6);
  choose(kFps, 6);
  const std::string after = read(file_);
  EXPECT_NE(after, lf) << "saved";
  EXPECT_NE(after.find("fps = 90\r\n"), std::string::npos);
  std::string back = after;
  for (std::size_t at; (at = back.find("\r\n")) != std::string::npos;) back.erase(at, 1);
  // With the CRs taken out again the saved file equals the one before, so the save rewrote the
  // line endings and no value, and fps is still 90.
  EXPECT_EQ(back, lf);
}

TEST_F(DisplayWindow, NothingWithoutAGameDataFolder) {
  g_cfg.data.clear();
  load_settings_controls();
  EXPECT_TRUE(texts(kFps).empty());
  EXPECT_TRUE(texts(kMode).empty());
  // The box is empty without a data folder, and an empty box cannot have entry 0 selected. The
  // added entry makes the choice a real one, so that the missing file shows save_setting itself
  // holding back.
  SendMessageW(item(kMode), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"x"));
  choose(kMode, 0);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DisplayWindow, AFailedChangeSaysSo) {
  fs::create_directories(file_);  // a folder where the file should be: it cannot be read
  // Takes the reason from the settings code directly, so the message box below can be compared
  // with it word for word. The ASSERT after it makes sure there was an error to compare.
  const std::string error = test_support::error_of([&] { st::load_or_create(file_); });
  ASSERT_NE(error, "no error");

  // No answers are given because no message is expected: a failed read falls back quietly to the
  // defaults, borderless and 1280 wide, whereas a failed change has to tell the player.
  BoxAnswerer reading(g_wnd, {});
  const st::Display d = read_display();
  EXPECT_TRUE(reading.finish().empty()) << "reading shows no message";
  EXPECT_EQ(d.mode, st::Mode::Borderless);
  EXPECT_EQ(d.width, 1280);

  BoxAnswerer answer(g_wnd, {IDOK});
  EXPECT_FALSE(edit_settings([](vkx::Ini& ini) { ini.set("display", "fps", "30"); }));
  const std::vector<Box>& boxes = answer.finish();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Settings not saved: " + widen(error));
  EXPECT_NE(boxes[0].icon, nullptr);
  // LoadIconW gives the same shared handle each time for a stock icon, so the handles can be
  // compared. The check before it rules out two nulls passing as equal.
  EXPECT_EQ(boxes[0].icon, LoadIconW(nullptr, IDI_WARNING));

  // A mode change still refills the resolution box for the chosen mode.
  load_settings_controls();
  BoxAnswerer again(g_wnd, {IDOK});
  choose(kMode, 2);
  // One message for the failed save. The refill below it goes by the mode just chosen and not by
  // the file, which still cannot be read.
  EXPECT_EQ(again.finish().size(), 1u);
  ASSERT_FALSE(texts(kResolution).empty());
  EXPECT_EQ(texts(kResolution)[0].rfind(L"Desktop (", 0), 0u);
}

// The entries of a popup menu: text and check mark.
std::vector<MenuEntry> menu_entries(HMENU menu) {
  std::vector<MenuEntry> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
    // GetMenuState returns a set of flags, so the check mark is masked out; other bits, such as
    // the one for a grayed entry, must not count as checked.
    out.push_back({text, (GetMenuState(menu, i, MF_BYPOSITION) & MF_CHECKED) != 0});
  }
  return out;
}

TEST_F(DisplayWindow, RenderScaleAndPresets) {
  file_with("render_scale = 100", "render_scale = 110");
  load_settings_controls();
  HMENU more = CreatePopupMenu();
  // The last argument is the id of the submenu's first entry, and the others count up from it. In
  // 50, 75, 100, 110, 125 the 125 % entry has index 4 and so the id 300 + 4 = 304; the fourth
  // preset gets 340 + 3 = 343.
  ASSERT_TRUE(add_scale_menu(more, true, read_display(), 300));
  ASSERT_TRUE(add_preset_menu(more, false, 340));
  ASSERT_EQ(GetMenuItemCount(more), 2);
  wchar_t title[64] = {};
  GetMenuStringW(more, 0, title, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(title), L"Render scale");
  // The false passed to add_preset_menu grays the submenu's title. The submenu is still filled, as
  // the entries read below show.
  EXPECT_TRUE(GetMenuState(more, 1, MF_BYPOSITION) & MF_GRAYED);
  HMENU scale = GetSubMenu(more, 0);
  EXPECT_EQ(menu_entries(scale), scale_entries(scale_list(110), 110));
  EXPECT_EQ(GetMenuItemID(scale, 4), 304u);
  EXPECT_EQ(menu_entries(GetSubMenu(more, 1)),
            (std::vector<MenuEntry>{{L"Standard: 60 fps, 100 %", false},
                                    {L"Modest PC: 60 fps, 75 %", false},
                                    {L"Handheld / low power: 30 fps, 75 %", false},
                                    {L"High refresh: 120 fps, 100 %", false}}));
  EXPECT_EQ(GetMenuItemID(GetSubMenu(more, 1), 3), 343u);
  // Destroys the submenus too, since they are attached to it. g_scale_items outlives the menu and
  // is what choose_scale indexes.
  DestroyMenu(more);

  const std::string before = read(file_);
  choose_scale(4);  // 125 %
  EXPECT_EQ(read(file_), replaced(before, "render_scale = 110", "render_scale = 125"));
  // The size is one past the last index; such a choice is ignored and the file keeps 125.
  choose_scale(g_scale_items.size());  // not an entry
  EXPECT_EQ(read(file_), replaced(before, "render_scale = 110", "render_scale = 125"));

  choose_preset(2);  // 30 fps, 75 %
  // A preset writes both keys at once. The expected text starts from `before`, where the scale is
  // still 110, because the 125 chosen in between is overwritten by the preset's 75.
  EXPECT_EQ(read(file_), replaced(replaced(before, "render_scale = 110", "render_scale = 75"), "fps = 60", "fps = 30"));
  EXPECT_EQ(selected_text(kFps), L"30") << "the boxes follow";
}

TEST_F(DisplayWindow, ChoosingAMonitor) {
  file_with("fullscreen_mode = desktop", "fullscreen_mode = 1920x1080@60");
  // Set by hand in place of the list that building the monitor menu fills, so the test has two
  // monitors on any machine. choose_monitor takes an index into it.
  g_monitor_items = {monitor(L"\\\\.\\DISPLAY1", 0, 1920, 1080, true),
                     monitor(L"\\\\.\\DISPLAY2", 1920, 2560, 1440, false)};
  const std::string before = read(file_);
  // The primary monitor is written as no name, and the fullscreen mode as its desktop mode.
  choose_monitor(0);
  const std::string primary = replaced(before, "fullscreen_mode = 1920x1080@60", "fullscreen_mode = desktop");
  EXPECT_EQ(read(file_), primary);
  EXPECT_EQ(texts(kResolution).size(), 1u) << "refilled: borderless shows the monitor's size";

  // Puts the 1920x1080@60 mode back, so that the second choice also has a mode to reset to the
  // desktop's.
  write(file_, before);
  choose_monitor(1);
  EXPECT_EQ(read(file_), replaced(primary, "monitor =", "monitor = \\\\.\\DISPLAY2"));
  choose_monitor(2);  // not an entry
  EXPECT_EQ(read_display().monitor, "\\\\.\\DISPLAY2");
  choose_monitor(0);
  EXPECT_EQ(read_display().monitor, "");
}

TEST_F(DisplayWindow, ResetKeepsTheFileAsItsBackup) {
  file_with("render_scale = 100", "render_scale = 150");
  const std::string mine = read(file_);
  // A backup from an earlier reset: it has to survive a refusal and be replaced by a reset that
  // goes through.
  write(file_.string() + ".bak", "an older backup");
  load_settings_controls();

  BoxAnswerer no(g_wnd, {IDNO});
  EXPECT_FALSE(reset_settings());
  const std::vector<Box>& asked = no.finish();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text,
            L"Reset every setting (display, frame rate, mouse, key bindings) to its default?\n"
            L"The current file is kept as settings.ini.bak.");
  EXPECT_EQ(asked[0].icon, LoadIconW(nullptr, IDI_QUESTION));
  EXPECT_EQ(read(file_), mine);
  EXPECT_EQ(read(file_.string() + ".bak"), "an older backup");

  choose(kFps, 0);  // 30, so the refill shows
  BoxAnswerer yes(g_wnd, {IDYES});
  EXPECT_TRUE(reset_settings());
  EXPECT_EQ(yes.finish().size(), 1u);
  // The backup is the file as it stood just before the reset, with the scale of 150 and the rate
  // of 30 chosen a moment ago, and not the text read at the start.
  EXPECT_EQ(read(file_.string() + ".bak"), replaced(mine, "fps = 60", "fps = 30"));
  test_support::TempDir other("vkmr-display-defaults");
  st::load_or_create(other / "settings.ini");
  EXPECT_EQ(read(file_), read(other / "settings.ini"));
  EXPECT_EQ(selected_text(kFps), L"60");
}

// Runs on the monitors of the machine itself, so the expected values are asked from Windows and no
// size or count is fixed.
TEST_F(DisplayWindow, TheAttachedMonitors) {
  const std::vector<MonitorItem> list = monitors();
  ASSERT_FALSE(list.empty());
  const MonitorItem primary = chosen_monitor(st::Display{});
  EXPECT_TRUE(primary.primary);
  EXPECT_FALSE(primary.device.empty());
  // Windows' own answer for the primary monitor's size.
  const ModeItem size = monitor_size(primary);
  EXPECT_EQ(size.w, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(size.h, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(monitor_size(MonitorItem{}).w, size.w) << "the current display device";
  // A device name Windows does not know gives zeros, whereas the empty name in the check before it
  // means the current display device.
  EXPECT_EQ(monitor_size(monitor(L"\\\\.\\NO-SUCH-DISPLAY", 0, 1, 1, false)), ModeItem{});

  HMENU more = CreatePopupMenu();
  // The submenu is added only when there is a choice, that is, with more than one monitor. The
  // list behind it is filled either way.
  EXPECT_EQ(add_monitor_menu(more, true, st::Display{}, 320), list.size() > 1);
  EXPECT_EQ(GetMenuItemCount(more), list.size() > 1 ? 1 : 0);
  EXPECT_EQ(g_monitor_items.size(), list.size());
  DestroyMenu(more);

  // Every fullscreen entry is a 32-bit mode the monitor's device offers, once, largest first.
  std::set<std::tuple<int, int, int>> offered;
  DEVMODEW dm{};
  // EnumDisplaySettingsW needs the size of the structure set beforehand. The loop then counts the
  // mode index up from 0 until the call fails after the last mode.
  dm.dmSize = sizeof dm;
  for (DWORD i = 0; EnumDisplaySettingsW(primary.device.c_str(), i, &dm); ++i)
    if (dm.dmBitsPerPel == 32) offered.insert({int(dm.dmPelsWidth), int(dm.dmPelsHeight), int(dm.dmDisplayFrequency)});
  st::Display d;
  d.mode = st::Mode::Fullscreen;
  fill_resolutions(d);
  EXPECT_EQ(texts(kResolution)[0], L"Desktop (" + std::to_wstring(size.w) + L" x " + std::to_wstring(size.h) + L", " +
                                       std::to_wstring(size.hz) + L" Hz)");
  std::set<std::tuple<int, int, int>> listed;
  for (std::size_t i = 1; i < g_res_items.size(); ++i) {
    const ModeItem& m = g_res_items[i];
    EXPECT_TRUE(offered.count({m.w, m.h, m.hz})) << m.w << "x" << m.h << "@" << m.hz;
    EXPECT_GE(m.w, 640);
    // insert reports false in `second` when the mode is already in the set, which is how a
    // repeated entry is found.
    EXPECT_TRUE(listed.insert({m.w, m.h, m.hz}).second) << "once";
    if (i > 1) {
      // Strictly greater by width, then height, then rate, so each entry is smaller than the one
      // before. The comparison starts at the third entry because the first holds the desktop's
      // zeros, which are not part of the order.
      EXPECT_GT(std::tie(g_res_items[i - 1].w, g_res_items[i - 1].h, g_res_items[i - 1].hz), std::tie(m.w, m.h, m.hz));
    }
  }
  std::size_t wide = 0;
  // Each comparison adds 0 or 1, which counts the offered modes at least 640 wide. As every listed
  // mode was found among the offered ones and none twice, equal counts mean that none was left
  // out.
  for (const auto& [w, h, hz] : offered) wide += w >= 640;
  EXPECT_EQ(listed.size(), wide);
}

}  // namespace
