// How long the launcher's window takes to answer while Set up runs a tool that prints 200,000
// short lines as fast as it can (the stand-in translator, through the testbed's fault switch).
// Starts the build's release launcher with the testbed's player's files, presses Set up, and
// polls the window with WM_NULL (SendMessageTimeout) until PLAY is enabled; also, every 50 ms,
// invalidates the status line and waits for it to be painted again. Prints, per run and as
// medians, the answer times and paint delays while the flooding step runs against those while
// the window is idle, the step's time, and the launcher's peak memory (private bytes and working
// set, and the larger of the two as the one figure). Needs the local HTTPS server at the
// release's port: bench/bench-setup-window runs this beside it. WORK is a folder for the
// launchers and the player's files (emptied first); not the temporary folder, from which a
// release launcher refuses to run.
//   bench_setup_window.exe WORK [runs, default 5] [lines, default 200000]
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "port.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDiscEdit = 100, kFilesEdit = 101, kDiscState = 120, kFilesState = 121, kPrepare = 140,
              kStatus = 144, kPlay = 170;

std::wstring text(HWND main, int id) {
  wchar_t buf[1024];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(GetDlgItem(main, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000,
                           &n))
    return {};
  return std::wstring(buf, static_cast<std::size_t>(n));
}

struct Found {
  DWORD pid;
  HWND wnd = nullptr;
};

BOOL CALLBACK find(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  wchar_t cls[64];
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == f->pid && GetClassNameW(wnd, cls, 64) && std::wstring(cls) == L"VkmrLauncher" && IsWindowVisible(wnd))
    f->wnd = wnd;
  return f->wnd ? FALSE : TRUE;
}

void type_path(HWND main, int id, const std::wstring& path) {
  HWND edit = GetDlgItem(main, id);
  SendMessageW(edit, WM_SETFOCUS, 0, 0);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  SendMessageW(edit, WM_KILLFOCUS, 0, 0);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One WM_NULL round trip, in seconds.
double answer_time(HWND w) {
  DWORD_PTR result = 0;
  const auto t0 = Clock::now();
  SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
  return seconds_since(t0);
}

// The status line invalidated: seconds until its update region is empty again (painted); the
// limit when it was not painted by then.
double paint_delay(HWND w, double limit_s, const std::function<void()>& meanwhile) {
  HWND status = GetDlgItem(w, kStatus);
  InvalidateRect(status, nullptr, FALSE);
  const auto t0 = Clock::now();
  while (GetUpdateRect(status, nullptr, FALSE)) {
    if (seconds_since(t0) > limit_s) return limit_s;
    meanwhile();
    std::this_thread::sleep_for(1ms);
  }
  return seconds_since(t0);
}

// The peaks of the private bytes and of the working set, in MB; zeros when unknown.
struct Peaks {
  double private_mb = 0, working_set_mb = 0;
  // The figure this benchmark has always given: the larger of the two.
  double larger() const { return std::max(private_mb, working_set_mb); }
};

Peaks peak_mb(HANDLE process) {
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  if (!K32GetProcessMemoryInfo(process, &m, sizeof m)) return {};
  // Wine leaves the private bytes at 0 and reports them as the page-file usage. Its working
  // set counts every page of the process that is in memory, Wine's own libraries included.
  return {m.PeakPagefileUsage / 1048576.0, m.PeakWorkingSetSize / 1048576.0};
}

double longest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

std::size_t over(const std::vector<double>& v, double s) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [s](double x) { return x > s; }));
}

struct Run {
  std::vector<double> idle_answers, flood_answers, idle_paints, flood_paints;
  double flood_s = 0, setup_s = 0;
  Peaks peak;
  bool ok = false;
  std::wstring last_status;  // the status line at the end
};

