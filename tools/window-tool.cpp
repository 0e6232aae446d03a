// Starts the launcher for scripts/run inside a Wine desktop and hands its window to the script:
//   window-tool run LAUNCHER SECONDS READY_FILE CLOSE_FILE
// Starts LAUNCHER, waits up to SECONDS for its window (class VkmrLauncher) to be visible, then
// creates READY_FILE; once CLOSE_FILE exists it closes the window and waits for the end.
// Exit code: 0 after a normal end, 1 when the window never came up (reason on stderr), 2 usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Search {
  DWORD pid;
  HWND wnd = nullptr;
};

BOOL CALLBACK find(HWND wnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  wchar_t name[64];
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == s->pid && GetClassNameW(wnd, name, 64) && std::wstring(name) == L"VkmrLauncher" &&
      IsWindowVisible(wnd)) {
    s->wnd = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND window_of(DWORD pid) {
  Search s{pid};
  EnumWindows(find, reinterpret_cast<LPARAM>(&s));
  return s.wnd;
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6 || std::wstring(argv[1]) != L"run") {
    std::fprintf(stderr, "usage: window-tool run LAUNCHER SECONDS READY_FILE CLOSE_FILE\n");
    return 2;
  }
  const DWORD limit = static_cast<DWORD>(_wtoi(argv[3])) * 1000;
  std::wstring cmd = L"\"" + std::wstring(argv[2]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "window-tool: cannot start the launcher (error %lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);

  HWND wnd = nullptr;
  for (DWORD start = GetTickCount(); !wnd && GetTickCount() - start < limit;) {
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
    wnd = window_of(pi.dwProcessId);
  }
  if (!wnd) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code) && code != STILL_ACTIVE)
      std::fprintf(stderr, "window-tool: the launcher ended with code %lu before its window came up\n", code);
    else
      std::fprintf(stderr, "window-tool: no launcher window within %lu s\n", limit / 1000);
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    return 1;
  }
  CloseHandle(CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  for (DWORD start = GetTickCount(); !exists(argv[5]) && GetTickCount() - start < limit;) Sleep(50);
  PostMessageW(wnd, WM_CLOSE, 0, 0);
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
