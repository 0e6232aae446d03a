// The testbed's stand-in game on a play start, started as the launcher starts it: the
// launcher's command line and nothing else, its own window, its run logs, SPU records, the
// player's settings and the ways it ends, each as its report and its files show.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/handles.h"
#include "faults.h"
#include "file.h"
#include "game_control.h"
#include "ini.h"
#include "install/install.h"
#include "port.h"
#include "settings_file.h"
#include "setup/process.h"
#include "setup/setup.h"
#include "testbed.h"

namespace fs = std::filesystem;
namespace game = testbed::game;

namespace {

constexpr DWORD kEndWait = 20000;  // ms a game may take to end before the test gives up on it

using testbed::ScopedEnv;

std::wstring w(const fs::path& p) { return p.wstring(); }

// The result is always 15 characters, eight date digits, a dash and six time digits, such as
// 20240305-070902. Zero padding at a fixed width makes text order equal time order, which is what
// lets a test compare these strings with run folder names by >= and <=.
std::string stamp_now() {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return buf;
}

// A missing file gives no lines, since the stream never opens and the first getline fails. Binary
// mode leaves a carriage return, if there is one, at the end of its line. A line break at the very
// end of the file adds no empty line.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The folders of runs\ whose names are run times, sorted.
std::vector<std::string> run_names(const fs::path& runs) {
  std::vector<std::string> names;
  // With an error code the iterator does not throw on a missing folder but starts at its end, so a
  // site without any run yet gives an empty list.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runs, ec)) {
    const std::string n = vkx::utf8_of(e.path().filename());
    // Only the shape is checked: a folder with 15 characters and a dash at index 8. "notes" is too
    // short and "readme.txt" is a file, so neither counts as a run.
    if (e.is_directory() && n.size() == 15 && n[8] == '-') names.push_back(n);
  }
  // A directory listing comes in no promised order. These names start with the year and have one
  // width, so after sorting front() is the oldest run and back() the newest.
  std::sort(names.begin(), names.end());
  return names;
}

// A started game: its process, and what it wrote on its standard handles.
struct Game {
  launcher::Handle process;
  launcher::FileHandle output;  // the read end of its output pipe
  DWORD pid = 0;

  // Waits for its end; the exit code, or none (the game is ended and the test fails) when it
  // did not end within kEndWait.
  DWORD wait() {
    // A game that hangs is ended here so that it does not outlive the test. The failure is a
    // non-fatal one because googletest's fatal assertions cannot be used in a function that
    // returns a value; the caller goes on with 99, a code that no test here expects.
    if (WaitForSingleObject(process.get(), kEndWait) != WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 99);
      ADD_FAILURE() << "the game did not end";
      return 99;
    }
    DWORD code = 0;
    // Read only after the wait has succeeded: for a process still running, Windows would give
    // STILL_ACTIVE (259) as if it were an exit code.
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
  // A timeout of 0 asks without blocking: WAIT_TIMEOUT means that the process has not been
  // signalled, so it is still alive.
  bool running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
  // Its output once it has ended (the pipe holds it all: it writes a line or two).
  std::string out() const {
    std::string text;
    char buf[4096];
    DWORD avail = 0, n = 0;
    // ReadFile on an empty pipe would block for as long as anybody holds the write end, so each
    // read is made only after the peek has seen bytes waiting. The loop ends when nothing is
    // waiting or when the peek fails on a closed, drained pipe. Called before the game has ended,
    // it may return only part of the output.
    while (PeekNamedPipe(output.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0 &&
           ReadFile(output.get(), buf, sizeof buf, &n, nullptr) && n > 0)
      text.append(buf, n);
    return text;
  }
};

// A game data folder (its path holds a space) with the game where Set up builds it, a player's
// folder, a disc folder and the control file named in this process's environment.
struct Site {
  // Declared first because members are initialised in declaration order and the initialiser of
  // control_var already needs this folder.
  testbed::TempDir tmp{"vkmr-game"};
  launcher::SetupConfig c;
  fs::path exe, user, control;
  ScopedEnv control_var;

