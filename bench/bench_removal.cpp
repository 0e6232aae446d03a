// Removing the game data. First the removal itself: the launcher's listing and deletion
// (removal_items, remove_items) of a game data folder whose build holds FILES small files
// against a bare FindFirstFileW/DeleteFileW/RemoveDirectoryW walk of an identical tree, a fresh
// tree for each, alternating, the medians and their ratio. Then the window: the build's release
// launcher with such a folder beside it, Remove game data... (its menu id, sent as the menu
// sends it) answered Remove, and the window polled with WM_NULL (SendMessageTimeout) from the
// answer until the final question shows: the removal's time and the longest and median answer;
// also from the menu command until the question shows (the listing and counting of what it
// names), and as the platform's own floor, how long a bare task dialog holds its thread.
// WORK is a folder for the trees and the launcher (emptied first); not the temporary folder,
// from which a release launcher refuses to run. The prefix's per-user record is set aside
// meanwhile.
//   bench_removal.exe WORK [files, default 50000] [rounds, default 3]
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file.h"
#include "install/removal.h"
#include "port.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMenuRemove = 385, kRemoveNow = 1201, kCloseNow = 1203;

// A game data folder whose build holds `files` files of 200 bytes in folders of 500, the way
// a build's object folders are laid out, plus the marks that make it the port's.
void make_tree(const fs::path& data, int files) {
  testbed::write_string(data / "build" / "CMakeCache.txt", "cache");
  testbed::write_string(data / "state" / "built.txt", "built");
  const std::string body(200, 'o');
  for (int i = 0; i < files; ++i) {
    const fs::path folder = data / "build" / "CMakeFiles" / ("obj" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(folder);
    HANDLE h = CreateFileW((folder / (std::to_wstring(i) + L".o")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    DWORD n = 0;
    WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &n, nullptr);
    CloseHandle(h);
  }
}

// The platform alone: a depth-first FindFirstFileW walk deleting each file, then its folder.
void bare_remove(const std::wstring& dir) {
  WIN32_FIND_DATAW e;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &e);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring p = dir + L"\\" + name;
      if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        bare_remove(p);
      else
        DeleteFileW(p.c_str());
    } while (FindNextFileW(find, &e));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

fs::path record_file() {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p))) out = fs::path(p) / "VKMR Port" / "installs.ini";
  CoTaskMemFree(p);
  return out;
}

struct Found {
  DWORD pid;
  const wchar_t* cls;
  HWND owner;
  HWND wnd = nullptr;
};

BOOL CALLBACK find(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  wchar_t cls[64];
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == f->pid && GetClassNameW(wnd, cls, 64) && std::wstring(cls) == f->cls && IsWindowVisible(wnd) &&
      (!f->owner || GetWindow(wnd, GW_OWNER) == f->owner))
    f->wnd = wnd;
  return f->wnd ? FALSE : TRUE;
}

HWND window_of(DWORD pid, const wchar_t* cls, HWND owner = nullptr) {
  Found f{pid, cls, owner};
  EnumWindows(find, reinterpret_cast<LPARAM>(&f));
  return f.wnd;
}

// Whether a task dialog shows this text in one of its controls.
bool shows(HWND dialog, const std::wstring& text) {
  struct Look {
    const std::wstring* text;
    bool seen = false;
  } look{&text};
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        auto* l = reinterpret_cast<Look*>(p);
        wchar_t buf[256];
        const LRESULT n = SendMessageW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buf));
        if (n > 0 && std::wstring(buf, static_cast<std::size_t>(n)) == *l->text) l->seen = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.seen;
}

struct WindowRun {
  bool ok = false;
  double removal_s = 0;
  std::vector<double> answers;
  std::vector<double> at;  // when each question was sent, seconds from the answer Remove
  double asking_s = 0;        // from the menu command to the question
  double asking_longest = 0;  // the longest WM_NULL answer meanwhile
};

