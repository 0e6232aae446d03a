// The More menu's commands on the real window, chosen through the menu itself as a player does:
// the saves commands (back up, restore, open the folder), the settings reset, the presets and
// render scales, the monitor choice and choosing keys.txt. What they change is read from the
// disk: hashes of the player's folder before and after, and settings.ini byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto.h"
#include "driver.h"
#include "file.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

const std::wstring kTitle = L"VORANTH: KESSMARE";
const std::wstring kRestoreQuestion =
    L"Replace the current saves with this backup?\nThe current saves are backed up first.";
const std::wstring kNoSaves = L"No saves of this game in that folder.";
const std::wstring kResetQuestion =
    L"Reset every setting (display, frame rate, mouse, key bindings) to its default?\n"
    L"The current file is kept as settings.ini.bak.";

std::string u8(const std::wstring& text) { return vkx::utf8_of(fs::path(text)); }

// Every file below `root` by its path relative to it, with its SHA-256; folders as "<folder>"
// (so an empty save folder shows too). Never enters a folder link.
std::map<std::wstring, std::string> hashes(const fs::path& root, const fs::path& rel = {}) {
  std::map<std::wstring, std::string> out;
  WIN32_FIND_DATAW d{};
  HANDLE find = FindFirstFileW((root / rel / L"*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    const fs::path r = rel / name;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      out[r.wstring()] = "<link>";
    } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[r.wstring()] = "<folder>";
      for (auto& [k, v] : hashes(root, r)) out[k] = v;
    } else {
      out[r.wstring()] = vkx::crypto::sha256_file_hex(vkx::utf8_of(root / r));
    }
  } while (FindNextFileW(find, &d));
  FindClose(find);
  return out;
}

// The entries of `all` below `prefix` (a relative folder), relative to it.
std::map<std::wstring, std::string> below(const std::map<std::wstring, std::string>& all, const std::wstring& prefix) {
  std::map<std::wstring, std::string> out;
  for (const auto& [k, v] : all)
    if (k.starts_with(prefix + L"\\")) out[k.substr(prefix.size() + 1)] = v;
  return out;
}

// Writes a file, creating its folder.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  write_text(p, text);
}

// A save folder with a few files of its own bytes; `tag` tells copies apart.
void make_save(const fs::path& folder, const std::string& name, const std::string& tag) {
  put(folder / name / "PARAM.SFO", "sfo " + name + " " + tag);
  put(folder / name / "sub" / "DATA.BIN", std::string(70000, 'd') + name + tag);
  put(folder / name / "ICON0.PNG", "icon " + tag);
}

// The names directly inside a folder.
std::vector<std::wstring> names_in(const fs::path& folder) {
  std::vector<std::wstring> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().wstring());
  std::sort(out.begin(), out.end());
  return out;
}

// A dialog of the launcher other than `previous`, once `previous` is gone.
HWND next_dialog(HWND w, HWND previous, std::chrono::milliseconds limit = 20s) {
  HWND found = nullptr;
  poll([&] {
    found = wait_dialog(w, 100ms);
    return found && found != previous && !IsWindow(previous);
  }, limit);
  return found != previous ? found : nullptr;
}

// Answers a message box and waits until it is gone.
bool reply(HWND box, int id) {
  if (!box) return false;
  answer(box, id);
  return poll([&] { return !IsWindow(box); }, 10s);
}

// A development launcher with the testbed's files chosen and a player's folder of its own,
// started and checked, so that a game data folder is set and the menu's commands are enabled.
struct MenuScenario {
  scenario::Launcher s;
  testbed::World world;
  fs::path saves = s.user / "savedata";
  fs::path backups = s.user / "backups";
  fs::path settings = s.user / "settings.ini";
  std::optional<driver::Launcher> l;
  HWND w = nullptr;

  explicit MenuScenario(const std::string& name) : s(name) {
    world = testbed::make_world(s.root / "world", testbed::Sizes::small());
    s.choose(world.disc, world.files);
    fs::create_directories(s.user);
  }
  // Starts the launcher and waits until the checks found the files; false when it did not come.
  bool start() {
    l.emplace(driver::Launcher::start(s.exe));
    w = l->wait_window();
    return w && poll([&] { return control_text(w, kFilesState) == kFilesOk; }) && fs::exists(settings);
  }
  fs::path data() const { return fs::path(control_text(w, kDataEdit)); }
  // Chooses a menu item and waits for the box it opens; null when none came.
  HWND choose_for_box(const std::vector<std::wstring>& path) {
    if (!choose_menu(w, path)) return nullptr;
    return wait_dialog(w, 20s);
  }
};

