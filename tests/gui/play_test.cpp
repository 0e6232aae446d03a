// PLAY on the real window: a release launcher whose Set up of the testbed world ended well
// starts the stand-in game (testbed/game_control.h steers it and reports what each start saw),
// minimises itself, and handles the game's end: restored, the display row as the game left
// it, the crash note, the SPU question. The Set up runs once per run of the window tests, on
// the window, into a template; each scenario plays in a copy of it (file times kept, so that
// its records still match), in a folder whose name holds a space.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "driver.h"
#include "file.h"
#include "game_control.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;
namespace game = testbed::game;

// The More menu's items that start a safe-mode Play and turn the 60-steps option.
const std::wstring kSafePlayItem = L"Play in safe mode (default display settings, this start only)";
const std::wstring kSim60Item = L"Game steps at 60 per second (experimental)...";

const std::wstring kNotStarted = L"The game could not be started.";
const std::wstring kKeysQuestion =
    L"The game's script files need your keys.txt, and it is not in place (the port has no keys; the README says "
    L"what the file holds).\n\nYes: choose keys.txt now\nNo: start anyway (the game stops when it reads its "
    L"scripts; the run log says why)\nCancel: do not start";
const std::wstring kSim60Question =
    L"Experimental.\n\nThe game's simulation then steps 60 times a second instead of 30: the menus, the Workshop "
    L"and calm scenes run at up to 60 fps. Missions are as heavy as before: combat stays at about 22-28 fps and the "
    L"game's speed does not change, so this is no gain in a fight. The first start after turning it on may need "
    L"Rebuild the game (the setting uses a hook added in this version).\n\nTurn it on?";

std::wstring spu_question(unsigned n) {
  return L"The game met " + std::to_wstring(n) +
         L" pieces of SPU code that were not translated ahead of time, so they ran slowly.\n\nTranslate them now? "
         L"The game is built again (a few minutes). Everything else stays as it is, and you can also do it later "
         L"with More > Rebuild the game.";
}

#define REQUIRE_TOOL_SERVER()                                                                             \
  do {                                                                                                  \
    const char* port = std::getenv("VKMR_HTTPS_PORT");                                                  \
    if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)                      \
      GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests"; \
  } while (0)

using testbed::ScopedEnv;

// Copies a folder tree with CopyFileW, which keeps each file's last-write time: the Set up
// records stamp files by size and time.
bool copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  WIN32_FIND_DATAW d{};
  HANDLE find = FindFirstFileW((from / L"*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    const std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ok = copy_tree(from / name, to / name) && ok;
    else
      ok = CopyFileW((from / name).c_str(), (to / name).c_str(), FALSE) && ok;
  } while (FindNextFileW(find, &d));
  FindClose(find);
  return ok;
}

// The launcher's folders after one Set up on the window: a release launcher with its game data
// in <launcher>\local, built for the testbed world.
struct Template {
  fs::path root = scratch() / "play template";
  fs::path launcher = root / "launcher";
  testbed::World world;
  std::string failure;  // why there is none
};

// Made at the first call of this run: a Set up on the window, as a player runs it.
const Template& ready_template() {
  static const Template made = [] {
    Template t;
    std::error_code ec;
    fs::remove_all(t.root, ec);
    fs::create_directories(t.launcher);
    t.world = testbed::make_world(t.root / "world", testbed::Sizes::small());
    const fs::path exe = t.launcher / "VKMR-Launcher.exe";
    fs::copy_file(testbed::release_build().launcher, exe);
    write_text(t.launcher / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(t.world.disc) + "\r\nfiles = " +
                                                vkx::utf8_of(t.world.files) + "\r\nuser = " +
                                                vkx::utf8_of(t.root / "user") + "\r\n");
    auto l = driver::Launcher::start(exe);
    HWND w = l.wait_window();
    if (!w) return t.failure = "the template's launcher showed no window", t;
    if (!poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }, 60s))
      return t.failure = "Set up never became possible: " + vkx::utf8_of(fs::path(control_text(w, kStatus))), t;
    click(w, kPrepare);
    if (!poll([&] { return enabled(w, kPlay); }, 240s))
      return t.failure = "the Set up did not end well: " + vkx::utf8_of(fs::path(control_text(w, kStatus))), t;
    if (l.close() != 0u) t.failure = "the template's launcher did not close";
    return t;
  }();
  return made;
}

// One start of a stand-in program, from the trace file.
struct Traced {
  DWORD pid = 0;
  std::string name;
  std::string args;
};

