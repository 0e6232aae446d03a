// The floor the platform sets for a window's answers: a bare window of its own does, on its
// own thread, one platform thing at a time that the launcher's window does during a player's
// journey (a message box, a task dialog with command links, the shell's folder chooser, a
// console program started, a program started through the shell, the window minimised and
// restored as for a game), while a second thread asks
// every shown window of this process for an answer to WM_NULL every 5 ms, as the journey's
// watcher does. Each dialog is closed by that thread 300 ms after it shows. Prints per thing
// the longest answer of each round and their median. Figures only; asserts nothing.
//   bench_floor.exe [rounds, default 5]
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;

HWND g_main = nullptr;
std::atomic<bool> g_stop{false};
std::mutex g_mutex;
double g_longest = 0;  // ms, since the last reset
std::atomic<DWORD> g_thread{0};

BOOL CALLBACK collect(HWND w, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId() && IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(w);
  return TRUE;
}

std::vector<HWND> shown() {
  std::vector<HWND> out;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

// Asks every shown window for WM_NULL every 5 ms; closes a dialog (class #32770) 300 ms after
// it first shows.
void watch() {
  HWND dialog = nullptr;
  Clock::time_point seen{};
  while (!g_stop) {
    const auto next = Clock::now() + std::chrono::milliseconds(5);
    HWND found = nullptr;
    for (HWND w : shown()) {
      wchar_t cls[64] = {};
      GetClassNameW(w, cls, 64);
      if (std::wstring(cls) == L"#32770") found = w;
      const auto t0 = Clock::now();
      DWORD_PTR result = 0;
      SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::lock_guard lock(g_mutex);
      g_longest = std::max(g_longest, ms);
    }
    if (found != dialog) dialog = found, seen = Clock::now();
    if (dialog && Clock::now() - seen > std::chrono::milliseconds(300)) {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      seen = Clock::now();
    }
    std::this_thread::sleep_until(next);
  }
}

double take_longest() {
  std::lock_guard lock(g_mutex);
  const double l = g_longest;
  g_longest = 0;
  return l;
}

// The things the launcher's window thread does on the journey, done bare.
void message_box() { MessageBoxW(g_main, L"A question of some length, as a launcher asks it.\n\nUse it?", L"Floor", MB_YESNO | MB_ICONQUESTION); }

void task_dialog() {
  const TASKDIALOG_BUTTON buttons[] = {{1000, L"Use it\nThe first choice, with a second line."},
                                       {1001, L"Another\nThe second choice."}};
  TASKDIALOGCONFIG cfg{};
  cfg.cbSize = sizeof cfg;
  cfg.hwndParent = g_main;
  cfg.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_USE_COMMAND_LINKS;
  cfg.pszWindowTitle = L"Floor";
  cfg.pszMainIcon = TD_INFORMATION_ICON;
  cfg.pszMainInstruction = L"Where should it go?";
  cfg.pszContent = L"Some lines of explanation, as a launcher gives them.";
  cfg.cButtons = 2;
  cfg.pButtons = buttons;
  cfg.nDefaultButton = 1000;
  int pressed = 0;
  TaskDialogIndirect(&cfg, &pressed, nullptr, nullptr);
}

void folder_chooser() {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) return;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_PICKFOLDERS);
  dialog->SetTitle(L"A folder");
  dialog->Show(g_main);
  dialog->Release();
}

void console_program() {
  wchar_t line[] = L"cmd.exe /c exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // not waited for: the launcher's window does not wait either
}

void shell_program() {
  ShellExecuteW(g_main, L"open", L"cmd.exe", L"/c exit 0", nullptr, SW_HIDE);
}

void minimise_and_restore() {
  ShowWindow(g_main, SW_MINIMIZE);
  ShowWindow(g_main, SW_RESTORE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FloorWindow";
  RegisterClassW(&wc);
  g_main = CreateWindowW(L"FloorWindow", L"Floor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 640, 480, nullptr,
                         nullptr, wc.hInstance, nullptr);
  std::thread watcher(watch);

  auto pump = [](int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    MSG m;
    while (Clock::now() < end) {
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  };
  pump(500);
  take_longest();
  const std::pair<const char*, std::function<void()>> things[] = {
      {"idle window (no work)", [&] { pump(300); }},
      {"MessageBoxW, shown and closed", message_box},
      {"TaskDialogIndirect, command links", task_dialog},
      {"IFileOpenDialog, folders", folder_chooser},
      {"CreateProcessW of cmd.exe", console_program},
      {"ShellExecuteW of cmd.exe", shell_program},
      {"ShowWindow minimise, then restore", minimise_and_restore},
  };
  std::printf("%-36s %28s %12s\n", "platform thing on the window thread", "longest WM_NULL per round (ms)", "median");
  for (const auto& [name, thing] : things) {
    std::vector<double> longest;
    std::string each;
    for (int r = 0; r < rounds; ++r) {
      take_longest();
      thing();
      pump(200);  // the answers that were waiting come in
      longest.push_back(take_longest());
      char one[32];
      std::snprintf(one, sizeof one, "%s%.1f", r ? " " : "", longest.back());
      each += one;
    }
    std::printf("%-36s %28s %12.1f\n", name, each.c_str(), bench::median(longest));
  }
  g_stop = true;
  watcher.join();
  DestroyWindow(g_main);
  return 0;
}