#define START(m) ASSERT_TRUE((m).start()) << "the launcher did not come up with its files checked"

// The local time's stamp as backups are named, for a time.
std::wstring stamp_of(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  wchar_t text[32];
  wcsftime(text, 32, L"%Y%m%d-%H%M%S", &local);
  return text;
}

// ---- Back up the saves -----------------------------------------------------------------------

// The dated backup folder holds every save, each file's hash equal to the original's; the box
// names it. Two backups within one second are each whole: the second, made after a save
// changed, has a folder of its own, and the first keeps the saves as they were.
TEST(MenuCommands, BackUpTheSaves) {
  MenuScenario m("backup");
  make_save(m.saves, "BLUS47730-A", "one");
  make_save(m.saves, "BLUS47730-B", "one");
  put(m.saves / "notes.txt", "not a save");
  START(m);
  const auto original = hashes(m.saves);

  const std::time_t before = std::time(nullptr);
  HWND box = m.choose_for_box({L"Back up the saves"});
  ASSERT_TRUE(box) << "no box";
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(text_of(box), kTitle);
  const std::wstring text = message_box_text(box);
  ASSERT_TRUE(reply(box, IDOK));
  const std::wstring prefix = L"Saves backed up to\n";
  ASSERT_TRUE(text.starts_with(prefix)) << u8(text);
  const fs::path made = text.substr(prefix.size());
  EXPECT_EQ(made.parent_path(), m.backups);
  const std::wstring name = made.filename().wstring();
  bool dated = false;
  for (std::time_t t = before; t <= after; ++t) dated = dated || name == L"saves-" + stamp_of(t);
  EXPECT_TRUE(dated) << "named saves-<the time>: " << u8(name);
  auto saves_only = original;
  saves_only.erase(L"notes.txt");
  EXPECT_EQ(hashes(made), saves_only) << "every save whole, nothing else";
  EXPECT_EQ(hashes(m.saves), original) << "the saves are only read";

  // Two in one second: tried until both fell into the same second.
  bool same_second = false;
  for (int attempt = 0; attempt < 6 && !same_second; ++attempt) {
    std::error_code ec;
    fs::remove_all(m.backups, ec);
    make_save(m.saves, "BLUS47730-A", "one");
    const std::time_t start = std::time(nullptr);
    poll([&] { return std::time(nullptr) != start; }, 2s);  // at the start of a second
    HWND first = m.choose_for_box({L"Back up the saves"});
    ASSERT_TRUE(first);
    const std::wstring first_text = message_box_text(first);
    make_save(m.saves, "BLUS47730-A", "two");  // changed before the second backup
    ASSERT_TRUE(reply(first, IDOK));
    HWND second = m.choose_for_box({L"Back up the saves"});
    ASSERT_TRUE(second);
    const std::wstring second_text = message_box_text(second);
    ASSERT_TRUE(reply(second, IDOK));
    const std::vector<std::wstring> folders = names_in(m.backups);
    ASSERT_FALSE(folders.empty());
    // The stamps of the two names (saves-<stamp> and saves-<stamp>-2) agree in one second.
    if (folders.size() == 1 || folders[0].substr(0, 21) == folders[1].substr(0, 21)) same_second = true;
    if (!same_second) continue;
    ASSERT_EQ(folders.size(), 2u) << "one folder each: " << u8(first_text) << " / " << u8(second_text);
    EXPECT_NE(first_text, second_text);
    const fs::path a = first_text.substr(prefix.size()), b = second_text.substr(prefix.size());
    EXPECT_EQ(b.filename().wstring(), a.filename().wstring() + L"-2");
    auto then = saves_only, now = hashes(m.saves);
    now.erase(L"notes.txt");
    EXPECT_EQ(hashes(a), then) << "the first backup keeps the saves as they were";
    EXPECT_EQ(hashes(b), now) << "the second holds them as changed";
    EXPECT_NE(then, now);
  }
  if (!same_second) GTEST_SKIP() << "no two backups fell into one second in six tries";
  EXPECT_EQ(m.l->close(), 0u);
}