// A copy of the template in a fresh folder whose name holds a space, its own player's folder,
// keys.txt in place (unless asked otherwise), and the game's control file.
struct PlayScenario {
  fs::path root;
  fs::path dir = root / "launcher copy";
  fs::path exe = dir / "VKMR-Launcher.exe";
  fs::path data = dir / "local";
  fs::path user = root / "the player";
  fs::path control = root / "game.txt";
  fs::path trace_file = root / "trace.txt";
  fs::path faults_file = root / "faults.txt";
  testbed::World world;
  ScopedEnv game_env{game::kControlVar, control.wstring()};
  ScopedEnv trace_env{L"VKMR_TESTBED_TRACE", trace_file.wstring()};
  ScopedEnv faults_env{L"VKMR_TESTBED_FAULTS", L"@" + faults_file.wstring()};
  std::string failure;

  explicit PlayScenario(bool keys = true, const std::string& options = {}) : root(fresh_folder("play")) {
    const Template& t = ready_template();
    world = t.world;
    if (!t.failure.empty()) {
      failure = t.failure;
      return;
    }
    if (!copy_tree(t.launcher, dir)) failure = "the template could not be copied";
    // As the launcher's own move of the game data does: CMake's cache names the old folder,
    // so that a Set up here configures again.
    fs::remove(data / "build" / "CMakeCache.txt");
    std::error_code ec;
    fs::remove_all(data / "build" / "CMakeFiles", ec);
    fs::remove_all(data / "runs", ec);
    fs::create_directories(user);
    write_text(dir / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                         vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) +
                                         "\r\n" + options);
    fs::remove(data / "config" / "keys.txt", ec);
    if (keys) {
      fs::create_directories(data / "config");
      fs::copy_file(world.keys, data / "config" / "keys.txt");
    }
    set({});
    write_text(faults_file, "");
  }

  void set(const game::Control& c) const { game::write_control(control, c); }
  std::vector<game::Report> reports() const { return game::read_reports(control); }

  // The command line the launcher gives the game, written out here by hand: every folder of
  // this scenario holds a space (the template's world's too), so each is quoted.
  std::wstring expected_command_line(bool safe_mode) const {
    auto q = [](const fs::path& p) { return L"\"" + p.wstring() + L"\""; };
    return q(data / "build" / "vkmr.exe") + L" --data " + q(data) + L" --user " + q(user) + L" --disc " +
           q(world.disc) + L" --flash " + q(data / "game" / "dev_flash") + L" --keep-runs 10 --spu-collect --spu-cache " +
           q(data / "spu_collected") + (safe_mode ? L" --safe-mode" : L"");
  }

  // The newest run's log, by the greatest folder name.
  fs::path newest_log() const {
    std::vector<std::wstring> names;
    std::error_code ec;
    for (fs::directory_iterator it(data / "runs", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->is_directory()) names.push_back(it->path().filename().wstring());
    if (names.empty()) return {};
    return data / "runs" / *std::max_element(names.begin(), names.end()) / "vkmr.log";
  }

  std::vector<Traced> traced() const {
    std::vector<Traced> out;
    std::istringstream in(read_text(trace_file));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Traced t;
      words >> t.pid >> t.name;
      std::getline(words, t.args);
      out.push_back(t);
    }
    return out;
  }
};

#define REQUIRE_SCENARIO(s)                          \
  do {                                               \
    REQUIRE_TOOL_SERVER();                           \
    ASSERT_EQ((s).failure, "") << "no ready launcher"; \
  } while (0)

// Starts the scenario's launcher and waits until PLAY may be pressed.
HWND ready_window(driver::Launcher& l) {
  HWND w = l.wait_window();
  if (!w) return nullptr;
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  if (!poll([&] { return enabled(w, kPlay); })) {
    ADD_FAILURE() << "PLAY never became enabled; the status line: " << vkx::utf8_of(fs::path(control_text(w, kStatus)));
    return nullptr;
  }
  return w;
}

// Presses PLAY (or chooses the safe-mode item) and waits until the game's window is there; the
// game's process id, 0 when none came.
DWORD start_game(HWND w, bool safe_mode = false) {
  if (safe_mode) {
    if (!choose_menu(w, {kSafePlayItem})) return 0;
  } else
    click(w, kPlay);
  return game::wait_window(0, 20s);
}

// Whether the More menu shows the 60-steps item checked; a menu that did not open fails the test.
bool sim60_checked(HWND w) {
  const std::vector<MenuItem> items = more_menu_items(w);
  const MenuItem* item = find_item(items, kSim60Item);
  if (!item) ADD_FAILURE() << "the More menu did not open, or has no 60-steps item (" << items.size() << " items)";
  return item && item->checked;
}

