// vkmr.exe on a play start: the stand-in game as the launcher's PLAY starts it. It accepts only
// the launcher's command line, opens its own window and takes the focus, writes a run log, SPU
// records and the player's display settings, and ends the way the control file says
// (game_control.h). Its report line is appended before it ends, whichever way that is.
//
// How a start ends:
//   - refused command line: a line on standard error, the report, exit code 64;
//   - its window closed (WM_CLOSE), or run_ms after it started: the settings, the report, then
//     the control's exit code, or an access violation when crash is set.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "faults.h"
#include "game_control.h"
#include "settings_file.h"
#include "standin.h"

namespace standin {

namespace {

namespace game = testbed::game;
using testbed::faults::narrow;

constexpr int kRefused = 64;
constexpr DWORD kForegroundWait = 2000;  // ms the window waits to become the foreground window

// Owns a value that is released with `release` unless it equals `invalid`.
template <typename T>
class Owned {
 public:
  Owned(T value, T invalid, void (*release)(T)) : value_(value), invalid_(invalid), release_(release) {}
  ~Owned() {
    if (value_ != invalid_) release_(value_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T get() const { return value_; }
  bool valid() const { return value_ != invalid_; }

 private:
  T value_, invalid_;
  void (*release_)(T);
};

using FileOwner = Owned<HANDLE>;
FileOwner own_file(HANDLE h) { return FileOwner(h, INVALID_HANDLE_VALUE, [](HANDLE x) { CloseHandle(x); }); }
Owned<HANDLE> own_find(HANDLE h) { return Owned<HANDLE>(h, INVALID_HANDLE_VALUE, [](HANDLE x) { FindClose(x); }); }

std::wstring env(const wchar_t* name, bool* set = nullptr) {
  std::wstring value(32767, L'\0');
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
  if (set) *set = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  value.resize(n < value.size() ? n : 0);
  return value;
}

// ---- The command line -----------------------------------------------------------------------

// What a play start is told, as it was given.
struct Play {
  std::wstring program, data, user, disc, flash, spu_cache;
  unsigned keep_runs = 0;
  bool safe_mode = false;
};

std::wstring long_form(const std::wstring& p) {
  std::wstring out(32767, L'\0');
  const DWORD n = GetLongPathNameW(p.c_str(), out.data(), DWORD(out.size()));
  if (n == 0 || n >= out.size()) return p;
  out.resize(n);
  return out;
}

bool is_absolute(const std::wstring& p) { return !p.empty() && fs::path(p).is_absolute(); }

// Why the command line is not the launcher's form of Play's, or "" when it is. Checks the
// arguments as Windows splits them, then rebuilds the line from them with the same quoting and
// compares it with the whole line, so that a quote or a space of another form is refused too.
std::string refusal_of(const std::wstring& line, const std::vector<std::wstring>& argv, Play& play) {
  if (argv.empty()) return "an empty command line";
  play.program = argv[0];
  if (!is_absolute(play.program)) return "the program is not named by its absolute path: " + narrow(play.program);
  if (same_form(long_form(play.program)) != same_form(long_form(self_exe().wstring())))
    return "the program named is not this game: " + narrow(play.program);

  std::size_t at = 1;
  auto option = [&](const std::wstring& name) -> std::string {
    if (at >= argv.size()) return "missing " + narrow(name);
    if (argv[at] != name)
      return "expected " + narrow(name) + " as argument " + std::to_string(at) + ", found \"" + narrow(argv[at]) + "\"";
    ++at;
    return {};
  };
  auto path = [&](const std::wstring& name, std::wstring& into) -> std::string {
    if (std::string why = option(name); !why.empty()) return why;
    if (at >= argv.size()) return "missing the folder after " + narrow(name);
    into = argv[at++];
    if (!is_absolute(into)) return narrow(name) + " is not an absolute path: \"" + narrow(into) + "\"";
    return {};
  };
  const std::pair<const wchar_t*, std::wstring*> folders[] = {
      {L"--data", &play.data}, {L"--user", &play.user}, {L"--disc", &play.disc}, {L"--flash", &play.flash}};
  for (const auto& [name, into] : folders)
    if (std::string why = path(name, *into); !why.empty()) return why;
  if (std::string why = option(L"--keep-runs"); !why.empty()) return why;
  if (at >= argv.size() || argv[at] != L"10")
    return "--keep-runs is not followed by 10" + (at < argv.size() ? ": \"" + narrow(argv[at]) + "\"" : std::string());
  play.keep_runs = 10;
  ++at;
  if (std::string why = option(L"--spu-collect"); !why.empty()) return why;
  if (std::string why = path(L"--spu-cache", play.spu_cache); !why.empty()) return why;
  if (at < argv.size() && argv[at] == L"--safe-mode") play.safe_mode = true, ++at;
  if (at < argv.size()) return "unexpected argument " + std::to_string(at) + ": \"" + narrow(argv[at]) + "\"";

  // The folders that the launcher derives from the game data folder.
  if (same_form(play.flash) != same_form(fs::path(play.data) / L"game" / L"dev_flash"))
    return "--flash is not the game data folder's game\\dev_flash: \"" + narrow(play.flash) + "\"";
  if (same_form(play.spu_cache) != same_form(fs::path(play.data) / L"spu_collected"))
    return "--spu-cache is not the game data folder's spu_collected: \"" + narrow(play.spu_cache) + "\"";

  const std::wstring expected = quote(play.program) + L" --data " + quote(play.data) + L" --user " + quote(play.user) +
                                L" --disc " + quote(play.disc) + L" --flash " + quote(play.flash) +
                                L" --keep-runs 10 --spu-collect --spu-cache " + quote(play.spu_cache) +
                                (play.safe_mode ? L" --safe-mode" : L"");
  if (expected != line) return "the command line is not in the launcher's form, which is: " + narrow(expected);
  return {};
}

// The command line as Windows' own splitting gives its arguments.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  const Owned<wchar_t**> owner(argv, nullptr, [](wchar_t** p) { LocalFree(p); });
  std::vector<std::wstring> args;
  for (int i = 0; argv && i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// ---- The run log ----------------------------------------------------------------------------

std::string two(unsigned v) { return std::string(1, char('0' + v / 10 % 10)) + char('0' + v % 10); }

// YYYYMMDD-HHMMSS
std::string stamp_of(const SYSTEMTIME& t) {
  return std::to_string(t.wYear) + two(t.wMonth) + two(t.wDay) + "-" + two(t.wHour) + two(t.wMinute) + two(t.wSecond);
}

bool is_run_name(const std::wstring& n) {
  if (n.size() != 15 || n[8] != L'-') return false;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (i != 8 && (n[i] < L'0' || n[i] > L'9')) return false;
  return true;
}

// The run's folder runs\<UTC start time>, made for this start alone: when a start of the same
// second made it already, this one waits for the next second. Empty when it cannot be made.
fs::path make_run_folder(const fs::path& runs) {
  std::error_code ec;
  fs::create_directories(runs, ec);
  for (int tries = 0; tries < 5; ++tries) {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    const fs::path dir = runs / path_of(stamp_of(t));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    Sleep(DWORD(1000 - t.wMilliseconds + 5));
  }
  return {};
}

// Removes a folder and everything in it. Never enters a folder link: a link is removed alone,
// never what it points to.
void remove_tree(const fs::path& dir) {
  WIN32_FIND_DATAW d{};
  {
    const auto find = own_find(FindFirstFileW((dir / L"*").c_str(), &d));
    if (find.valid()) {
      do {
        const std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        const fs::path p = dir / name;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) RemoveDirectoryW(p.c_str());
          else remove_tree(p);
        } else {
          if (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(p.c_str());
        }
      } while (FindNextFileW(find.get(), &d));
    }
  }
  RemoveDirectoryW(dir.c_str());
}

// Keeps the `keep` newest run folders of runs\ (by name, which is their start time) and removes
// the rest. Entries with other names are not runs and stay; a run folder that is a link is
// removed as a link.
void keep_newest_runs(const fs::path& runs, unsigned keep) {
  std::vector<std::pair<std::wstring, bool>> found;  // name, is a link
  WIN32_FIND_DATAW d{};
  {
    const auto find = own_find(FindFirstFileW((runs / L"*").c_str(), &d));
    if (!find.valid()) return;
    do {
      if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_run_name(d.cFileName))
        found.emplace_back(d.cFileName, (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    } while (FindNextFileW(find.get(), &d));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = keep; i < found.size(); ++i) {
    const fs::path p = runs / found[i].first;
    if (found[i].second) RemoveDirectoryW(p.c_str());
    else remove_tree(p);
  }
}

// vkmr.log: lines "[HH:MM:SS.mmm L main] text", each written at once. Without a file (the run
// folder could not be made) the lines go nowhere.
class RunLog {
 public:
  explicit RunLog(const fs::path& file)
      : file_(own_file(file.empty() ? INVALID_HANDLE_VALUE
                                    : CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                  nullptr, CREATE_ALWAYS, 0, nullptr))) {}
  bool open() const { return file_.valid(); }
  void line(char level, const std::string& text) {
    if (!file_.valid()) return;
    SYSTEMTIME t{};
    GetSystemTime(&t);
    char head[40];
    std::snprintf(head, sizeof head, "[%02u:%02u:%02u.%03u %c main] ", t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds, level);
    const std::string l = head + text + "\n";
    DWORD n = 0;
    WriteFile(file_.get(), l.data(), DWORD(l.size()), &n, nullptr);
  }

 private:
  FileOwner file_;
};

// ---- What the game leaves ---------------------------------------------------------------------

// Writes `count` new records into the SPU cache folder, each under a name no start used before.
// The number written.
unsigned write_spu_records(const fs::path& dir, unsigned count, const std::string& run) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  unsigned written = 0;
  for (unsigned k = 0; written < count && k < count + 1000; ++k) {
    const std::string name = run + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(k);
    const fs::path p = dir / path_of(name + ".spurec");
    const auto file = own_file(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    const std::string body = "spurec " + name + "\nsha256 " + sha256_hex(name.data(), name.size()) + "\n";
    DWORD n = 0;
    if (WriteFile(file.get(), body.data(), DWORD(body.size()), &n, nullptr)) ++written;
  }
  return written;
}

// The game's settings screen saving the player's choices: each pair into [display] of the
// shared settings.ini, under the file's lock, keeping everything else of the file.
std::string save_settings(const fs::path& user, const std::vector<std::pair<std::string, std::string>>& pairs) {
  try {
    std::error_code ec;
    fs::create_directories(user, ec);
    vkx::settings::edit(user / L"settings.ini", [&](vkx::Ini& doc) {
      for (const auto& [key, value] : pairs) doc.set("display", key, value);
    });
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ---- The window ---------------------------------------------------------------------------------

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER: return DestroyWindow(hwnd), 0;  // its time is up
    case WM_DESTROY: return PostQuitMessage(0), 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Opens the game's window, takes the focus and runs until the window is closed or `until_ms`
// (from `start`; -1: no limit) has passed. `foreground`: the window became the foreground
// window within kForegroundWait. False when the window could not be made.
bool run_window(ULONGLONG start, int until_ms, bool& foreground) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = game::kWindowClass;
  RegisterClassExW(&wc);
  const HWND hwnd = CreateWindowExW(0, game::kWindowClass, game::kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 640, 360, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return false;
  // Destroyed by closing it or by its timer; on any other way out, here.
  const Owned<HWND> window(hwnd, nullptr, [](HWND h) {
    if (IsWindow(h)) DestroyWindow(h);
  });
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);

  bool quit = false;
  const ULONGLONG wait_until = GetTickCount64() + kForegroundWait;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) quit = true;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (quit) break;
    if (GetForegroundWindow() == hwnd) {
      foreground = true;
      break;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= wait_until) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<ULONGLONG>(wait_until - now, 20)), QS_ALLINPUT);
  }
  if (quit) return true;
  if (until_ms >= 0) {
    const ULONGLONG end = start + ULONGLONG(until_ms), now = GetTickCount64();
    SetTimer(hwnd, 1, UINT(end > now ? end - now : USER_TIMER_MINIMUM), nullptr);
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

// Ends the process with a real access violation. Without a debugger dialog: the process-wide
// filter lets the fault end the process with its code, as a crash without a debugger does.
[[noreturn]] void crash() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
  volatile std::uintptr_t address = 16;  // read back at run time: the compiler cannot see the fault
  *reinterpret_cast<volatile int*>(address) = 1;
  ExitProcess(1);  // not reached
}

}  // namespace

int play() {
  const ULONGLONG start = GetTickCount64();
  const fs::path control_file = env(game::kControlVar);
  const game::Control control = control_file.empty() ? game::Control{} : game::read_control(control_file);

  game::Report report;
  report.pid = GetCurrentProcessId();
  report.command_line = GetCommandLineW();
  report.vsync = narrow(env(L"VKMR_VSYNC_FORCE", &report.vsync_set));
  std::error_code ec;
  report.cwd = fs::current_path(ec).wstring();
  auto send_report = [&] {
    if (!control_file.empty() && !game::append_report(control_file, report))
      shout("vkmr: cannot append to " + utf8_of(game::report_file(control_file)));
  };

  Play p;
  report.refusal = refusal_of(report.command_line, split_command_line(report.command_line), p);
  if (!report.refusal.empty()) {
    shout("error: vkmr: " + report.refusal);
    send_report();
    return kRefused;
  }
  report.accepted = true;
  report.safe_mode = p.safe_mode;

  const fs::path runs = fs::path(p.data) / L"runs";
  const fs::path run_dir = make_run_folder(runs);
  RunLog log(run_dir.empty() ? fs::path() : run_dir / L"vkmr.log");
  if (!log.open()) shout("error: vkmr: cannot write a run log in " + utf8_of(runs));
  const std::string run = run_dir.empty() ? std::string("run") : utf8_of(run_dir.filename());
  // The first lines hold no paths: the third is the fatal one when asked, and no earlier line
  // may look like one.
  log.line('I', "the testbed's stand-in game starts (process " + std::to_string(report.pid) + ")");
  log.line('I', report.vsync_set ? "VKMR_VSYNC_FORCE is set to \"" + report.vsync + "\"" : "VKMR_VSYNC_FORCE is not set");
  if (!control.fatal.empty()) log.line('F', control.fatal);
  else log.line('I', p.safe_mode ? "safe mode: default display settings for this start" : "normal start");
  log.line('I', "data folder " + utf8_of(p.data));
  keep_newest_runs(runs, p.keep_runs);

  if (control.spu_records) {
    const unsigned n = write_spu_records(p.spu_cache, control.spu_records, run);
    log.line(n == control.spu_records ? 'I' : 'E', "recorded " + std::to_string(n) + " pieces of untranslated SPU code");
  }

  if (!run_window(start, control.run_ms, report.foreground)) {
    log.line('E', "cannot open the window (error " + std::to_string(GetLastError()) + ")");
    shout("error: vkmr: cannot open the window");
  }
  log.line('I', report.foreground ? "the window has the focus" : "the window did not get the focus");

  if (!control.settings.empty()) {
    if (p.safe_mode) {
      log.line('I', "safe mode: the settings file stays unchanged");
    } else if (const std::string why = save_settings(p.user, control.settings); !why.empty()) {
      log.line('E', "cannot save the settings: " + why);
      shout("error: vkmr: cannot save the settings: " + why);
    }
  }

  log.line('I', control.crash ? "crashing as the testbed asked" : "ends with code " + std::to_string(control.exit_code));
  send_report();
  if (control.crash) crash();
  return int(control.exit_code);
}

}  // namespace standin