// ---- Restore saves... ------------------------------------------------------------------------

// The chooser and its title; a folder without saves (empty, or holding only what is no save
// folder) is refused with its sentence and changes nothing; No changes nothing; Yes backs the
// current saves up, replaces them with the backup's and keeps every other entry.
TEST(MenuCommands, RestoreSaves) {
  MenuScenario m("restore");
  for (const char* n : {"BLUS47730-A", "BLUS47730-B", "BLUS47730-C"}) make_save(m.saves, n, "current");
  put(m.saves / "notes.txt", "mine");
  put(m.saves / "screenshots" / "shot.png", "png");
  const fs::path backup = m.backups / "saves-20240101-120000";
  make_save(backup, "BLUS47730-D", "backup");
  make_save(backup, "BLUS47730-E", "backup");
  const fs::path empty = m.backups / "saves-20230101-000000";
  fs::create_directories(empty);
  const fs::path damaged = m.backups / "saves-20220101-000000";
  put(damaged / "BLUS47730-F", "a file, not a save folder");
  put(damaged / "blus47730-g" / "PARAM.SFO", "another letter case");
  put(damaged / "OTHER" / "PARAM.SFO", "not this game's");
  START(m);
  const auto player = hashes(m.s.user);

  // Chooses `folder` in the restore chooser; the box that follows.
  auto restore = [&](const fs::path& folder) -> HWND {
    if (!choose_menu(m.w, {L"Restore saves..."})) return nullptr;
    HWND chooser = wait_dialog(m.w);
    if (!chooser) return nullptr;
    EXPECT_EQ(text_of(chooser), L"Backup to restore (a saves-... folder)");
    choose_path(chooser, folder);
    return next_dialog(m.w, chooser);
  };

  for (const fs::path& refused : {empty, damaged}) {
    SCOPED_TRACE(u8(refused.filename().wstring()));
    HWND box = restore(refused);
    ASSERT_TRUE(box) << "no refusal";
    EXPECT_EQ(text_of(box), kTitle);
    EXPECT_EQ(message_box_text(box), kNoSaves);
    ASSERT_TRUE(reply(box, IDOK));
    EXPECT_FALSE(wait_dialog(m.w, 1s)) << "nothing is asked after the refusal";
    EXPECT_EQ(hashes(m.s.user), player) << "nothing of the player's folder changed";
  }

  HWND box = restore(backup);
  ASSERT_TRUE(box) << "no question";
  EXPECT_EQ(message_box_text(box), kRestoreQuestion);
  ASSERT_TRUE(reply(box, IDNO));
  EXPECT_FALSE(wait_dialog(m.w, 1s));
  EXPECT_EQ(hashes(m.s.user), player) << "No changes nothing";

  box = restore(backup);
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), kRestoreQuestion);
  answer(box, IDYES);
  HWND done = next_dialog(m.w, box);
  ASSERT_TRUE(done);
  EXPECT_EQ(message_box_text(done), L"2 save(s) restored.");
  ASSERT_TRUE(reply(done, IDOK));

  const auto after = hashes(m.s.user);
  // savedata: the backup's saves instead of the current ones, the other entries as they were.
  auto expected_saves = below(player, L"backups\\saves-20240101-120000");
  for (const auto& [k, v] : below(player, L"savedata"))
    if (!k.starts_with(L"BLUS47730")) expected_saves[k] = v;
  EXPECT_EQ(below(after, L"savedata"), expected_saves);
  // The current saves went to a saves-before-restore- backup, whole.
  std::wstring before_name;
  for (const std::wstring& n : names_in(m.backups))
    if (n.starts_with(L"saves-before-restore-")) before_name = n;
  ASSERT_FALSE(before_name.empty()) << "no automatic backup";
  auto current = below(player, L"savedata");
  std::erase_if(current, [](const auto& e) { return !e.first.starts_with(L"BLUS47730"); });
  EXPECT_EQ(below(after, L"backups\\" + before_name), current);
  // Every other entry of the player's folder is as it was.
  auto rest_before = player, rest_after = after;
  for (auto* h : {&rest_before, &rest_after})
    std::erase_if(*h, [&](const auto& e) {
      return e.first == L"savedata" || e.first.starts_with(L"savedata\\") || e.first.starts_with(L"backups\\" + before_name);
    });
  EXPECT_EQ(rest_after, rest_before);
  EXPECT_EQ(m.l->close(), 0u);
}

