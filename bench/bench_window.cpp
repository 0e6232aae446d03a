// How long the launcher's window takes to answer while it checks a realistic testbed world.
// Starts the launcher built with the realistic table inside a stand-in source tree, then polls
// its window with WM_NULL (SendMessageTimeout) until both verdicts are shown, and again for each
// re-check after the decrypted files' folder changed. Prints the check's duration and the
// longest and median answer times. Then fifty quick changes of the game's folder beside larger
// decrypted files: how long after the last change its verdict comes, against one check alone,
// and the launcher's memory before, at its peak and after.
//   bench_window.exe [MiB of the larger EBOOT.elf, default 256]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The process's working set in MB (Wine reports no private bytes; the working set it does).
double memory_mb(HANDLE process) {
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  if (!K32GetProcessMemoryInfo(process, &m, sizeof m)) return 0;
  return m.WorkingSetSize / 1048576.0;
}

// Changes the game's folder box and leaves it, as tabbing away does.
void change_disc(HWND w, const std::wstring& disc) {
  HWND edit = GetDlgItem(w, kDiscEdit);
  SendMessageW(edit, WM_SETFOCUS, 0, 0);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(disc.c_str()));
  SendMessageW(edit, WM_KILLFOCUS, 0, 0);
}

// Seconds until the game folder's row holds a verdict, sampling the memory meanwhile.
double until_disc_verdict(HWND w, HANDLE process, double& peak_mb) {
  const auto t0 = std::chrono::steady_clock::now();
  while (text(w, kDiscState) == L"Checking..." && std::chrono::steady_clock::now() - t0 < 300s) {
    peak_mb = std::max(peak_mb, memory_mb(process));
    std::this_thread::sleep_for(5ms);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const char* what, const Round& r) {
  double longest = r.answers.empty() ? 0 : *std::max_element(r.answers.begin(), r.answers.end());
  std::printf("%-28s check %9s   window answers: %zu polls, longest %9s, median %9s\n", what,
              bench::ms(r.check_s).c_str(), r.answers.size(), bench::ms(longest).c_str(),
              bench::ms(bench::median(r.answers)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int eboot_mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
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

  // Fifty quick changes of the game's folder (two spellings of it, so each is a change) beside
  // decrypted files whose EBOOT.elf has the size given (MiB): the checks then take longer than
  // the changes.
  testbed::Sizes large = testbed::Sizes::realistic();
  large.eboot = u64(eboot_mib) << 20;
  std::printf("writing decrypted files with an EBOOT.elf of %d MiB...\n", eboot_mib);
  testbed::make_files(dir / "large", testbed::Modules::Fw493, large);
  {
    HWND edit = GetDlgItem(f.wnd, kFilesEdit);
    const std::wstring files = (dir / "large").wstring();
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(files.c_str()));
    SendMessageW(edit, WM_KILLFOCUS, 0, 0);
    watch(f.wnd, std::chrono::steady_clock::now());  // also brings the files into the cache
  }
  const std::wstring discs[] = {world.disc.wstring() + L"\\", world.disc.wstring()};
  double peak = memory_mb(pi.hProcess);
  change_disc(f.wnd, discs[0]);
  const double alone = until_disc_verdict(f.wnd, pi.hProcess, peak);
  std::this_thread::sleep_for(500ms);
  const double before_mb = memory_mb(pi.hProcess);
  peak = before_mb;
  const auto edits = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    change_disc(f.wnd, discs[(i + 1) % 2]);
    peak = std::max(peak, memory_mb(pi.hProcess));
  }
  const double editing = std::chrono::duration<double>(std::chrono::steady_clock::now() - edits).count();
  const double last = until_disc_verdict(f.wnd, pi.hProcess, peak);
  std::this_thread::sleep_for(2s);
  std::printf("50 quick changes (%s): last verdict %s after the last change, one check alone %s (ratio %.2f); "
              "working set %.0f MB before, peak %.0f MB, %.0f MB 2 s after\n",
              bench::ms(editing).c_str(), bench::ms(last).c_str(), bench::ms(alone).c_str(), last / alone, before_mb,
              peak, memory_mb(pi.hProcess));

  PostMessageW(f.wnd, WM_CLOSE, 0, 0);
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
