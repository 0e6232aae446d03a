// The launcher's entry point: single instance, the launcher's place and state, the main
// window and the message loop.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <exception>
#include <string>
#include <system_error>

#include "base/handles.h"
#include "base/text.h"
#include "files/inputs.h"
#include "install/install.h"
#include "install/shortcuts.h"
#include "setup/source.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "window/display.h"
#include "window/install_offer.h"
#include "window/play.h"
#include "window/prepare_files.h"
#include "window/questions.h"
#include "window/removal.h"
#include "window/rules.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {
namespace {

constexpr int kClientWidth = 560;   // client area at 96 DPI
constexpr int kClientHeight = 372;
constexpr DWORD kPathUnits = 1040;  // buffer for the launcher's own path and other processes'

// Balances CoInitializeEx on every path out of wWinMain.
struct ComApartment {
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() { CoUninitialize(); }
};

std::wstring module_path() {
  wchar_t buf[kPathUnits];
  DWORD n = GetModuleFileNameW(nullptr, buf, kPathUnits);
  return std::wstring(buf, n < kPathUnits ? n : 0);
}

// Finds the window of the copy of this launcher file that runs already.
struct OtherCopy {
  std::wstring self_lower;
  HWND found = nullptr;
};

BOOL CALLBACK match_other_copy(HWND wnd, LPARAM param) {
  auto* other = reinterpret_cast<OtherCopy*>(param);
  wchar_t cls[64];
  if (!GetClassNameW(wnd, cls, 64) || std::wstring(cls) != kWindowClass) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return TRUE;
  wchar_t image[kPathUnits];
  DWORD n = kPathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, image, &n)) return TRUE;
  if (lower_units(std::wstring(image, n)) != other->self_lower) return TRUE;
  other->found = wnd;
  return FALSE;
}

void bring_other_copy_forward() {
  OtherCopy other{lower_units(g_self.wstring())};
  EnumWindows(match_other_copy, reinterpret_cast<LPARAM>(&other));
  if (other.found) SetForegroundWindow(other.found);
}

// Where the game data goes when launcher.ini names no place yet.
fs::path default_data_folder() {
  fs::path home = g_embedded ? g_self.parent_path() : g_src;
  fs::path local = home / L"local";
  if (writable(local)) return local;
  // Without Local AppData there is no place at all: never one against the current folder.
  fs::path appdata = port_appdata();
  return appdata.is_absolute() ? appdata : fs::path();
}

LRESULT on_destroy() {
  stop_checks();
  PostQuitMessage(0);
  return 0;
}

// The work that needs a visible window.
void on_startup() {
  // The shell's link objects on a thread of their own: the window answers while they work.
  if (g_embedded) shell_beside([] { retarget_shortcuts(g_self, launcher_version(g_self)); });
  if (g_offer_pending) offer_earlier_install();
  note_install();
  refresh_data_row();
  update_buttons();
}

LRESULT CALLBACK wndproc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Minimising or restoring the window, or opening a menu, keeps the thread inside the system
  // for 10 to 20 ms under Wine, and the messages in between are the only moments the window has
  // there: the messages other programs send it meanwhile are answered at each of them.
  if (sent_within_system_work(msg)) answer_waiting_senders();
  try {
    switch (msg) {
      case WM_COMMAND: return on_command(wp, lp), 0;
      case WM_SETUP: return on_setup_update(), 0;
      case WM_PREP: return on_prep_update(), 0;
      case WM_CHECKED: return on_checked(wp, lp), 0;
      case WM_DATASIZE: return on_data_size(wp, lp), 0;
      case WM_GAME_EXIT: return on_game_exit(wp), 0;
      case WM_REMOVED: return on_removed(reinterpret_cast<RemoveResult*>(lp)), 0;
      case WM_STARTUP: return on_startup(), 0;
      case WM_CTLCOLORSTATIC: return on_ctl_color(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
      case WM_DPICHANGED: return on_dpi_changed(wp, lp), 0;
      case WM_ACTIVATE: return on_activate(wp), DefWindowProcW(wnd, msg, wp, lp);
      case WM_CLOSE: return on_close(), 0;
      case WM_DESTROY: return on_destroy();
      default: return DefWindowProcW(wnd, msg, wp, lp);
    }
  } catch (const std::exception&) {
    return DefWindowProcW(wnd, msg, wp, lp);  // no exception leaves the window procedure
  }
}

bool register_window_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndproc;
  wc.hInstance = g_inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.hIcon = LoadIconW(g_inst, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0;
}

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

