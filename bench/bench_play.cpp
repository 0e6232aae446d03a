// How long PLAY takes to start the game: from the click on PLAY (posted to the button, as a
// click arrives) until the game's process runs, against starting the same program with the
// same command line by a bare CreateProcessW, measured by the same process poll. The launcher
// (built with the realistic table) sits in a stand-in source tree whose game data folder holds
// a complete build of a realistic testbed world: its records match, keys.txt is in place, and
// build\vkmr.exe is the testbed's stand-in game, which stays open until its window is closed.
// Runs alternate between the two; prints each run, the medians and their ratio, and the time
// until the game's window shows (the stand-in makes one run folder per second: a start within
// the second of the one before waits for the next, so that figure holds up to a second of the
// stand-in's own). Asserts nothing.
//   bench_play.exe [runs, default 9]
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto.h"
#include "file.h"
#include "game_control.h"
#include "known_inputs.h"
#include "port.h"
#include "setup/process.h"
#include "setup/setup.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace launcher;
namespace game = testbed::game;

namespace {

constexpr int kPlay = 170;
using Clock = std::chrono::steady_clock;

fs::path launcher_exe() { return testbed::from_build(VKMR_BENCH_LAUNCHER); }

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The outputs of a complete Set up and their records, the game being the stand-in.
void complete(const SetupConfig& c) {
  const fs::path prep = c.data / "game" / "BLUS47730", build = c.data / "build";
  for (const char* m : vkx::inputs::kModules)
    testbed::write_string(prep / "lle" / (std::string(m) + ".elf"), std::string(256 * 1024, 'm'));
  testbed::write_string(prep / "eboot.elf", std::string(1 << 20, 'e'));
  testbed::write_string(prep / "manifest.txt", std::string(4096, 'p'));
  testbed::write_string(prep / "lle" / "manifest.txt", std::string(2048, 'l'));
  const fs::path external = c.data / "game" / "dev_flash" / "sys" / "external";
  testbed::write_string(external / "flashATRAC.pic", "atrac");
  testbed::write_string(external / "flashMP3.pic", "mp3");
  for (const char* exe : {"vkmr-prep.exe", "vkmr-recomp.exe", "vkmr-spurecomp.exe"})
    testbed::write_string(build / exe, exe);
  fs::copy_file(testbed::standin_exe(), build / "vkmr.exe", fs::copy_options::overwrite_existing);
  testbed::write_string(build / "gen" / "ppu" / "ppu_functab.cpp", "// functab\n");
  fs::create_directories(build / "gen" / "spu");
  fs::create_directories(c.data / "tools" / "cmake-4.4.3-windows-x86_64");
  for (unsigned step : {kImport, kRecompile, kSpu})
    if (!write_state(c, step, stamp(c, step))) throw std::runtime_error("cannot write a record");
  testbed::write_string(c.data / "state" / "built.txt", built_stamp(c));
}

// The process id of a running vkmr.exe other than `except`; 0 when there is none.
DWORD running_game(DWORD except = 0) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e))
    if (lstrcmpiW(e.szExeFile, L"vkmr.exe") == 0 && e.th32ProcessID != except) found = e.th32ProcessID;
  CloseHandle(snap);
  return found;
}

// Seconds from t0 until a vkmr.exe runs, and its id; a negative time when none came.
std::pair<double, DWORD> wait_running(Clock::time_point t0) {
  while (since(t0) < 30) {
    if (DWORD pid = running_game()) return {since(t0), pid};
    std::this_thread::yield();
  }
  return {-1, 0};
}

// Closes the game's window and waits until its process has ended.
void end_game(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  game::close_window(pid);
  if (h) {
    WaitForSingleObject(h, 20000);
    CloseHandle(h);
  }
}

struct LauncherWindow {
  DWORD pid;
  HWND wnd = nullptr;
};

BOOL CALLBACK find(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<LauncherWindow*>(param);
  DWORD pid = 0;
  wchar_t cls[64];
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == f->pid && GetClassNameW(wnd, cls, 64) && std::wstring(cls) == L"VkmrLauncher" && IsWindowVisible(wnd))
    f->wnd = wnd;
  return f->wnd ? FALSE : TRUE;
}