bool restored(HWND w) { return IsWindowVisible(w) && !IsIconic(w); }

// The launcher after the game's end: back, and PLAY's rule applied again.
bool back(HWND w) { return restored(w) && enabled(w, kMore) && enabled(w, kMode); }

// Every control that needs an idle launcher.
const int kIdleOnly[] = {kPlay, kDiscEdit, kFilesEdit, kDiscBrowse, kFilesBrowse, kDataBrowse, kMode, kResolution, kFps};

// Answers a message box by its button's id, as the button does (the command goes to the box
// itself, whichever window has the focus now), and waits until the box is gone.
bool reply(HWND box, int id) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return poll([&] { return !IsWindow(box); }, 10s);
}

// A screenshot once the window and its controls have painted.
bool shot(HWND wnd, const std::string& name) {
  poll([&] {
    if (waiting_for_paint(wnd)) return false;
    for (HWND c = GetWindow(wnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (waiting_for_paint(c)) return false;
    return true;
  }, 3s);
  return screenshot(wnd, screenshot_path(name));
}

std::wstring selected(HWND w, int id) {
  const std::vector<std::wstring> items = combo_items(w, id);
  const int sel = combo_selection(w, id);
  return sel >= 0 && sel < static_cast<int>(items.size()) ? items[sel] : L"";
}

// ---- The start -----------------------------------------------------------------------------

// PLAY: the exact command line, the game data folder as the game's working folder, the game's
// window in front, the launcher minimised with everything that needs it idle disabled; then
// the game's end brings it back. The safe-mode item adds " --safe-mode" last.
TEST(Play, PlayStartsTheGameWithItsCommandLineAndTheLauncherWaitsMinimised) {
  PlayScenario s;
  REQUIRE_SCENARIO(s);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);
  EXPECT_EQ(control_text(w, kStatus), L"");
  // Built and idle, one monitor: every item of the More menu can be chosen, and there is no
  // Monitor submenu.
  const std::vector<std::wstring> all = {L"Render scale", L"Presets", L"Open the saves folder",
                                         L"Back up the saves", L"Restore saves...", kSafePlayItem, kSim60Item,
                                         L"Reset all settings...", L"Rebuild the game", L"Open the setup log", L"Save a support report...",
                                         L"Which files does the port need?", L"Choose keys.txt...",
                                         L"Add a desktop shortcut and Start menu entry", L"Remove game data..."};
  EXPECT_EQ(choosable(more_menu_items(w)), all);

  const DWORD pid = start_game(w);
  ASSERT_NE(pid, 0u) << "no game window";
  EXPECT_TRUE(poll([&] { return IsIconic(w); })) << "the launcher is minimised";
  for (int id : kIdleOnly) EXPECT_FALSE(enabled(w, id)) << "control " << id << " while the game runs";
  EXPECT_FALSE(visible(w, kPrepare));
  EXPECT_TRUE(enabled(w, kMore));
  // While the game runs only what leaves the game's files alone.
  const std::vector<std::wstring> live = {L"Open the saves folder", L"Open the setup log", L"Save a support report...",
                                          L"Which files does the port need?", L"Choose keys.txt...",
                                          L"Add a desktop shortcut and Start menu entry"};
  EXPECT_EQ(choosable(more_menu_items(w)), live);
  ASSERT_TRUE(poll([&] { return GetForegroundWindow() != nullptr; }));
  DWORD front = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &front);
  EXPECT_EQ(front, pid) << "the game's window has the focus";
  EXPECT_TRUE(shot(GetForegroundWindow(), "play-game-running"));

  ASSERT_TRUE(game::close_window(pid));
  EXPECT_TRUE(poll([&] { return !alive(pid) && back(w); }));
  EXPECT_TRUE(poll([&] { return enabled(w, kPlay); }));
  EXPECT_EQ(control_text(w, kStatus), L"") << "an exit code of 0 leaves the status line";
  EXPECT_TRUE(shot(w, "play-back"));

  // Safe mode: the same, and " --safe-mode" last.
  const DWORD safe = start_game(w, true);
  ASSERT_NE(safe, 0u);
  EXPECT_TRUE(poll([&] { return IsIconic(w); }));
  ASSERT_TRUE(game::close_window(safe));
  EXPECT_TRUE(poll([&] { return !alive(safe) && back(w) && enabled(w, kPlay); }));

  const std::vector<game::Report> r = s.reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].pid, pid);
  EXPECT_EQ(r[0].command_line, s.expected_command_line(false));
  EXPECT_TRUE(r[0].accepted) << r[0].refusal;
  EXPECT_FALSE(r[0].safe_mode);
  EXPECT_TRUE(fs::equivalent(r[0].cwd, s.data)) << vkx::utf8_of(fs::path(r[0].cwd));
  EXPECT_TRUE(r[0].foreground) << "the game's window became the foreground window";
  EXPECT_FALSE(r[0].vsync_set) << "the 60-steps option is off";
  EXPECT_EQ(r[1].command_line, s.expected_command_line(true));
  EXPECT_TRUE(r[1].accepted) << r[1].refusal;
  EXPECT_TRUE(r[1].safe_mode);
  EXPECT_EQ(l.close(), 0u);
}