SIZE outer_size(unsigned dpi) {
  RECT r{0, 0, MulDiv(kClientWidth, dpi, 96), MulDiv(kClientHeight, dpi, 96)};
  AdjustWindowRectExForDpi(&r, kStyle, FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

HWND create_main_window() {
  g_dpi = GetDpiForSystem();
  SIZE size = outer_size(g_dpi);
  std::wstring title = std::wstring(kTitle) + L" - PC port " + VKMR_VERSION_WSTRING;
  HWND wnd = CreateWindowExW(0, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             size.cx, size.cy, nullptr, nullptr, g_inst, nullptr);
  if (!wnd) return nullptr;
  // Opened on a monitor with another scale: lay out for that one.
  unsigned dpi = GetDpiForWindow(wnd);
  if (dpi && dpi != g_dpi) {
    g_dpi = dpi;
    size = outer_size(g_dpi);
    SetWindowPos(wnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return wnd;
}

void refuse(const wchar_t* text, UINT icon) { MessageBoxW(nullptr, text, kTitle, MB_OK | icon); }

int run(HINSTANCE inst, int show_command) {
  // 1-3: one running copy per launcher file.
  g_inst = inst;
  g_self = module_path();
  Handle mutex(CreateMutexW(nullptr, TRUE, instance_mutex_name(g_self.wstring()).c_str()));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    bring_other_copy_forward();
    return 0;
  }

  // 4
  ComApartment com;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  // 5-6: a release launcher carries its sources; any other must sit in a source tree.
  g_embedded = has_embedded_source();
  if (!g_embedded) {
    g_src = find_sources(g_self);
    if (g_src.empty()) {
      refuse(L"Put VKMR-Launcher.exe in the port's folder (the one with CMakeLists.txt, data and src).",
             MB_ICONERROR);
      return 1;
    }
  } else {
    wchar_t temp[261];
    DWORD n = GetTempPathW(261, temp);
    if (n > 0 && n < 261 && inside(g_self.parent_path(), fs::path(std::wstring(temp, n)))) {
      refuse(L"VKMR-Launcher.exe was started from inside the zip (Windows runs it from a temporary "
             L"folder).\n\nUnzip VKMR-Port first: right-click the zip, Extract All..., choose a folder "
             L"of your own, then start VKMR-Launcher.exe from there.",
             MB_ICONINFORMATION);
      return 1;
    }
  }

  // 7-11: the state file and the folders.
  g_ini_path = ini_place(g_self.parent_path(), writable(g_self.parent_path()), port_appdata());
  std::error_code ec;
  g_offer_pending = g_embedded && !fs::exists(g_ini_path, ec);
  load_paths();
  if (g_cfg.data.empty()) g_cfg.data = default_data_folder();
  g_cfg.src = !g_embedded ? g_src : g_cfg.data.empty() ? fs::path() : g_cfg.data / L"source";

  // 12: early, and only where unpacking writes nothing the player has not agreed to.
  if (g_embedded && !g_cfg.disc.empty() &&
      (has_install(g_cfg.data) || place_risk(g_cfg.data) == Risk::None || place_kept()))
    ensure_source(false);

  // 13: the result of an earlier Prepare files.
  if (g_cfg.files.empty() && !g_cfg.data.empty() && is_file(g_cfg.data / L"decrypted" / L"EBOOT.elf"))
    g_cfg.files = g_cfg.data / L"decrypted";
  settle_paths();
  if (g_note.empty()) g_note = place_note(!g_ini_path.empty(), !g_cfg.data.empty());

  // 14-15
  if (!register_window_class()) return 1;
  g_wnd = create_main_window();
  if (!g_wnd) return 1;

  // 16-17. A value that is no path (longer than any) is not put into its box at all.
  create_controls();
  set_text(kDiscEdit, typed_path(g_cfg.disc.native()).text);
  set_text(kFilesEdit, typed_path(g_cfg.files.native()).text);
  refresh_paths_from_ui();
  refresh_data_row();
  load_settings_controls();
  update_buttons();

  // 18-19
  ShowWindow(g_wnd, show_command);
  PostMessageW(g_wnd, WM_STARTUP, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(g_wnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Closing asked first and cancelled the runs; the workers end at their next check.
  g_setup.cancel();
  end_prepare();
  g_setup.wait();
  return 0;
}

}  // namespace
}  // namespace launcher

// How the process ends. Every way returns from wWinMain; the C runtime then runs the static
// destructors and ends the process (ExitProcess), and run's owners release the single-instance
// mutex and COM on the way out.
// - Another copy of this launcher file runs: 0, before anything is shown, written or started.
// - Start-up refuses (a development launcher outside a source tree, a release launcher started
//   from a zip's temporary folder): 1, once the message box is closed. Nothing was written.
// - The window class or the main window cannot be made: 1.
// - The window is closed (WM_CLOSE asks first while work runs): WM_DESTROY tells the running
//   checks to stop and posts the quit message; the loop ends and run returns 0. Nothing is left
//   to save then: launcher.ini and settings.ini are written at each change the player makes.
// A Set up or Prepare files run was cancelled when the window closed; run waits for both
// workers before it returns, so no worker meets a static destructor. Their tools and the
// private RPCS3 run in job objects that a cancel ends, and that Windows ends with the
// launcher when the launcher itself is killed.
// The threads that may still run at that point are detached check and size-count threads, the
// removal of the game data (which then stops wherever it is), and
// the thread waiting for a game that still runs. They hold copies of what they work on and
// write nothing shared: their results travel in posted messages, which fail once the window is
// gone (the thread then frees its result). The only shared thing a check reads is g_check_gen,
// which has no destructor; after WM_DESTROY it tells every check to stop at its next file or
// folder. The waiting thread waits on a process handle of its own, not on g_game, which the
// static destructors close. So the static destructors destroy nothing a thread may still
// touch, and ExitProcess ends such a thread wherever it is. A running game is no child of the
// launcher's job and inherited nothing from it: it goes on, and nobody learns of its end.
int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) { return launcher::run(inst, show); }