// One launcher start and one Set up, measured.
Run measure(const fs::path& exe, const testbed::World& world) {
  Run r;
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, exe.parent_path().c_str(), &si, &pi)) {
    std::fprintf(stderr, "cannot start the launcher (error %lu)\n", GetLastError());
    return r;
  }
  Found f{pi.dwProcessId};
  const auto started = Clock::now();
  while (!f.wnd && seconds_since(started) < 60) {
    EnumWindows(find, reinterpret_cast<LPARAM>(&f));
    std::this_thread::sleep_for(5ms);
  }
  HWND w = f.wnd;
  if (!w) std::fprintf(stderr, "the launcher's window did not come up\n");
  if (w) {
    type_path(w, kDiscEdit, world.disc.wstring());
    type_path(w, kFilesEdit, world.files.wstring());
    const auto t0 = Clock::now();
    while (seconds_since(t0) < 60 && !(IsWindowVisible(GetDlgItem(w, kPrepare)) && IsWindowEnabled(GetDlgItem(w, kPrepare))))
      std::this_thread::sleep_for(5ms);
    // The window idle, with both verdicts shown.
    for (int i = 0; i < 50; ++i) {
      r.idle_answers.push_back(answer_time(w));
      if (i % 5 == 0) r.idle_paints.push_back(paint_delay(w, 5, [] {}));
      std::this_thread::sleep_for(2ms);
    }
    PostMessageW(GetDlgItem(w, kPrepare), BM_CLICK, 0, 0);
    const auto setup = Clock::now();
    Clock::time_point flood_start{}, flood_end{}, last_paint = Clock::now();
    bool flooding = false;
    auto sample = [&] {
      const bool now = text(w, kStatus) == L"Step 4 of 7: Translate game code";
      if (now && !flooding) flood_start = Clock::now();
      if (!now && flooding) flood_end = Clock::now();
      flooding = now;
      const double a = answer_time(w);
      if (flooding) r.flood_answers.push_back(a);
    };
    while (seconds_since(setup) < 300 && !IsWindowEnabled(GetDlgItem(w, kPlay))) {
      sample();
      if (flooding && Clock::now() - last_paint > 50ms) {
        r.flood_paints.push_back(paint_delay(w, 10, sample));
        last_paint = Clock::now();
      }
      std::this_thread::sleep_for(1ms);
    }
    if (flooding) flood_end = Clock::now();
    r.setup_s = seconds_since(setup);
    r.flood_s = std::chrono::duration<double>(flood_end - flood_start).count();
    r.ok = IsWindowEnabled(GetDlgItem(w, kPlay)) && flood_start != Clock::time_point{};
    r.peak = peak_mb(pi.hProcess);
    r.last_status = text(w, kStatus);
    PostMessageW(w, WM_CLOSE, 0, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_setup_window WORK [runs] [lines]\n");
    return 2;
  }
  const fs::path dir = testbed::from_build(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const unsigned long lines = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200000;
  const testbed::ReleaseBuild release = testbed::release_build();
  const char* port = std::getenv("VKMR_HTTPS_PORT");
  if (!port || std::strtoul(port, nullptr, 10) != release.port) {
    std::fprintf(stderr, "no download server at port %u: run bench/bench-setup-window\n", release.port);
    return 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::small());
  const fs::path faults = dir / "faults.txt";
  testbed::write_string(faults, "vkmr-recomp=lines:" + std::to_string(lines) + "\n");
  SetEnvironmentVariableW(L"VKMR_TESTBED_FAULTS", (L"@" + faults.wstring()).c_str());

  std::vector<double> idle_long, flood_long, flood_median, idle_paint_long, flood_paint_long, flood_paint_median, steps,
      peaks, private_peaks, working_set_peaks;
  for (int i = 0; i < runs; ++i) {
    // A fresh game data folder each run: the flooding step always runs.
    const fs::path exe = dir / ("launcher-" + std::to_string(i)) / "VKMR-Launcher.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(release.launcher, exe);
    testbed::write_string(exe.parent_path() / "launcher.ini",
                          "[paths]\r\nuser = " + vkx::utf8_of(dir / "user") + "\r\n");
    const Run r = measure(exe, world);
    if (!r.ok) {
      std::fprintf(stderr, "run %d: Set up did not end with PLAY enabled, or the flooding step was not seen (%zu answers "
                   "then); the status line: %ls\n", i + 1, r.flood_answers.size(), r.last_status.c_str());
      return 1;
    }
    std::printf("run %d: Set up %s; flooding step %s: %zu WM_NULL answers (%zu over 16 ms), longest %s, median %s; "
                "%zu paints of the status line (%zu over 16 ms), longest delay %s, median %s; idle: longest answer %s, "
                "longest paint %s; peak memory %.1f MB (private bytes %.1f MB, working set %.1f MB)\n",
                i + 1, bench::ms(r.setup_s).c_str(), bench::ms(r.flood_s).c_str(), r.flood_answers.size(),
                over(r.flood_answers, 0.016), bench::ms(longest(r.flood_answers)).c_str(),
                bench::ms(bench::median(r.flood_answers)).c_str(), r.flood_paints.size(), over(r.flood_paints, 0.016),
                bench::ms(longest(r.flood_paints)).c_str(),
                bench::ms(bench::median(r.flood_paints)).c_str(), bench::ms(longest(r.idle_answers)).c_str(),
                bench::ms(longest(r.idle_paints)).c_str(), r.peak.larger(), r.peak.private_mb,
                r.peak.working_set_mb);
    idle_long.push_back(longest(r.idle_answers));
    flood_long.push_back(longest(r.flood_answers));
    flood_median.push_back(bench::median(r.flood_answers));
    idle_paint_long.push_back(longest(r.idle_paints));
    flood_paint_long.push_back(longest(r.flood_paints));
    flood_paint_median.push_back(bench::median(r.flood_paints));
    steps.push_back(r.flood_s);
    peaks.push_back(r.peak.larger());
    private_peaks.push_back(r.peak.private_mb);
    working_set_peaks.push_back(r.peak.working_set_mb);
  }
  std::printf("median of %d runs, %lu lines: flooding step %s; longest WM_NULL answer %s (goal: under 16 ms), "
              "median answer %s, idle longest %s; longest paint delay of the status line %s, median %s, idle longest "
              "%s; peak memory %.1f MB (goal: under 40 MB; private bytes %.1f MB, working set %.1f MB)\n",
              runs, lines, bench::ms(bench::median(steps)).c_str(), bench::ms(bench::median(flood_long)).c_str(),
              bench::ms(bench::median(flood_median)).c_str(), bench::ms(bench::median(idle_long)).c_str(),
              bench::ms(bench::median(flood_paint_long)).c_str(), bench::ms(bench::median(flood_paint_median)).c_str(),
              bench::ms(bench::median(idle_paint_long)).c_str(), bench::median(peaks), bench::median(private_peaks),
              bench::median(working_set_peaks));
  return 0;
}
