// How fast a download lets go when the player stops it, against the testbed server's slow
// (16 KiB every 20 ms), crawling (80 KiB/s), frozen (never answers the request) and stalled
// (half the body, then silence with the connection open) modes:
//  - download() itself: from setting the cancel flag to its return;
//  - the window: from pressing Cancel during Set up's first download to the status line's
//    "Cancelled. Set up continues where it stopped.";
//  - closing the window during that download: from answering "Stop it and close?" with Yes to
//    the end of the launcher's process.
// Each run starts the build's release launcher afresh, its tool list sending every archive
// through the mode, with the testbed's player's files. Prints each run and the medians; asserts
// nothing. Needs the local HTTPS server at the release's port: bench/bench-cancel runs this
// beside it. WORK is a folder for the launchers and the player's files (emptied first); not the
// temporary folder, from which a release launcher refuses to run.
//   bench_cancel.exe WORK [runs, default 5]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "file.h"
#include "port.h"
#include "setup/download.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDiscEdit = 100, kFilesEdit = 101, kPrepare = 140, kCancel = 141, kStatus = 144;
const std::wstring kCancelled = L"Cancelled. Set up continues where it stopped.";
const std::wstring kDownloading = L"Step 1 of 7: Downloading llvm-mingw";
const char* const kModes[] = {"slow", "crawl", "freeze", "stall"};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::wstring text(HWND main, int id) {
  wchar_t buf[1024];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(GetDlgItem(main, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000,
                           &n))
    return {};
  return std::wstring(buf, static_cast<std::size_t>(n));
}

// The visible top-level window of the process with that class (and owner, when given).
struct Find {
  DWORD pid;
  const wchar_t* cls;
  HWND owner = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK find(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<Find*>(param);
  DWORD pid = 0;
  wchar_t cls[64];
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == f->pid && IsWindowVisible(wnd) && GetClassNameW(wnd, cls, 64) && std::wstring(cls) == f->cls &&
      (!f->owner || GetWindow(wnd, GW_OWNER) == f->owner))
    f->found = wnd;
  return f->found ? FALSE : TRUE;
}

HWND wait_window(DWORD pid, const wchar_t* cls, HWND owner, double limit_s) {
  Find f{pid, cls, owner};
  const auto t0 = Clock::now();
  while (!f.found && seconds_since(t0) < limit_s) {
    EnumWindows(find, reinterpret_cast<LPARAM>(&f));
    if (!f.found) std::this_thread::sleep_for(2ms);
  }
  return f.found;
}