// ---- Open the saves folder -------------------------------------------------------------------

// The visible top-level window of an explorer.exe process with this title, or null.
HWND explorer_window(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    HWND found = nullptr;
  } search{&title};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (!IsWindowVisible(h) || text_of(h) != *s->title) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return TRUE;
        wchar_t image[MAX_PATH] = {};
        DWORD n = MAX_PATH;
        const bool named = QueryFullProcessImageNameW(process, 0, image, &n);
        CloseHandle(process);
        if (named && fs::path(image).filename().wstring() == L"explorer.exe") s->found = h;
        return s->found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The shell explores the saves folder, created first. Wine's shell hands a folder to its own
// explorer.exe whatever the registry's Folder verbs say, so the proof is the explorer window that
// shows the folder (titled with its name), closed again afterwards.
TEST(MenuCommands, OpenTheSavesFolder) {
  MenuScenario m("open");
  START(m);
  ASSERT_FALSE(fs::exists(m.saves));
  // An explorer window of another scenario's saves folder would be taken for this one's.
  for (HWND left = explorer_window(L"savedata"); left; left = explorer_window(L"savedata")) {
    PostMessageW(left, WM_CLOSE, 0, 0);
    ASSERT_TRUE(poll([&] { return !IsWindow(left); }, 10s)) << "an earlier explorer window stays open";
  }
  ASSERT_TRUE(choose_menu(m.w, {L"Open the saves folder"}));
  HWND shown = nullptr;
  EXPECT_TRUE(poll([&] { return (shown = explorer_window(L"savedata")) != nullptr; }, 20s))
      << "no explorer window shows the saves folder";
  EXPECT_TRUE(fs::is_directory(m.saves)) << "created before it is opened";
  if (shown) {
    PostMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_TRUE(poll([&] { return !IsWindow(shown); }, 10s));
  }
  EXPECT_EQ(m.l->close(), 0u);
}

// ---- Settings --------------------------------------------------------------------------------

// settings.ini as a player's editor may leave it: the launcher's defaults with comments, a
// foreign section and the display keys spelled with their own blanks.
std::string players_settings(const std::string& defaults) {
  std::string text = "; my settings\r\n" + defaults + "\r\n[my tool]\r\nanswer = 42\r\n";
  auto respace = [&](const std::string& key) {
    const std::size_t at = text.find("\r\n" + key + " = ");
    if (at != std::string::npos) text.replace(at + 2, key.size() + 3, key + "   =");
  };
  respace("fps");
  respace("render_scale");
  return text;
}

// The file with the value of `key` in [display] set as the launcher sets it: a line that holds
// the value already stays as it is; otherwise it keeps what stands up to its "=", then one
// blank and the value.
std::string with_value(std::string text, const std::string& key, const std::string& value) {
  std::size_t at = text.find("[display]");
  at = text.find("\r\n" + key + " ", at) != std::string::npos ? text.find("\r\n" + key + " ", at)
                                                              : text.find("\r\n" + key + "=", at);
  if (at == std::string::npos) return text + " (no " + key + ")";
  const std::size_t eq = text.find('=', at), end = text.find("\r\n", at + 2);
  std::string old = text.substr(eq + 1, end - eq - 1);
  while (!old.empty() && old.front() == ' ') old.erase(0, 1);
  while (!old.empty() && old.back() == ' ') old.pop_back();
  if (old == value) return text;
  return text.replace(eq + 1, end - eq - 1, " " + value);
}

// The launcher's own defaults, as its first start writes them.
std::string default_settings(MenuScenario& m) {
  const std::string text = read_text(m.settings);
  m.l->close();
  return text;
}