// The game's settings screen changed the display settings: once it ended, the display row shows them.
TEST(Play, TheDisplayRowShowsTheSettingsTheGameWrote) {
  PlayScenario s;
  REQUIRE_SCENARIO(s);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);
  ASSERT_EQ(selected(w, kMode), L"Borderless fullscreen") << "the defaults";
  ASSERT_NE(selected(w, kFps), L"30");
  game::Control c;
  c.settings = {{"mode", "windowed"}, {"window", "1024x768"}, {"fps", "30"}};
  s.set(c);
  const DWORD pid = start_game(w);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(game::close_window(pid));
  ASSERT_TRUE(poll([&] { return !alive(pid) && back(w); }));
  EXPECT_EQ(selected(w, kMode), L"Windowed");
  EXPECT_EQ(selected(w, kFps), L"30");
  EXPECT_NE(selected(w, kResolution).find(L"1024"), std::wstring::npos) << vkx::utf8_of(fs::path(selected(w, kResolution)));
  EXPECT_NE(selected(w, kResolution).find(L"768"), std::wstring::npos);
  EXPECT_TRUE(enabled(w, kResolution)) << "a windowed mode has sizes to choose";
  EXPECT_EQ(l.close(), 0u);
}

// ---- The game's end ------------------------------------------------------------------------

