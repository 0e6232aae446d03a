// How long the launcher's window takes to answer while it checks a realistic testbed world.
// Starts the launcher built with the realistic table inside a stand-in source tree, then polls
// its window with WM_NULL (SendMessageTimeout) until both verdicts are shown, and again for each
// re-check after the decrypted files' folder changed. Prints the check's duration and the
// longest and median answer times.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kDiscEdit = 100, kFilesEdit = 101, kDiscState = 120, kFilesState = 121;

fs::path launcher_exe() { return testbed::from_build(VKMR_BENCH_LAUNCHER); }

std::wstring text(HWND main, int id) {
  wchar_t buf[1024];
  LRESULT n = SendMessageW(GetDlgItem(main, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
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

struct Round {
  double check_s = 0;
  std::vector<double> answers;  // seconds per WM_NULL round trip
};

// Polls the window until both state lines hold a verdict; start is when the check began.
Round watch(HWND w, std::chrono::steady_clock::time_point start) {
  Round r;
  auto done = [&] {
    std::wstring disc = text(w, kDiscState), files = text(w, kFilesState);
    return !disc.empty() && disc != L"Checking..." && !files.empty();
  };
  while (!done()) {
    DWORD_PTR result = 0;
    auto t0 = std::chrono::steady_clock::now();
    SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    r.answers.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
    if (std::chrono::steady_clock::now() - start > 120s) break;
  }
  r.check_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

void print(const char* what, const Round& r) {
  double longest = r.answers.empty() ? 0 : *std::max_element(r.answers.begin(), r.answers.end());
  std::printf("%-28s check %9s   window answers: %zu polls, longest %9s, median %9s\n", what,
              bench::ms(r.check_s).c_str(), r.answers.size(), bench::ms(longest).c_str(),
              bench::ms(bench::median(r.answers)).c_str());
}

}  // namespace

int main() {
  testbed::TempDir dir("vkmr-bench-window");
  std::printf("writing a realistic testbed world...\n");
  testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::realistic());
  fs::path tree = dir / "port";
  testbed::make_source_tree(tree);
  fs::copy_file(launcher_exe(), tree / "VKMR-Launcher.exe");
  testbed::write_string(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                                   vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(dir / "user") + "\r\n");

  std::wstring cmd = L"\"" + (tree / "VKMR-Launcher.exe").wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, tree.c_str(), &si, &pi)) {
    std::fprintf(stderr, "cannot start the launcher (error %lu)\n", GetLastError());
    return 1;
  }
  Found f{pi.dwProcessId};
  while (!f.wnd && std::chrono::steady_clock::now() - start < 60s) {
    EnumWindows(find, reinterpret_cast<LPARAM>(&f));
    std::this_thread::sleep_for(5ms);
  }
  if (!f.wnd) {
    std::fprintf(stderr, "the launcher's window did not come up\n");
    TerminateProcess(pi.hProcess, 1);
    return 1;
  }
  std::printf("window up after %s\n", bench::ms(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()).c_str());
  print("first check (at start)", watch(f.wnd, start));

  std::vector<double> checks, longest;
  for (int i = 0; i < 5; ++i) {
    // Another spelling of the same folder is a change of the box: a new check.
    std::wstring files = world.files.wstring() + (i % 2 ? L"" : L"\\");
    HWND edit = GetDlgItem(f.wnd, kFilesEdit);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(files.c_str()));
    SendMessageW(GetDlgItem(f.wnd, kDiscEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(world.disc.wstring().c_str()));
    auto t0 = std::chrono::steady_clock::now();
    SendMessageW(edit, WM_KILLFOCUS, 0, 0);  // leaving the box starts the check
    Round r = watch(f.wnd, t0);
    print(("re-check " + std::to_string(i + 1)).c_str(), r);
    checks.push_back(r.check_s);
    longest.push_back(r.answers.empty() ? 0 : *std::max_element(r.answers.begin(), r.answers.end()));
  }
  std::printf("re-checks: median check %s, median of the longest answers %s\n", bench::ms(bench::median(checks)).c_str(),
              bench::ms(bench::median(longest)).c_str());
  std::printf("verdicts: %ls | %ls\n", text(f.wnd, kDiscState).c_str(), text(f.wnd, kFilesState).c_str());

  PostMessageW(f.wnd, WM_CLOSE, 0, 0);
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