  // The control path is spelled out here because the member `control` is still empty at this
  // point; it gets the same path in the body. The two must stay equal, or the game would look for
  // its control in another place than set() and reports() use.
  Site() : control_var(game::kControlVar, w(tmp / "control.txt").c_str()) {
    c.data = tmp / "game data";
    c.disc = tmp / "disc";
    user = tmp / "player";
    control = tmp / "control.txt";
    // game_exe works from the configuration, so the folders in `c` have to be filled in before
    // this call.
    exe = launcher::Setup::game_exe(c);
    // copy_file makes no folders, so the program's folder must exist first. The player's folder
    // and runs are deliberately absent from what is made here: a test that needs the first makes
    // it, and the refusal test checks that the second does not appear.
    fs::create_directories(exe.parent_path());
    fs::create_directories(c.disc);
    fs::copy_file(testbed::standin_exe(), exe);
    set({});
  }

  // The default control ends the game right after its window has the focus.
  void set(game::Control next, int run_ms = 0) {
    // The parameter replaces whatever run_ms the caller put into the control, so a time must be
    // passed as the second argument. With -1 the window stays open until it is closed.
    next.run_ms = run_ms;
    game::write_control(control, next);
  }

  // The arguments of Play in the launcher's order.
  std::vector<std::wstring> args(bool safe_mode = false) const {
    // RefusesEveryOtherCommandLine edits this list by index: 0 --data, 2 --user, 4 --disc, 6
    // --flash, 8 --keep-runs, each followed by its value, then 10 --spu-collect without a value,
    // 11 --spu-cache and 12 its folder. A change of order or length here must be carried over
    // there, also to the "argument 14" it expects.
    std::vector<std::wstring> a{L"--data", w(c.data), L"--user", w(user), L"--disc", w(c.disc),
                                L"--flash", w(launcher::Setup::flash_dir(c)), L"--keep-runs", L"10",
                                L"--spu-collect", L"--spu-cache", w(launcher::collected_dir(c))};
    if (safe_mode) a.push_back(L"--safe-mode");
    return a;
  }
  // The launcher's form of the command line, made by the launcher's own quoting.
  std::wstring line(const std::vector<std::wstring>& a) const { return launcher::command_line(w(exe), a); }
  std::wstring line(bool safe_mode = false) const { return line(args(safe_mode)); }

