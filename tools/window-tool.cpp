// A small helper for scripts/run: waits for a window of a class to be visible, or closes it.
//   window-tool wait CLASS SECONDS    exit 0 once visible, 1 when the time ran out
//   window-tool close CLASS SECONDS   posts WM_CLOSE; exit 0 once the window is gone
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Found {
  const wchar_t* cls;
  HWND wnd = nullptr;
};

BOOL CALLBACK find(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  wchar_t name[64];
  if (GetClassNameW(wnd, name, 64) && std::wstring(name) == f->cls && IsWindowVisible(wnd)) {
    f->wnd = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND find_window(const wchar_t* cls) {
  Found f{cls};
  EnumWindows(find, reinterpret_cast<LPARAM>(&f));
  return f.wnd;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: window-tool wait|close CLASS SECONDS\n");
    return 2;
  }
  std::wstring verb = argv[1];
  const wchar_t* cls = argv[2];
  DWORD limit = static_cast<DWORD>(_wtoi(argv[3])) * 1000;
  DWORD start = GetTickCount();
  if (verb == L"close") {
    if (HWND wnd = find_window(cls)) PostMessageW(wnd, WM_CLOSE, 0, 0);
  }
  while (GetTickCount() - start < limit) {
    bool visible = find_window(cls) != nullptr;
    if (verb == L"wait" ? visible : !visible) return 0;
    Sleep(50);
  }
  return 1;
}