// A non-zero exit code, also an access violation's, shows the logged error of the newest run
// and where its log is; without a fatal line a full stop; without a runs folder no path. A
// later start clears the note, and an end with code 0 leaves the status line empty.
TEST(Play, AnErrorExitShowsTheLoggedErrorAndTheNewestLog) {
  PlayScenario s;
  REQUIRE_SCENARIO(s);
  // An older run whose log has its own fatal line: the newest run's log is the one read.
  fs::create_directories(s.data / "runs" / "20000101-000000");
  write_text(s.data / "runs" / "20000101-000000" / "vkmr.log", "[00:00:00.000 F main] an old fatal line\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);

  struct Case {
    const char* what;
    game::Control control;
    DWORD code;
    std::wstring error;  // after "The game stopped with an error"
    bool no_runs = false;
  };
  game::Control exit2, crash, plain, no_runs, ok;
  exit2.exit_code = 2;
  exit2.fatal = "SPU thread 3 halted: unknown opcode \xC3\xA9t\xC3\xA9";
  exit2.run_ms = 500;
  crash.crash = true;
  crash.fatal = "access violation reading 0x10";
  crash.run_ms = 500;
  plain.exit_code = 3;
  plain.run_ms = 500;
  no_runs.exit_code = 2;
  no_runs.fatal = "never written";
  no_runs.run_ms = 500;
  ok.run_ms = 500;
  const Case cases[] = {
      {"exit code 2", exit2, 2, L": SPU thread 3 halted: unknown opcode \u00E9t\u00E9"},
      {"an access violation", crash, 0xC0000005, L": access violation reading 0x10"},
      {"no fatal line", plain, 3, L"."},
      {"no runs folder", no_runs, 2, L".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    if (c.no_runs) {
      // The game cannot make its runs folder where a file of that name is.
      fs::remove_all(s.data / "runs", ec);
      write_text(s.data / "runs", "not a folder");
    }
    s.set(c.control);
    const std::size_t before = s.reports().size();
    const DWORD pid = start_game(w);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(poll([&] { return !alive(pid) && back(w); }, 30s));
    ASSERT_EQ(s.reports().size(), before + 1);
    const fs::path log = c.no_runs ? fs::path() : s.newest_log();
    if (!c.no_runs) {
      ASSERT_NE(log.filename().wstring(), L"") << "the game wrote its run";
      EXPECT_NE(log.parent_path().filename().wstring(), L"20000101-000000");
    }
    const std::wstring note = L"The game stopped with an error" + c.error + L" Log: " + log.wstring();
    EXPECT_TRUE(poll([&] { return tooltip_text(w, kStatus) == note; })) << tooltip_text(w, kStatus);
    // The line shows it whole, or its beginning when the log's path makes it too long for it.
    const std::wstring shown = control_text(w, kStatus);
    EXPECT_TRUE(shown == note || (shown.ends_with(L"...") && note.starts_with(shown.substr(0, shown.size() - 3))))
        << shown;
    EXPECT_TRUE(enabled(w, kPlay));
    if (c.code == 0xC0000005) {
      EXPECT_TRUE(shot(w, "play-crashed"));
    }
    if (c.no_runs) fs::remove(s.data / "runs", ec);
  }

  // The next start clears the note; its end with code 0 leaves the status line empty.
  s.set(ok);
  const DWORD pid = start_game(w);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(wait_text(w, kStatus, [](auto& t) { return t.empty(); }), L"") << "Play clears the note";
  ASSERT_TRUE(poll([&] { return !alive(pid) && back(w); }, 30s));
  EXPECT_TRUE(poll([&] { return enabled(w, kPlay); }));
  EXPECT_EQ(control_text(w, kStatus), L"");
  EXPECT_EQ(l.close(), 0u);
}

// ---- SPU code the game met -----------------------------------------------------------------

// What a Set up started after a game's end did, from the trace of the stand-ins started since
// `before` and the status lines seen while it ran: only the SPU translation and the build.
// The setup log of that run names the records it translated: `records`.
void expect_only_spu_and_build(const PlayScenario& s, std::size_t before, const std::set<std::wstring>& statuses,
                               unsigned records) {
  for (const std::wstring& t : statuses) {
    EXPECT_FALSE(t.starts_with(L"Step 3 of 7") || t.starts_with(L"Step 4 of 7")) << "a current step ran: "
                                                                                 << vkx::utf8_of(fs::path(t));
  }
  const std::string log = read_text(s.data / "launcher.log");
  const std::size_t run = log.rfind("==== setup ");
  ASSERT_NE(run, std::string::npos) << "no run in the setup log";
  const std::string last = log.substr(run);
  EXPECT_NE(last.find("\nSPU code the game recorded while played: " + std::to_string(records) + " records\n"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("\n> vkmr-spurecomp.exe "), std::string::npos) << "the log shows the SPU translation: " << last;
  EXPECT_EQ(last.find("\n> vkmr-recomp.exe "), std::string::npos) << "the log shows no code translation: " << last;
  EXPECT_NE(last.find("\n> cmake.exe --build "), std::string::npos) << "the log shows the build: " << last;
  EXPECT_TRUE(last.ends_with("setup finished\n")) << last;
  std::set<std::string> names;
  const std::vector<Traced> traced = s.traced();
  for (std::size_t i = before; i < traced.size(); ++i) names.insert(traced[i].name);
  EXPECT_TRUE(names.count("vkmr-spurecomp")) << "the SPU translation ran";
  EXPECT_FALSE(names.count("vkmr-recomp")) << "the game code was not translated again";
  EXPECT_FALSE(names.count("tar")) << "no tool was unpacked";
  bool imported = false, built = false;
  for (std::size_t i = before; i < traced.size(); ++i) {
    if (traced[i].name == "vkmr-prep" && traced[i].args.find("import") != std::string::npos) imported = true;
    if (traced[i].name == "cmake" && traced[i].args.find("--build") != std::string::npos &&
        traced[i].args.ends_with("--target vkmr"))
      built = true;
  }
  EXPECT_FALSE(imported) << "the game files were not imported again";
  EXPECT_TRUE(built) << "the game was built again";
}

// Waits until a Set up that began ends with PLAY enabled, gathering the status lines it showed.
bool wait_setup_end(HWND w, std::set<std::wstring>& statuses) {
  return poll([&] {
    statuses.insert(control_text(w, kStatus));
    return !visible(w, kCancel) && enabled(w, kPlay);
  }, 180s);
}

// The game met 12 pieces of untranslated SPU code: the question names them. No: nothing is
// built, and the game stays playable: PLAY enabled, Set up hidden, and the game starts; the
// same count is not asked again. More > Rebuild the game translates them (only the SPU step
// and the build run), and the same records are not offered again. The next game meets one
// more: 13 are offered; Yes runs Set up, which again runs only the SPU translation and the build.
TEST(Play, NewSpuCodeIsOfferedForTranslationAndADeclinedCountIsNotAskedAgain) {
  PlayScenario s;
  REQUIRE_SCENARIO(s);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);
  // The copy's first Set up configures its build again (the cache named the template's folder),
  // which builds the translators anew and so translates the game code again: done here first,
  // so that the runs below show only what the collected records need.
  ASSERT_TRUE(choose_menu(w, {L"Rebuild the game"}));
  ASSERT_TRUE(poll([&] { return visible(w, kCancel); }, 10s));
  ASSERT_TRUE(poll([&] { return !visible(w, kCancel) && enabled(w, kPlay); }, 180s));

  game::Control c;
  c.spu_records = 12;
  c.run_ms = 500;
  s.set(c);
  DWORD pid = start_game(w);
  ASSERT_NE(pid, 0u);
  HWND box = wait_dialog(w, 30s);
  ASSERT_TRUE(box) << "no SPU question";
  EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
  EXPECT_EQ(message_box_text(box), spu_question(12));
  EXPECT_TRUE(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && !GetDlgItem(box, IDCANCEL));
  EXPECT_TRUE(restored(w)) << "the launcher is back before it asks";
  EXPECT_TRUE(shot(box, "play-spu-question"));
  std::size_t before = s.traced().size();
  ASSERT_TRUE(reply(box, IDNO));
  EXPECT_FALSE(poll([&] { return visible(w, kCancel); }, 1s)) << "No starts nothing";
  EXPECT_EQ(s.traced().size(), before);
  // Declined: the game stays playable as it is built.
  ASSERT_TRUE(poll([&] { return back(w) && enabled(w, kPlay); }, 10s))
      << "PLAY is disabled after No; the status line: " << vkx::utf8_of(fs::path(control_text(w, kStatus)));
  EXPECT_FALSE(visible(w, kPrepare)) << "Set up is not offered";
  EXPECT_TRUE(shot(w, "play-spu-declined"));

  // PLAY starts the game; at its end the declined count is not asked again.
  c.spu_records = 0;
  s.set(c);
  pid = start_game(w);
  ASSERT_NE(pid, 0u) << "PLAY started no game";
  ASSERT_TRUE(poll([&] { return !alive(pid) && back(w) && enabled(w, kPlay); }, 30s));
  EXPECT_FALSE(wait_dialog(w, 1s)) << "the declined count is not asked again";

  // More > Rebuild the game translates them; nothing is offered afterwards.
  before = s.traced().size();
  const std::vector<MenuItem> items = more_menu_items(w);
  const MenuItem* rebuild = find_item(items, L"Rebuild the game");
  ASSERT_TRUE(rebuild);
  EXPECT_FALSE(rebuild->greyed);
  ASSERT_TRUE(choose_menu(w, {L"Rebuild the game"}));
  EXPECT_TRUE(poll([&] { return visible(w, kCancel); }, 10s)) << "Rebuild starts Set up";
  std::set<std::wstring> statuses;
  ASSERT_TRUE(wait_setup_end(w, statuses)) << vkx::utf8_of(fs::path(control_text(w, kStatus)));
  expect_only_spu_and_build(s, before, statuses, 12);
  EXPECT_FALSE(wait_dialog(w, 500ms));

  // A game that meets nothing new: nothing is asked.
  pid = start_game(w);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(poll([&] { return !alive(pid) && back(w) && enabled(w, kPlay); }, 30s));
  EXPECT_FALSE(wait_dialog(w, 1s)) << "no new records, no question";

  // One more: all 13 untranslated... the count differs from the declined 12, so it is offered.
  c.spu_records = 1;
  s.set(c);
  pid = start_game(w);
  ASSERT_NE(pid, 0u);
  box = wait_dialog(w, 30s);
  ASSERT_TRUE(box);
  before = s.traced().size();
  EXPECT_EQ(message_box_text(box), spu_question(13));
  ASSERT_TRUE(reply(box, IDYES));
  EXPECT_TRUE(poll([&] { return visible(w, kCancel); }, 10s)) << "Yes starts Set up";
  statuses.clear();
  ASSERT_TRUE(wait_setup_end(w, statuses)) << vkx::utf8_of(fs::path(control_text(w, kStatus)));
  expect_only_spu_and_build(s, before, statuses, 13);
  EXPECT_EQ(control_text(w, kStatus), L"");
  EXPECT_FALSE(wait_dialog(w, 500ms)) << "translated: nothing left to offer";
  EXPECT_EQ(l.close(), 0u);
}

// ---- keys.txt ------------------------------------------------------------------------------

// Without keys.txt and without decrypted scripts PLAY asks first: Cancel starts nothing, No
// starts the game anyway, Yes chooses keys.txt and starts once it is in place. With decrypted
// scripts it asks nothing, even without keys.txt.
TEST(Play, TheKeysQuestionHasThreeAnswersAndDecryptedScriptsSkipIt) {
  PlayScenario s(false);
  REQUIRE_SCENARIO(s);
  game::Control c;
  c.run_ms = 500;
  s.set(c);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);

  auto question = [&] {
    click(w, kPlay);
    HWND box = wait_dialog(w);
    if (box) {
      EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
      EXPECT_EQ(message_box_text(box), kKeysQuestion);
      EXPECT_TRUE(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && GetDlgItem(box, IDCANCEL));
    }
    return box;
  };
  auto one_run = [&](std::size_t runs) {
    return poll([&] { return s.reports().size() == runs && back(w) && enabled(w, kPlay); }, 30s);
  };

  // Cancel: nothing starts.
  HWND box = question();
  ASSERT_TRUE(box);
  EXPECT_TRUE(shot(box, "play-keys-question"));
  ASSERT_TRUE(reply(box, IDCANCEL));
  EXPECT_FALSE(game::wait_window(0, 1500ms)) << "Cancel starts nothing";
  EXPECT_TRUE(s.reports().empty());
  EXPECT_FALSE(IsIconic(w));

  // No: the game starts all the same.
  box = question();
  ASSERT_TRUE(box);
  ASSERT_TRUE(reply(box, IDNO));
  EXPECT_TRUE(one_run(1));

  // Yes, and the chooser cancelled: nothing starts.
  box = question();
  ASSERT_TRUE(box);
  ASSERT_TRUE(reply(box, IDYES));
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(poll([&] { return !IsWindow(chooser); }));
  EXPECT_FALSE(game::wait_window(0, 1500ms));
  EXPECT_EQ(s.reports().size(), 1u);

  // Yes and a keys.txt of the wrong form: its message, and nothing starts.
  const fs::path bad = s.root / "bad" / "keys.txt";
  fs::create_directories(bad.parent_path());
  testbed::write_keys(bad, testbed::Keys::Digits31);
  box = question();
  ASSERT_TRUE(box);
  ASSERT_TRUE(reply(box, IDYES));
  chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  choose_path(chooser, bad);
  HWND refused = nullptr;
  ASSERT_TRUE(poll([&] {
    refused = wait_dialog(w, 100ms);
    return refused && refused != chooser && !IsWindow(chooser);
  }));
  EXPECT_TRUE(message_box_text(refused).ends_with(L"the README describes the file (Keys for the game's script files)."))
      << vkx::utf8_of(fs::path(message_box_text(refused)));
  ASSERT_TRUE(reply(refused, IDOK));
  EXPECT_FALSE(game::wait_window(0, 1500ms));
  EXPECT_EQ(s.reports().size(), 1u);
  EXPECT_FALSE(fs::exists(s.data / "config" / "keys.txt"));

  // Yes and a good keys.txt: in place, and the game starts.
  box = question();
  ASSERT_TRUE(box);
  ASSERT_TRUE(reply(box, IDYES));
  chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  choose_path(chooser, s.world.keys);
  HWND placed = nullptr;
  ASSERT_TRUE(poll([&] {
    placed = wait_dialog(w, 100ms);
    return placed && placed != chooser && !IsWindow(chooser);
  }));
  EXPECT_EQ(message_box_text(placed), L"keys.txt is in place:\n" + (s.data / "config" / "keys.txt").wstring());
  ASSERT_TRUE(reply(placed, IDOK));
  EXPECT_TRUE(one_run(2));
  EXPECT_EQ(read_text(s.data / "config" / "keys.txt"), read_text(s.world.keys));

  // keys.txt in place now: no question.
  click(w, kPlay);
  EXPECT_TRUE(one_run(3));
  EXPECT_FALSE(wait_dialog(w, 500ms));

  // Decrypted scripts and no keys.txt: no question either.
  fs::remove(s.data / "config" / "keys.txt");
  testbed::write_string(s.data / "game" / "BLUS47730" / "sdata" / "script.dec", "decrypted");
  click(w, kPlay);
  EXPECT_TRUE(one_run(4));
  EXPECT_FALSE(wait_dialog(w, 500ms));
  EXPECT_EQ(l.close(), 0u);
}