// The question; No keeps the file byte for byte; Yes keeps it as settings.ini.bak (replacing an
// older one) and writes the defaults.
TEST(MenuCommands, ResetAllSettings) {
  MenuScenario m("reset");
  START(m);
  const std::string defaults = default_settings(m);
  ASSERT_FALSE(defaults.empty());
  const std::string mine = with_value(players_settings(defaults), "fps", "120");
  write_text(m.settings, mine);
  write_text(m.s.user / "settings.ini.bak", "an older backup");
  START(m);

  HWND box = m.choose_for_box({L"Reset all settings..."});
  ASSERT_TRUE(box);
  EXPECT_EQ(text_of(box), kTitle);
  EXPECT_EQ(message_box_text(box), kResetQuestion);
  ASSERT_TRUE(reply(box, IDNO));
  EXPECT_EQ(read_text(m.settings), mine) << "No keeps the file";
  EXPECT_EQ(read_text(m.s.user / "settings.ini.bak"), "an older backup");

  box = m.choose_for_box({L"Reset all settings..."});
  ASSERT_TRUE(box);
  ASSERT_TRUE(reply(box, IDYES));
  EXPECT_TRUE(poll([&] { return read_text(m.settings) == defaults; }, 5s)) << read_text(m.settings);
  EXPECT_EQ(read_text(m.s.user / "settings.ini.bak"), mine) << "the player's file kept whole";
  EXPECT_EQ(control_text(m.w, kFps), L"60") << "the row shows the defaults";
  EXPECT_EQ(m.l->close(), 0u);
}

// Each preset and each render scale writes its values and nothing else: every other line of
// settings.ini stays byte for byte. The chosen scale carries the check mark at the next opening.
TEST(MenuCommands, PresetsAndRenderScaleAsWritten) {
  MenuScenario m("presets");
  START(m);
  const std::string mine = players_settings(default_settings(m));
  write_text(m.settings, mine);
  START(m);
  ASSERT_EQ(read_text(m.settings), mine) << "the first read changes nothing of a complete file";

  struct Preset {
    const wchar_t* name;
    const char *fps, *scale;
  };
  const Preset presets[] = {
      {L"High refresh: 120 fps, 100 %", "120", "100"},
      {L"Handheld / low power: 30 fps, 75 %", "30", "75"},
      {L"Modest PC: 60 fps, 75 %", "60", "75"},
      {L"Standard: 60 fps, 100 %", "60", "100"},
  };
  const std::vector<MenuItem> listed = submenu_items(more_menu_items(m.w), L"Presets");
  ASSERT_EQ(listed.size(), 4u);
  for (const Preset& p : presets) {
    SCOPED_TRACE(u8(p.name));
    const std::string expected = with_value(with_value(read_text(m.settings), "fps", p.fps), "render_scale", p.scale);
    ASSERT_TRUE(choose_menu(m.w, {L"Presets", p.name}));
    EXPECT_TRUE(poll([&] { return read_text(m.settings) == expected; }, 5s)) << read_text(m.settings);
    EXPECT_TRUE(poll([&] { return control_text(m.w, kFps) == fs::path(p.fps).wstring(); }, 5s))
        << "the frame-rate box shows it";
  }

  const std::vector<std::pair<std::wstring, std::string>> scales = {
      {L"50 %", "50"},   {L"75 %", "75"},   {L"125 %", "125"}, {L"150 %", "150"},
      {L"175 %", "175"}, {L"200 %", "200"}, {L"100 % (the output resolution)", "100"},
  };
  for (const auto& [entry, value] : scales) {
    SCOPED_TRACE(u8(entry));
    const std::string expected = with_value(read_text(m.settings), "render_scale", value);
    ASSERT_TRUE(choose_menu(m.w, {L"Render scale", entry}));
    EXPECT_TRUE(poll([&] { return read_text(m.settings) == expected; }, 5s)) << read_text(m.settings);
    const std::vector<MenuItem> items = submenu_items(more_menu_items(m.w), L"Render scale");
    for (const MenuItem& i : items) EXPECT_EQ(i.checked, i.text == entry) << u8(i.text);
  }
  EXPECT_EQ(m.l->close(), 0u);
}