bool poll(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void print_runs(const char* what, const std::vector<double>& v) {
  std::printf("%-34s median %9s  (", what, bench::ms(bench::median(v)).c_str());
  for (std::size_t i = 0; i < v.size(); ++i) std::printf("%s%s", i ? ", " : "", bench::ms(v[i]).c_str());
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    testbed::TempDir dir("vkmr-bench-play");
    std::printf("writing a realistic testbed world...\n");
    const testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::realistic());
    const fs::path tree = dir / "port", user = dir / "user", control = dir / "game.txt";
    testbed::make_source_tree(tree);
    const SetupConfig c{tree, tree / "local", world.disc, world.files};
    complete(c);
    fs::create_directories(c.data / "config");
    fs::copy_file(world.keys, c.data / "config" / "keys.txt");
    fs::copy_file(launcher_exe(), tree / "VKMR-Launcher.exe");
    testbed::write_string(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                                     vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) +
                                                     "\r\n");
    fs::create_directories(user);
    game::write_control(control, {});  // open until its window is closed
    SetEnvironmentVariableW(game::kControlVar, control.c_str());
    if (DWORD pid = running_game()) end_game(pid);

    std::wstring cmd = L"\"" + (tree / "VKMR-Launcher.exe").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, tree.c_str(), &si, &pi)) {
      std::fprintf(stderr, "cannot start the launcher (error %lu)\n", GetLastError());
      return 1;
    }
    Handle launcher_process(pi.hProcess), launcher_thread(pi.hThread);
    LauncherWindow f{pi.dwProcessId};
    poll([&] { return EnumWindows(find, reinterpret_cast<LPARAM>(&f)), f.wnd != nullptr; }, 60s);
    HWND play_button = f.wnd ? GetDlgItem(f.wnd, kPlay) : nullptr;
    if (!play_button || !poll([&] { return IsWindowEnabled(play_button) != FALSE; }, 120s)) {
      std::fprintf(stderr, "PLAY never became enabled\n");
      TerminateProcess(launcher_process.get(), 1);
      return 1;
    }

    // The game's command line as the launcher gives it, for the bare start.
    const fs::path exe = Setup::game_exe(c);
    const std::wstring game_cmd = command_line(exe.wstring(), {L"--data", c.data.wstring(), L"--user", user.wstring(),
                                                               L"--disc", c.disc.wstring(), L"--flash",
                                                               Setup::flash_dir(c).wstring(), L"--keep-runs", L"10",
                                                               L"--spu-collect", L"--spu-cache",
                                                               collected_dir(c).wstring()});

    std::vector<double> by_play, by_bare, window_play, window_bare;
    for (int i = 0; i < runs; ++i) {
      // PLAY: the click posted to the button, then the launcher's way.
      auto t0 = Clock::now();
      PostMessageW(play_button, BM_CLICK, 0, 0);
      auto [t, pid] = wait_running(t0);
      if (pid == 0) throw std::runtime_error("PLAY started no game");
      by_play.push_back(t);
      if (game::wait_window(pid, 20s)) window_play.push_back(since(t0));
      end_game(pid);
      // The launcher back, PLAY enabled again.
      if (!poll([&] { return IsWindowEnabled(play_button) != FALSE && !IsIconic(f.wnd); }, 30s))
        throw std::runtime_error("the launcher did not come back after the game");

      // The same program, started bare.
      std::wstring line = game_cmd;
      STARTUPINFOW gsi{};
      gsi.cb = sizeof gsi;
      PROCESS_INFORMATION gpi{};
      t0 = Clock::now();
      if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          c.data.c_str(), &gsi, &gpi))
        throw std::runtime_error("cannot start the game bare");
      Handle game_process(gpi.hProcess), game_thread(gpi.hThread);
      auto [tb, bare_pid] = wait_running(t0);
      if (bare_pid == 0) throw std::runtime_error("the bare start was never seen running");
      by_bare.push_back(tb);
      if (game::wait_window(bare_pid, 20s)) window_bare.push_back(since(t0));
      end_game(bare_pid);
    }

    std::printf("%d runs each, alternating; the game is seen running by a process snapshot poll\n", runs);
    print_runs("PLAY click to the game running", by_play);
    print_runs("bare CreateProcessW to running", by_bare);
    const double play_m = bench::median(by_play), bare_m = bench::median(by_bare);
    std::printf("ratio PLAY / bare: %.2f (PLAY adds %s)\n", bare_m > 0 ? play_m / bare_m : 0.0,
                bench::ms(play_m - bare_m).c_str());
    print_runs("PLAY click to the game's window", window_play);
    print_runs("bare start to the game's window", window_bare);
    PostMessageW(f.wnd, WM_CLOSE, 0, 0);
    WaitForSingleObject(launcher_process.get(), 20000);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_play: %s\n", e.what());
    return 1;
  }
}