// ---- 60 steps ------------------------------------------------------------------------------

// The option from launcher.ini gives the game VKMR_VSYNC_FORCE=1; turned off in the same run
// (without a question), the next start has no VKMR_VSYNC_FORCE; turned on again (after its
// question), the next has it again.
TEST(Play, TheSixtyStepsOptionReachesTheGameOnlyWhileItIsOn) {
  PlayScenario s(true, "[options]\r\nsim60 = 1\r\n");
  REQUIRE_SCENARIO(s);
  ASSERT_EQ(std::getenv("VKMR_VSYNC_FORCE"), nullptr) << "the test's own environment has the variable";
  game::Control c;
  c.run_ms = 300;
  s.set(c);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);
  auto play_once = [&](std::size_t runs) {
    click(w, kPlay);
    return poll([&] { return s.reports().size() == runs && back(w) && enabled(w, kPlay); }, 30s);
  };

  ASSERT_TRUE(play_once(1));
  // The item is checked exactly while the option is on. Off: no question.
  EXPECT_TRUE(sim60_checked(w));
  ASSERT_TRUE(choose_menu(w, {kSim60Item}));
  ASSERT_TRUE(poll([&] { return read_text(s.dir / "launcher.ini").find("sim60 = 0") != std::string::npos; }))
      << read_text(s.dir / "launcher.ini");
  EXPECT_FALSE(wait_dialog(w, 500ms)) << "turning it off asks nothing";
  EXPECT_FALSE(sim60_checked(w));
  ASSERT_TRUE(play_once(2));
  // On: asked first; No leaves it off.
  ASSERT_TRUE(choose_menu(w, {kSim60Item}));
  HWND box = wait_dialog(w);
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), kSim60Question);
  ASSERT_TRUE(reply(box, IDNO));
  ASSERT_TRUE(play_once(3));
  // Yes turns it on.
  ASSERT_TRUE(choose_menu(w, {kSim60Item}));
  box = wait_dialog(w);
  ASSERT_TRUE(box);
  ASSERT_EQ(message_box_text(box), kSim60Question) << "another item's question";
  ASSERT_TRUE(reply(box, IDYES));
  ASSERT_TRUE(poll([&] { return read_text(s.dir / "launcher.ini").find("sim60 = 1") != std::string::npos; }));
  EXPECT_TRUE(sim60_checked(w));
  ASSERT_TRUE(play_once(4));

  const std::vector<game::Report> r = s.reports();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[0].vsync_set);
  EXPECT_EQ(r[0].vsync, "1");
  EXPECT_FALSE(r[1].vsync_set) << "turned off: no VKMR_VSYNC_FORCE";
  EXPECT_FALSE(r[2].vsync_set) << "No left it off";
  EXPECT_TRUE(r[3].vsync_set);
  EXPECT_EQ(r[3].vsync, "1");
  EXPECT_EQ(l.close(), 0u);
}