WindowRun window_run(const fs::path& dir, int files) {
  WindowRun r;
  const fs::path exe = dir / "VKMR-Launcher.exe";
  fs::create_directories(dir);
  fs::copy_file(testbed::release_build().launcher, exe, fs::copy_options::overwrite_existing);
  testbed::write_string(dir / "launcher.ini", "[paths]\r\nuser = " + vkx::utf8_of(dir.parent_path() / "user") + "\r\n");
  make_tree(dir / "local", files);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) return r;
  CloseHandle(pi.hThread);
  HWND w = nullptr;
  for (auto t0 = Clock::now(); !w && Clock::now() - t0 < 30s; std::this_thread::sleep_for(20ms))
    w = window_of(pi.dwProcessId, L"VkmrLauncher");
  HWND question = nullptr;
  if (w) {
    std::this_thread::sleep_for(500ms);  // start-up's own work done
    const auto start = Clock::now();
    PostMessageW(w, WM_COMMAND, kMenuRemove, 0);
    // The window polled while it lists and counts what the question names, until it shows.
    while (!question && Clock::now() - start < 60s) {
      DWORD_PTR result = 0;
      const auto t0 = Clock::now();
      SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      const double answer = std::chrono::duration<double>(Clock::now() - t0).count();
      r.asking_longest = std::max(r.asking_longest, answer);
      question = window_of(pi.dwProcessId, L"#32770", w);
      if (!question) std::this_thread::sleep_for(2ms);
    }
    r.asking_s = std::chrono::duration<double>(Clock::now() - start).count();
  }
  HWND final = nullptr;
  if (question) {
    const auto start = Clock::now();
    PostMessageW(question, TDM_CLICK_BUTTON, kRemoveNow, 0);
    while (Clock::now() - start < 300s) {
      DWORD_PTR result = 0;
      const auto t0 = Clock::now();
      SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      r.answers.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      r.at.push_back(std::chrono::duration<double>(t0 - start).count());
      HWND d = window_of(pi.dwProcessId, L"#32770", w);
      if (d && d != question && (shows(d, L"Removed") || shows(d, L"Removed, with exceptions"))) {
        final = d;
        break;
      }
      if (d != question) question = nullptr;  // the question went; the final one is still to come
      std::this_thread::sleep_for(2ms);
    }
    r.removal_s = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (final) {
    r.ok = shows(final, L"Removed") && !fs::exists(dir / "local");
    PostMessageW(final, TDM_CLICK_BUTTON, kCloseNow, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  return r;
}

// The platform's own task dialog with a line of text and an OK button, owned by a window of
// this thread, shown and closed at once: how long its creation holds the thread (from the call
// to TDN_CREATED) and its closing (from the click to the return), medians of five.
std::pair<double, double> bare_task_dialog() {
  struct Times {
    Clock::time_point t0;
    std::vector<double> made, gone;
  } times;
  HWND owner = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
  for (int i = 0; i < 5; ++i) {
    TASKDIALOGCONFIG cfg{};
    cfg.cbSize = sizeof cfg;
    cfg.hwndParent = owner;
    cfg.pszWindowTitle = L"bench";
    cfg.pszMainInstruction = L"A question";
    cfg.pszContent = L"One line of text.";
    cfg.dwCommonButtons = TDCBF_OK_BUTTON;
    cfg.lpCallbackData = reinterpret_cast<LONG_PTR>(&times);
    cfg.pfCallback = [](HWND wnd, UINT note, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
      auto* t = reinterpret_cast<Times*>(data);
      if (note == TDN_CREATED) {
        t->made.push_back(std::chrono::duration<double>(Clock::now() - t->t0).count());
        t->t0 = Clock::now();
        PostMessageW(wnd, TDM_CLICK_BUTTON, IDOK, 0);
      }
      return S_OK;
    };
    int pressed = 0;
    times.t0 = Clock::now();
    if (FAILED(TaskDialogIndirect(&cfg, &pressed, nullptr, nullptr))) break;
    times.gone.push_back(std::chrono::duration<double>(Clock::now() - times.t0).count());
  }
  if (owner) DestroyWindow(owner);
  if (times.made.empty() || times.gone.empty()) return {0, 0};
  return {bench::median(times.made), bench::median(times.gone)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_removal WORK [files] [rounds]\n");
    return 2;
  }
  const fs::path work = testbed::from_build(argv[1]);
  const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  const fs::path record = record_file(), aside = record.native() + L".bench-removal-aside";
  fs::rename(record, aside, ec);
  const bool record_moved = !ec;
  fs::create_directories(record.parent_path(), ec);
  testbed::write_string(record, "[shortcuts]\r\nanswer = no\r\n");

  std::vector<double> ours, bare;
  for (int i = 0; i < rounds; ++i) {
    const fs::path a = work / ("ours-" + std::to_string(i)) / "VKMR Port";
    const fs::path b = work / ("bare-" + std::to_string(i)) / "VKMR Port";
    make_tree(a, files);
    make_tree(b, files);
    std::size_t left = 0;
    const double t_ours = bench::seconds([&] { left = launcher::remove_items(launcher::removal_items(a), a).size(); });
    const double t_bare = bench::seconds([&] { bare_remove(b.wstring()); });
    if (left || fs::exists(a) || fs::exists(b)) {
      std::fprintf(stderr, "round %d: something was left (%zu paths)\n", i + 1, left);
      return 1;
    }
    ours.push_back(t_ours);
    bare.push_back(t_bare);
    std::printf("round %d, %d files: the launcher's listing and removal %s, the bare walk %s, ratio %.2f\n", i + 1, files,
                bench::ms(t_ours).c_str(), bench::ms(t_bare).c_str(), t_ours / t_bare);
  }
  std::printf("median of %d rounds, %d files: the launcher %s, the bare FindFirstFileW/DeleteFileW walk %s, ratio %.2f\n",
              rounds, files, bench::ms(bench::median(ours)).c_str(), bench::ms(bench::median(bare)).c_str(),
              bench::median(ours) / bench::median(bare));

  const std::pair<double, double> bare_dialog = bare_task_dialog();
  std::vector<double> longest, medians, times, asking;
  for (int i = 0; i < rounds; ++i) {
    const WindowRun r = window_run(work / ("window-" + std::to_string(i)) / "VKMR 0.1.1", files);
    if (!r.ok || r.answers.empty()) {
      std::fprintf(stderr, "window run %d: the removal did not end in \"Removed\" with the folder gone\n", i + 1);
      break;
    }
    const auto most_at = std::max_element(r.answers.begin(), r.answers.end());
    const double most = *most_at;
    const double when = r.at[static_cast<std::size_t>(most_at - r.answers.begin())];
    std::printf("window run %d: the question after %s (longest WM_NULL answer meanwhile %s); removal %s, %zu WM_NULL "
                "answers, longest %s (asked %s after Remove, %s before the end), median %s\n",
                i + 1, bench::ms(r.asking_s).c_str(), bench::ms(r.asking_longest).c_str(),
                bench::ms(r.removal_s).c_str(), r.answers.size(), bench::ms(most).c_str(), bench::ms(when).c_str(),
                bench::ms(r.removal_s - when).c_str(), bench::ms(bench::median(r.answers)).c_str());
    asking.push_back(r.asking_longest);
    longest.push_back(most);
    medians.push_back(bench::median(r.answers));
    times.push_back(r.removal_s);
  }
  if (!longest.empty())
    std::printf("median of %zu window runs: longest WM_NULL answer up to the question %s; removal %s, longest WM_NULL "
                "answer %s, median answer %s (goal: under 16 ms; the platform's bare task dialog takes %s to appear "
                "and %s to go)\n",
                longest.size(), bench::ms(bench::median(asking)).c_str(), bench::ms(bench::median(times)).c_str(),
                bench::ms(bench::median(longest)).c_str(), bench::ms(bench::median(medians)).c_str(),
                bench::ms(bare_dialog.first).c_str(), bench::ms(bare_dialog.second).c_str());

  fs::remove(record, ec);
  if (record_moved) fs::rename(aside, record, ec);
  fs::remove_all(work, ec);
  return longest.empty() ? 1 : 0;
}