  // Starts the game as Play does: this program, that command line, the game data folder as its
  // working folder; its output goes to a pipe.
  Game start(const std::wstring& command_line) const {
    Game g;
    // TRUE makes both pipe ends inheritable, which the write end needs to reach the game as its
    // standard output.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    // The 64 KiB buffer lets the game write its few lines and end although nobody reads before
    // out() is called.
    if (!CreatePipe(&rd, &wr, &sa, 1 << 16)) throw std::runtime_error("cannot create a pipe");
    g.output = launcher::FileHandle(rd);
    // Closes this process's copy of the write end on every way out of the function, a throw
    // included. By the normal return the game has inherited its own copy, so the pipe then closes
    // together with the game.
    const launcher::FileHandle write_end(wr);
    // Takes the read end back out of inheritance, so that the game does not hold a handle to the
    // reading side of its own output.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = wr;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line buffer, so it gets a copy it can change and
    // not the caller's constant string.
    std::wstring cmd = command_line;
    // The program is named separately from the command line, so a line that calls it just
    // "vkmr.exe" still starts this copy and reaches the game's own check. Handle inheritance must
    // be on for the standard handles, and the null environment passes on this process's variables,
    // through which the control file and the other switches travel.
    if (!CreateProcessW(w(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        w(c.data).c_str(), &si, &pi))
      throw std::runtime_error("cannot start the game");
    // Nobody uses the thread handle, so it is closed at once; the process handle passes to the
    // Game, which owns it from here on.
    CloseHandle(pi.hThread);
    g.process = launcher::Handle(pi.hProcess);
    g.pid = pi.dwProcessId;
    return g;
  }

  // Starts the game and waits for its end: the exit code.
  DWORD run(const std::wstring& command_line) const { return start(command_line).wait(); }

  std::vector<game::Report> reports() const { return game::read_reports(control); }
  fs::path runs() const { return c.data / "runs"; }
  // The newest run's log.
  fs::path newest_log() const {
    // Without any run the path is empty; lines_of then gives no lines, and the tests' checks on
    // the log's length fail instead of an index going out of range.
    const std::vector<std::string> names = run_names(runs());
    return names.empty() ? fs::path() : runs() / names.back() / "vkmr.log";
  }
};

TEST(GameStandIn, AcceptsTheLaunchersCommandLine) {
  Site s;
  for (const bool safe_mode : {false, true}) {
    SCOPED_TRACE(safe_mode ? "safe mode" : "normal start");
    // Both starts share one site and its reports pile up, so each round counts from what was there
    // before: exactly one more report per start.
    const std::size_t before = s.reports().size();
    EXPECT_EQ(s.run(s.line(safe_mode)), 0u);
    const std::vector<game::Report> r = s.reports();
    ASSERT_EQ(r.size(), before + 1);
    EXPECT_TRUE(r.back().accepted) << r.back().refusal;
    EXPECT_EQ(r.back().refusal, "");
    // The whole text is compared, so the quoting and the blanks must arrive unchanged too, not
    // just the split arguments.
    EXPECT_EQ(r.back().command_line, s.line(safe_mode));
    EXPECT_EQ(r.back().safe_mode, safe_mode);
    EXPECT_NE(r.back().pid, 0u);
    EXPECT_TRUE(launcher::same_path(r.back().cwd, s.c.data)) << vkx::utf8_of(r.back().cwd);
    EXPECT_TRUE(r.back().foreground);
  }
  EXPECT_EQ(run_names(s.runs()).size(), 2u);
}

// Each variant departs from the accepted line in one respect, and the expected reason shows that
// the game refused it for that and not for something else.
TEST(GameStandIn, RefusesEveryOtherCommandLine) {
  Site s;
  std::vector<std::wstring> reordered = s.args();
  // Both the names and their values are swapped, so the --disc pair stands intact where the --user
  // pair belongs and only the order is wrong.
  std::swap(reordered[2], reordered[4]);
  std::swap(reordered[3], reordered[5]);
  std::vector<std::wstring> missing = s.args();
  // Removes indices 4 and 5, --disc with its folder, so --flash turns up where --disc is expected.
  missing.erase(missing.begin() + 4, missing.begin() + 6);
  std::vector<std::wstring> extra = s.args();
  extra.push_back(L"--fullscreen");
  std::vector<std::wstring> safe_early = s.args();
  safe_early.insert(safe_early.begin() + 8, L"--safe-mode");
  std::vector<std::wstring> relative = s.args();
  relative[3] = L"player";
  std::vector<std::wstring> rooted = s.args();
  // On Windows a path that begins with a backslash but names no drive depends on the current
  // drive, so it is not absolute.
  rooted[5] = L"\\disc";
  std::vector<std::wstring> keep5 = s.args();
  keep5[9] = L"5";
  std::vector<std::wstring> cache = s.args();
  cache[12] = w(s.tmp / "elsewhere");
  std::wstring unquoted = s.line();
  const std::wstring data_quoted = L" --data " + launcher::quote_arg(w(s.c.data)) + L" ";
  // If quote_arg had added no quotes, the replacement below would change nothing and the case
  // would test the accepted line.
  ASSERT_NE(data_quoted, L" --data " + w(s.c.data) + L" ") << "the data folder's path must hold a space";
  // Without quotes the path breaks at its space: the part after the space becomes an argument of
  // its own and stands where --user should be.
  unquoted.replace(unquoted.find(data_quoted), data_quoted.size(), L" --data " + w(s.c.data) + L" ");
  std::wstring two_spaces = s.line();
  // Splits into the same arguments as the accepted line, so only a check of the raw text can
  // refuse it. The 8 is the length of " --user " with both blanks.
  two_spaces.replace(two_spaces.find(L" --user "), 8, L"  --user ");
  std::wstring needless_quotes = s.line();
  needless_quotes.replace(needless_quotes.find(L" 10 "), 4, L" \"10\" ");
  std::wstring relative_program = s.line();
  relative_program.replace(0, launcher::quote_arg(w(s.exe)).size(), L"vkmr.exe");

  struct Case {
    const char* what;
    std::wstring line;
    const char* reason;  // a part of the refusal
  };
  // The launcher's normal line has 13 pieces after the program, so the added --fullscreen is
  // argument 14, counted from 1.
  const Case cases[] = {
      {"a missing piece", s.line(missing), "expected --disc"},
      {"an extra piece", s.line(extra), "unexpected argument 14"},
      {"reordered pieces", s.line(reordered), "expected --user"},
      {"an unquoted path with a space", unquoted, "expected --user"},
      {"--safe-mode not last", s.line(safe_early), "expected --keep-runs"},
      {"a relative path", s.line(relative), "--user is not an absolute path"},
      {"a path from the drive's root", s.line(rooted), "--disc is not an absolute path"},
      {"another number of runs", s.line(keep5), "--keep-runs is not followed by 10"},
      {"another SPU folder", s.line(cache), "--spu-cache is not"},
      {"two spaces between pieces", two_spaces, "not in the launcher's form"},
      {"quotes around a plain value", needless_quotes, "not in the launcher's form"},
      {"a relative program", relative_program, "the program is not named by its absolute path"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::size_t before = s.reports().size();
    Game g = s.start(k.line);
    EXPECT_EQ(g.wait(), 64u);
    EXPECT_NE(g.out().find("error: vkmr: "), std::string::npos);
    const std::vector<game::Report> r = s.reports();
    ASSERT_EQ(r.size(), before + 1);
    EXPECT_FALSE(r.back().accepted);
    EXPECT_NE(r.back().refusal.find(k.reason), std::string::npos) << r.back().refusal;
    EXPECT_EQ(r.back().command_line, k.line);
    // Holds because no start of this site is ever accepted; one accepted case in the list would
    // leave a runs folder behind.
    EXPECT_FALSE(fs::exists(s.runs())) << "a refused start writes no run";
  }
}

TEST(GameStandIn, EndsWithTheCodeItIsTold) {
  Site s;
  struct Case {
    unsigned long exit_code;
    bool crash;
    DWORD expected;
  };
  // A process that dies of an unhandled exception ends with the exception's code, here the access
  // violation 0xC0000005. The crash case leaves exit_code at 0 to show that its result comes from
  // the crash.
  for (const Case& k : {Case{0, false, 0}, Case{2, false, 2}, Case{0, true, 0xC0000005}}) {
    SCOPED_TRACE(k.expected);
    game::Control control;
    control.exit_code = k.exit_code;
    control.crash = k.crash;
    s.set(control);
    const std::size_t before = s.reports().size();
    EXPECT_EQ(s.run(s.line()), k.expected);
    const std::vector<game::Report> r = s.reports();
    ASSERT_EQ(r.size(), before + 1) << "the report is written before it ends";
    EXPECT_TRUE(r.back().accepted);
    const std::vector<std::string> log = lines_of(s.newest_log());
    ASSERT_FALSE(log.empty());
    // A code other than 0 alone must not produce a fatal line; only a control with `fatal` set
    // does.
    for (const std::string& l : log) EXPECT_EQ(l.find(" F "), std::string::npos) << l;
  }
}

TEST(GameStandIn, TheFatalLineIsTheThirdOfALogNamedByTheUtcStart) {
  Site s;
  game::Control control;
  control.exit_code = 3;
  control.fatal = "cannot read the script keys: keys.txt is missing";
  s.set(control);
  // The stamps taken before and after enclose the start. They count whole seconds and may equal
  // the folder's name, hence >= and <= and not strict comparisons.
  const std::string before = stamp_now();
  EXPECT_EQ(s.run(s.line()), 3u);
  const std::string after = stamp_now();
  const std::vector<std::string> runs = run_names(s.runs());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_GE(runs[0], before);
  EXPECT_LE(runs[0], after);

  // As the launcher reads it: the first line holding both " F " and "] ", after its first "] ".
  const std::vector<std::string> log = lines_of(s.runs() / runs[0] / "vkmr.log");
  ASSERT_GE(log.size(), 3u);
  // The log's length stands for "not found" and also keeps the loop going; the first match changes
  // it and so ends the search.
  std::size_t fatal = log.size();
  for (std::size_t i = 0; i < log.size() && fatal == log.size(); ++i)
    if (log[i].find(" F ") != std::string::npos && log[i].find("] ") != std::string::npos) fatal = i;
  EXPECT_EQ(fatal, 2u);
  // The check before it does not stop the test, so this one must, or a log without a fatal line
  // would be indexed past its end.
  ASSERT_LT(fatal, log.size());
  EXPECT_EQ(log[fatal].substr(log[fatal].find("] ") + 2), control.fatal);
  EXPECT_EQ(log[fatal].front(), '[');
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(log[i].find(" I main] "), std::string::npos) << log[i];
}

TEST(GameStandIn, KeepsTheTenNewestRuns) {
  Site s;
  // Ten earlier runs, each with a log and a folder of its own, and entries that are no runs.
  std::vector<std::string> old;
  for (int i = 0; i < 10; ++i) {
    // Gives 20010100-120000 to 20010109-120000. Day 00 is no real date, but the names have the
    // right shape and sort before any run made now.
    old.push_back("2001010" + std::to_string(i) + "-120000");
    // The folder inside means that an old run can only be removed together with what is below it.
    fs::create_directories(s.runs() / old.back() / "shots");
    vkx::write_text(s.runs() / old.back() / "vkmr.log", "[12:00:00.000 I main] an old run\n");
  }
  fs::create_directories(s.runs() / "notes");
  vkx::write_text(s.runs() / "readme.txt", "not a run\n");

  // Ten old runs and two new ones make twelve, so old[0] and old[1] must go. What stays is old[2]
  // to old[9] at indices 0 to 7 and the new runs at 8 and 9. Had both starts shared a folder, only
  // old[0] would have gone and front() would be old[1].
  EXPECT_EQ(s.run(s.line()), 0u);
  EXPECT_EQ(s.run(s.line()), 0u);
  const std::vector<std::string> runs = run_names(s.runs());
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs.front(), old[2]) << "the two oldest went";
  EXPECT_LT(runs[7], runs[8]) << "two starts in one second get folders of their own";
  EXPECT_GT(runs[8], old.back());
  EXPECT_TRUE(fs::is_regular_file(s.runs() / runs[8] / "vkmr.log"));
  EXPECT_TRUE(fs::is_regular_file(s.runs() / runs[9] / "vkmr.log"));
  EXPECT_TRUE(fs::is_directory(s.runs() / "notes"));
  EXPECT_TRUE(fs::is_regular_file(s.runs() / "readme.txt"));
}

TEST(GameStandIn, SpuRecordsCountAsNew) {
  Site s;
  EXPECT_EQ(launcher::Setup::new_spu_records(s.c), 0u);
  game::Control control;
  control.spu_records = 3;
  s.set(control);
  EXPECT_EQ(s.run(s.line()), 0u);
  EXPECT_EQ(launcher::Setup::new_spu_records(s.c), 3u);
  // Three records and then two must add up to five; reused names would overwrite earlier records
  // and leave three.
  control.spu_records = 2;
  s.set(control);
  EXPECT_EQ(s.run(s.line()), 0u);
  EXPECT_EQ(launcher::Setup::new_spu_records(s.c), 5u) << "each start records under new names";
  EXPECT_EQ(launcher::collected_names(s.c).size(), 5u);
}

TEST(GameStandIn, WritesTheDisplaySettingsAndKeepsTheRest) {
  Site s;
  const fs::path file = s.user / "settings.ini";
  // Site makes no player's folder, so it has to exist before the settings are created in it.
  fs::create_directories(s.user);
  vkx::settings::load_or_create(file);
  vkx::Ini doc = vkx::Ini::load(file);
  // A section of the player's own, which shows that the game changes single values and does not
  // write the file anew from what it knows.
  doc.set("mine", "note", "kept as it is");
  doc.save(file);
  const std::string keyboard_before = vkx::Ini::load(file).get_or("keyboard", "pause", "?");

  game::Control control;
  control.settings = {{"render_scale", "150"}, {"mode", "windowed"}};
  s.set(control);
  // A safe-mode start leaves the file as it is.
  const std::vector<u8> before = vkx::read_file(file);
  // The safe-mode start comes first, while the file is still untouched; comparing all bytes also
  // catches a rewrite with equal values.
  EXPECT_EQ(s.run(s.line(true)), 0u);
  EXPECT_EQ(vkx::read_file(file), before);

  EXPECT_EQ(s.run(s.line()), 0u);
  const vkx::Ini after = vkx::Ini::load(file);
  const vkx::settings::Display d = vkx::settings::read_display(after);
  EXPECT_EQ(d.render_scale, 150);
  EXPECT_EQ(d.mode, vkx::settings::Mode::Windowed);
  EXPECT_EQ(after.get_or("mine", "note", ""), "kept as it is");
  EXPECT_EQ(after.get_or("keyboard", "pause", "?"), keyboard_before);
}

TEST(GameStandIn, ReportsVsyncForce) {
  Site s;
  struct Case {
    const wchar_t* value;  // nullptr: unset
    const char* line;      // the log's line about it
  };
  for (const Case& k : {Case{nullptr, "VKMR_VSYNC_FORCE is not set"}, Case{L"1", "VKMR_VSYNC_FORCE is set to \"1\""}}) {
    SCOPED_TRACE(k.line);
    // A null value unsets the variable for the first case, so one that is set where the tests run
    // does not reach the game.
    const ScopedEnv vsync(L"VKMR_VSYNC_FORCE", k.value);
    EXPECT_EQ(s.run(s.line()), 0u);
    const game::Report r = s.reports().back();
    EXPECT_EQ(r.vsync_set, k.value != nullptr);
    EXPECT_EQ(r.vsync, k.value ? "1" : "");
    const std::vector<std::string> log = lines_of(s.newest_log());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].substr(log[1].find("] ") + 2), k.line);
  }
}