template <typename F>
bool wait_until(double limit_s, F done) {
  const auto t0 = Clock::now();
  while (!done()) {
    if (seconds_since(t0) >= limit_s) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void type_path(HWND main, int id, const std::wstring& path) {
  HWND edit = GetDlgItem(main, id);
  SendMessageW(edit, WM_SETFOCUS, 0, 0);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  SendMessageW(edit, WM_KILLFOCUS, 0, 0);
}

// A release launcher whose tool list fetches every archive through `mode`, in `dir`.
fs::path make_launcher(const fs::path& dir, const std::string& mode) {
  const testbed::ReleaseBuild release = testbed::release_build();
  const fs::path tree = dir / "sources";
  fs::create_directories(dir);
  fs::copy(release.tree, tree, fs::copy_options::recursive);
  const fs::path list = tree / "data" / "toolchain.txt";
  const std::vector<u8> bytes = vkx::read_file(list);
  std::string text(bytes.begin(), bytes.end()), faulty;
  for (std::size_t at = 0;;) {
    const std::size_t hit = text.find(release.base_url, at);
    faulty += text.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
    if (hit == std::string::npos) break;
    faulty += release.base_url + mode + "/";
    at = hit + release.base_url.size();
  }
  testbed::write_string(list, faulty);
  const fs::path exe = dir / "launcher" / "VKMR-Launcher.exe";
  fs::create_directories(exe.parent_path());
  testbed::make_release_launcher(release.launcher, testbed::zip_tree(tree), exe);
  return exe;
}

// One launcher start with a fresh game data folder, stopped during its first download by
// Cancel or by closing the window: the seconds that took, or a negative number when the
// launcher did not get there.
double stop_one(const fs::path& exe, const testbed::World& world, const fs::path& user, bool close) {
  std::error_code ec;
  fs::remove_all(exe.parent_path() / "local", ec);
  testbed::write_string(exe.parent_path() / "launcher.ini", "[paths]\r\nuser = " + vkx::utf8_of(user) + "\r\n");
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, exe.parent_path().c_str(), &si, &pi)) {
    std::fprintf(stderr, "cannot start the launcher (error %lu)\n", GetLastError());
    return -1;
  }
  launcher::Handle process(pi.hProcess), thread(pi.hThread);
  double took = -1;
  HWND w = wait_window(pi.dwProcessId, L"VkmrLauncher", nullptr, 60);
  if (!w) std::fprintf(stderr, "the launcher's window did not come up\n");
  if (w) {
    type_path(w, kDiscEdit, world.disc.wstring());
    type_path(w, kFilesEdit, world.files.wstring());
    HWND setup = GetDlgItem(w, kPrepare);
    const bool can = wait_until(60, [&] { return IsWindowVisible(setup) && IsWindowEnabled(setup); });
    if (!can) std::fprintf(stderr, "Set up could not be started; the status line: %ls\n", text(w, kStatus).c_str());
    if (can) {
      PostMessageW(setup, BM_CLICK, 0, 0);
      const bool downloading = wait_until(60, [&] { return text(w, kStatus).starts_with(kDownloading); });
      if (!downloading) std::fprintf(stderr, "no download was seen; the status line: %ls\n", text(w, kStatus).c_str());
      if (downloading) {
        std::this_thread::sleep_for(500ms);  // the request is at the server, the body (if any) under way
        if (!close) {
          const auto t0 = Clock::now();
          PostMessageW(GetDlgItem(w, kCancel), BM_CLICK, 0, 0);
          if (wait_until(30, [&] { return text(w, kStatus) == kCancelled; })) took = seconds_since(t0);
          PostMessageW(w, WM_CLOSE, 0, 0);
        } else {
          PostMessageW(w, WM_CLOSE, 0, 0);
          if (HWND box = wait_window(pi.dwProcessId, L"#32770", w, 10)) {
            const auto t0 = Clock::now();
            if (HWND yes = GetDlgItem(box, IDYES))
              PostMessageW(yes, BM_CLICK, 0, 0);
            else
              PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
            if (WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0) took = seconds_since(t0);
          }
        }
      }
    }
  }
  if (WaitForSingleObject(process.get(), 20000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
  return took;
}

// download() of an archive through the mode, cancelled half a second in: seconds to its return.
double cancel_download(const std::string& mode, const fs::path& dir) {
  const testbed::ReleaseBuild release = testbed::release_build();
  const std::wstring url = launcher::widen(release.base_url + mode + "/llvm-mingw-20260908-ucrt-x86_64.zip");
  std::atomic<bool> cancel{false};
  Clock::time_point back;
  std::thread t([&] {
    launcher::download(url, dir / "cancelled.zip", nullptr, cancel);
    back = Clock::now();
  });
  std::this_thread::sleep_for(500ms);
  const auto t0 = Clock::now();
  cancel = true;
  t.join();
  return std::chrono::duration<double>(back - t0).count();
}

std::string figures(const std::vector<double>& v) {
  if (v.empty()) return "none";
  return "median " + bench::ms(bench::median(v)) + ", longest " + bench::ms(*std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_cancel WORK [runs]\n");
    return 2;
  }
  const fs::path dir = testbed::from_build(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const testbed::ReleaseBuild release = testbed::release_build();
  const char* port = std::getenv("VKMR_HTTPS_PORT");
  if (!port || std::strtoul(port, nullptr, 10) != release.port) {
    std::fprintf(stderr, "no download server at port %u: run bench/bench-cancel\n", release.port);
    return 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::small());
  const fs::path user = dir / "user";

  bool all = true;
  std::vector<std::string> summary;
  for (const char* mode : kModes) {
    const fs::path exe = make_launcher(dir / mode, mode);
    std::vector<double> calls, cancels, closes;
    for (int i = 0; i < runs; ++i) {
      const double call = cancel_download(mode, dir / mode);
      const double cancel = stop_one(exe, world, user, false);
      const double close = stop_one(exe, world, user, true);
      std::printf("%s, run %d: download() returned %s after the cancel; Cancel to the cancel text %s; Yes to "
                  "\"Stop it and close?\" to the process's end %s\n",
                  mode, i + 1, bench::ms(call).c_str(), cancel < 0 ? "(never)" : bench::ms(cancel).c_str(),
                  close < 0 ? "(never)" : bench::ms(close).c_str());
      std::fflush(stdout);
      calls.push_back(call);
      if (cancel >= 0) cancels.push_back(cancel);
      if (close >= 0) closes.push_back(close);
      all = all && cancel >= 0 && close >= 0;
    }
    summary.push_back(std::string(mode) + ": download() " + figures(calls) + "; Cancel to ended " + figures(cancels) +
                      " (goal: within 1 s); close to exit " + figures(closes) + " (goal: within 2 s)");
  }
  std::printf("over %d runs each:\n", runs);
  for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
  if (!all) std::printf("some runs did not reach the cancel text or the process's end (see above)\n");
  return 0;
}
