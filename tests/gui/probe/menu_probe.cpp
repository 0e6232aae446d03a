// Loaded once into a running launcher by the window driver (a remote thread calling
// LoadLibraryW), it stays: each time the driver sets the event "vkmr-menu-probe-<process id>",
// it writes what the launcher's open popup menu holds to menu-<process id>.txt beside this DLL.
// A menu's items can be read only inside the process that owns it.
//
// The menu read is the one at the root: an open submenu's popup lies above its parent's, so the
// last popup listed is the root. The file, UTF-16: one line per item, "depth \t id \t state \t type \t text \n", submenu
// items under their item with depth + 1; "none\n" when no popup menu of the process is open.
#include <windows.h>

#include <string>

namespace {

HMODULE g_self = nullptr;

BOOL CALLBACK find_popup(HWND w, LPARAM found) {
  wchar_t cls[16] = {};
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId() && GetClassNameW(w, cls, 16) && lstrcmpW(cls, L"#32768") == 0 &&
      IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(found) = w;  // the last one listed: below its submenus' popups
  }
  return TRUE;
}

void describe(HMENU menu, int depth, std::wstring& out) {
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t text[512] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = 511;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi)) continue;
    out += std::to_wstring(depth) + L"\t" + std::to_wstring(mi.wID) + L"\t" + std::to_wstring(mi.fState) + L"\t" +
           std::to_wstring(mi.fType) + L"\t" + text + L"\n";
    if (mi.hSubMenu) describe(mi.hSubMenu, depth + 1, out);
  }
}

void write_menu() {
  HWND popup = nullptr;
  EnumWindows(find_popup, reinterpret_cast<LPARAM>(&popup));
  std::wstring out;
  HMENU menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
  if (menu)
    describe(menu, 0, out);
  else
    out = L"none\n";

  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(g_self, path, MAX_PATH);
  std::wstring file(path, n);
  file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"menu-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring part = file + L".part";
  HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(h, out.data(), static_cast<DWORD>(out.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);  // whole, or not there
  }
}

// Serves the driver for as long as the process lives: one menu file per setting of the event.
DWORD WINAPI serve(void* event) {
  for (;;) {
    if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) return 1;
    write_menu();
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = self;
    DisableThreadLibraryCalls(self);
    const std::wstring name = L"vkmr-menu-probe-" + std::to_wstring(GetCurrentProcessId());
    // Auto-reset and set: the first file is written at once, for the load that asked for it.
    if (HANDLE event = CreateEventW(nullptr, FALSE, TRUE, name.c_str()))
      if (HANDLE t = CreateThread(nullptr, 0, serve, event, 0, nullptr)) CloseHandle(t);
  }
  return TRUE;
}