// ---- Failures and closing ------------------------------------------------------------------

// vkmr.exe deleted while PLAY is enabled: the message, and nothing else changes.
TEST(Play, AGameThatCannotBeStartedSaysSoAndChangesNothing) {
  PlayScenario s;
  REQUIRE_SCENARIO(s);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);
  const std::wstring status = control_text(w, kStatus);
  ASSERT_TRUE(fs::remove(s.data / "build" / "vkmr.exe"));
  click(w, kPlay);
  HWND box = wait_dialog(w);
  ASSERT_TRUE(box);
  EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
  EXPECT_EQ(message_box_text(box), kNotStarted);
  EXPECT_TRUE(shot(box, "play-not-started"));
  ASSERT_TRUE(reply(box, IDOK));
  EXPECT_TRUE(restored(w)) << "not minimised";
  EXPECT_EQ(control_text(w, kStatus), status);
  EXPECT_TRUE(enabled(w, kPlay)) << "the buttons stay as they were";
  EXPECT_TRUE(enabled(w, kDiscEdit));
  EXPECT_TRUE(s.reports().empty());
  EXPECT_FALSE(wait_dialog(w, 500ms));
  EXPECT_EQ(l.close(), 0u);
}

// Closing the launcher while the game runs asks nothing, ends the launcher and leaves the game
// running; the game ends later on its own.
TEST(Play, ClosingTheLauncherWhileTheGameRunsLeavesTheGameRunning) {
  PlayScenario s;
  REQUIRE_SCENARIO(s);
  auto l = driver::Launcher::start(s.exe);
  HWND w = ready_window(l);
  ASSERT_TRUE(w);
  const DWORD pid = start_game(w);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(poll([&] { return IsIconic(w); }));
  EXPECT_EQ(l.close(), 0u) << "the launcher ends without asking";
  EXPECT_TRUE(alive(pid)) << "the game still runs";
  EXPECT_FALSE(poll([&] { return !alive(pid); }, 2s)) << "and keeps running";
  EXPECT_NE(game::wait_window(pid, 1s), 0u) << "its window stays";
  ASSERT_TRUE(game::close_window(pid));
  EXPECT_TRUE(poll([&] { return !alive(pid); }));
  const std::vector<game::Report> r = s.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].accepted);
}

}  // namespace