// With two monitors the Monitor submenu lists both; choosing the second writes its device
// name and the desktop mode, and choosing the primary one writes an empty name. Shown only
// when Windows (Wine on this display) reports two monitors.
TEST(MenuCommands, MonitorSubmenuWithTwoMonitors) {
  if (GetSystemMetrics(SM_CMONITORS) < 2)
    GTEST_SKIP() << "this display shows one monitor (Wine reports " << GetSystemMetrics(SM_CMONITORS)
                 << "); the Monitor submenu needs two";
  MenuScenario m("monitor");
  START(m);
  const std::vector<MenuItem> items = submenu_items(more_menu_items(m.w), L"Monitor");
  ASSERT_GE(items.size(), 2u);
  EXPECT_TRUE(items[0].text.ends_with(L" (primary)") || items[1].text.ends_with(L" (primary)"));
  const std::string before = read_text(m.settings);
  const MenuItem& other = items[0].text.ends_with(L" (primary)") ? items[1] : items[0];
  const MenuItem& primary = items[0].text.ends_with(L" (primary)") ? items[0] : items[1];
  ASSERT_TRUE(choose_menu(m.w, {L"Monitor", other.text}));
  EXPECT_TRUE(poll([&] {
    const std::string now = read_text(m.settings);
    return now != before && now.find("\r\nmonitor = \\\\.\\DISPLAY") != std::string::npos;
  }, 5s)) << read_text(m.settings);
  const std::string chosen = read_text(m.settings);
  EXPECT_EQ(with_value(chosen, "monitor", ""), with_value(with_value(before, "monitor", ""), "fullscreen_mode", "desktop"));
  const std::vector<MenuItem> again = submenu_items(more_menu_items(m.w), L"Monitor");
  for (const MenuItem& i : again) EXPECT_EQ(i.checked, i.text == other.text) << u8(i.text);
  ASSERT_TRUE(choose_menu(m.w, {L"Monitor", primary.text}));
  EXPECT_TRUE(poll([&] { return read_text(m.settings) == with_value(chosen, "monitor", ""); }, 5s))
      << read_text(m.settings);
  EXPECT_EQ(m.l->close(), 0u);
}

// ---- Choose keys.txt... ----------------------------------------------------------------------

// The chooser; a file of the wrong form is refused with its sentence and nothing is copied; a
// good one is copied into the game data folder's config folder. The player's files are only read.
TEST(MenuCommands, ChooseKeysTxt) {
  MenuScenario m("keys");
  const fs::path bad = m.s.root / "bad" / "keys.txt";
  fs::create_directories(bad.parent_path());
  testbed::write_keys(bad, testbed::Keys::Digits31);
  const std::string good_hash = vkx::crypto::sha256_file_hex(vkx::utf8_of(m.world.keys));
  const std::string bad_hash = vkx::crypto::sha256_file_hex(vkx::utf8_of(bad));
  START(m);
  const fs::path target = m.data() / "config" / "keys.txt";

  auto choose_keys = [&](const fs::path& file) -> HWND {
    if (!choose_menu(m.w, {L"Choose keys.txt..."})) return nullptr;
    HWND chooser = wait_dialog(m.w);
    if (!chooser) return nullptr;
    EXPECT_EQ(text_of(chooser), L"Your keys.txt (the keys of the game's script files, from your own copy of the game)");
    choose_path(chooser, file);
    return next_dialog(m.w, chooser);
  };

  HWND box = choose_keys(bad);
  ASSERT_TRUE(box) << "no refusal";
  EXPECT_EQ(text_of(box), kTitle);
  EXPECT_TRUE(message_box_text(box).ends_with(
      L"\n\nEach of the three lines is NAME = 32 hex digits (SDAT_KEY, EDAT_KEY_0, EDAT_KEY_1); the README describes "
      L"the file (Keys for the game's script files)."))
      << u8(message_box_text(box));
  ASSERT_TRUE(reply(box, IDOK));
  EXPECT_FALSE(fs::exists(target)) << "nothing copied";

  box = choose_keys(m.world.keys);
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), L"keys.txt is in place:\n" + target.wstring());
  ASSERT_TRUE(reply(box, IDOK));
  EXPECT_EQ(vkx::crypto::sha256_file_hex(vkx::utf8_of(target)), good_hash) << "the copy is the player's file";
  EXPECT_FALSE(fs::exists(target.wstring() + L".tmp"));

  // A bad one afterwards leaves the good copy in place.
  box = choose_keys(bad);
  ASSERT_TRUE(box);
  ASSERT_TRUE(reply(box, IDOK));
  EXPECT_EQ(vkx::crypto::sha256_file_hex(vkx::utf8_of(target)), good_hash);

  EXPECT_EQ(vkx::crypto::sha256_file_hex(vkx::utf8_of(m.world.keys)), good_hash) << "the player's original unchanged";
  EXPECT_EQ(vkx::crypto::sha256_file_hex(vkx::utf8_of(bad)), bad_hash);
  EXPECT_EQ(m.l->close(), 0u);
}

}  // namespace