TEST(GameStandIn, RunsUntilItsWindowIsClosed) {
  Site s;
  game::Control control;
  control.exit_code = 0;
  s.set(control, -1);
  Game g = s.start(s.line());
  // The window must belong to the process just started; another game's window would give another
  // process id and fail here, before the search by class name.
  ASSERT_EQ(game::wait_window(g.pid, std::chrono::milliseconds(kEndWait)), g.pid);
  const HWND hwnd = FindWindowW(game::kWindowClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  wchar_t title[128] = {};
  GetWindowTextW(hwnd, title, 128);
  EXPECT_EQ(std::wstring(title), game::kWindowTitle);
  EXPECT_EQ(GetParent(hwnd), nullptr);
  Sleep(300);  // it is not about to end by itself
  EXPECT_TRUE(g.running());
  EXPECT_TRUE(s.reports().empty()) << "the report comes when it ends";
  ASSERT_TRUE(game::close_window(g.pid));
  EXPECT_EQ(g.wait(), 0u);
  ASSERT_EQ(s.reports().size(), 1u);
  EXPECT_TRUE(s.reports()[0].foreground);
  // Asked after wait() has seen the process end, so there is no window left to close.
  EXPECT_FALSE(game::close_window(g.pid)) << "its window is gone";
}

TEST(GameStandIn, FaultSwitchesComeFirst) {
  Site s;
  // The game inherits this variable. It ends with 7 although the control asks for an ordinary end,
  // and leaves neither report nor run, so the switch acts before all of that.
  const ScopedEnv faults(testbed::faults::kFaultsVar, L"vkmr=exit:7");
  EXPECT_EQ(s.run(s.line()), 7u);
  EXPECT_TRUE(s.reports().empty());
  EXPECT_FALSE(fs::exists(s.runs()));
}

TEST(GameStandIn, ControlAndReportsReadBackAsWritten) {
  testbed::TempDir tmp{"vkmr-game"};
  game::Control c;
  c.run_ms = 1500;
  c.exit_code = 0xC0000005;
  // Tab, backslash and line break are the characters that a text file of lines and fields must
  // escape to get them back unchanged.
  c.fatal = "a\ttab, a \\ and\na line";
  c.crash = true;
  c.spu_records = 7;
  // The value itself holds equals signs and backslashes, so reading must split only at the
  // separator between name and value.
  c.settings = {{"fps", "60"}, {"monitor", "\\\\.\\DISPLAY1 = a=b"}};
  game::write_control(tmp / "c.txt", c);
  const game::Control back = game::read_control(tmp / "c.txt");
  EXPECT_EQ(back.run_ms, c.run_ms);
  EXPECT_EQ(back.exit_code, c.exit_code);
  EXPECT_EQ(back.fatal, c.fatal);
  EXPECT_EQ(back.crash, c.crash);
  EXPECT_EQ(back.spu_records, c.spu_records);
  EXPECT_EQ(back.settings, c.settings);
  EXPECT_EQ(game::read_control(tmp / "missing.txt").run_ms, -1);

  game::Report r;
  r.pid = 42;
  r.command_line = L"\"C:\\a b\\vkmr.exe\" --data \"C:\\a b\"\t\u00e9";
  r.refusal = "why\nnot";
  r.safe_mode = r.vsync_set = r.foreground = true;
  r.vsync = "1";
  r.cwd = L"C:\\a b";
  ASSERT_TRUE(game::append_report(tmp / "c.txt", r));
  // A report of defaults after a full one shows that even an empty report counts as one and takes
  // over nothing from the report before it.
  ASSERT_TRUE(game::append_report(tmp / "c.txt", game::Report{}));
  const std::vector<game::Report> reports = game::read_reports(tmp / "c.txt");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].pid, r.pid);
  EXPECT_EQ(reports[0].command_line, r.command_line);
  EXPECT_EQ(reports[0].refusal, r.refusal);
  EXPECT_TRUE(reports[0].safe_mode && reports[0].vsync_set && reports[0].foreground);
  EXPECT_FALSE(reports[0].accepted);
  EXPECT_EQ(reports[0].vsync, "1");
  EXPECT_EQ(reports[0].cwd, r.cwd);
  EXPECT_EQ(reports[1].pid, 0u);
  EXPECT_FALSE(reports[1].foreground);
}

}  // namespace
