// The main window's controls: creation, layout, fonts, colours and DPI changes.
#include "window/window.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/handles.h"
#include "startup/state.h"
#include "window/rules.h"

namespace launcher {

Status g_disc_check, g_files_check;
std::filesystem::path g_eboot_ok;
bool g_checked = false;

std::atomic<std::uint64_t> g_check_gen{0}, g_size_gen{0};
std::uint64_t g_data_bytes = 0;
bool g_data_counted = false;
bool g_ready = false;
bool g_removing = false;
HFONT g_font = nullptr, g_big = nullptr;

WindowState g_win;

HWND item(int id) { return GetDlgItem(g_wnd, id); }

void show(int id, bool visible) {
  const HWND w = item(id);
  // Its own style, not IsWindowVisible: before the main window shows, no control is visible.
  const bool now = (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0;
  if (now == visible) return;
  // As ShowWindow does, a control hidden with the focus gives it to the window. The control and
  // what it uncovers paint with the next WM_PAINT, not at once (under Wine a millisecond each).
  if (!visible && GetFocus() == w) SetFocus(g_wnd);
  SetWindowPos(w, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW |
                   (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  RECT place{};
  GetWindowRect(w, &place);
  MapWindowPoints(nullptr, g_wnd, reinterpret_cast<POINT*>(&place), 2);
  RedrawWindow(g_wnd, &place, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void enable(int id, bool enabled) {
  const HWND w = item(id);
  if ((IsWindowEnabled(w) != FALSE) != enabled) EnableWindow(w, enabled);
}

std::wstring get_text(int id) {
  HWND w = item(id);
  int n = GetWindowTextLengthW(w);
  std::wstring text(n > 0 ? n : 0, L'\0');
  if (n > 0) text.resize(GetWindowTextW(w, text.data(), n + 1));
  return text;
}

namespace {

// The controls whose whole text a tooltip shows on hover: the rows' state lines and the status
// line, which may be too small for a text.
constexpr int kTipped[] = {kDiscState, kFilesState, kDataState, kStatus};
static_assert(std::size(kTipped) == std::tuple_size_v<decltype(WindowState::whole)>);

int tipped_index(int id) {
  for (std::size_t i = 0; i < std::size(kTipped); ++i)
    if (kTipped[i] == id) return static_cast<int>(i);
  return -1;
}

TTTOOLINFOW tool_of(int id) {
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = g_wnd;
  ti.uId = reinterpret_cast<UINT_PTR>(item(id));
  return ti;
}

// Whether the text fits the static control as it draws it (SS_LEFT | SS_NOPREFIX: word breaks,
// tabs expanded), in its font: no wider and no taller than its client area.
bool fits_control(HWND control, const std::wstring& text) {
  RECT client{};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  if (!dc) return true;
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT need{0, 0, client.right, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
            DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return need.right <= client.right && need.bottom <= client.bottom;
}

}  // namespace

void set_text(int id, const std::wstring& text) {
  const int tipped = tipped_index(id);
  // A text the control shows already is not set again: a static control repaints at once.
  const auto show_text = [id](const std::wstring& shown) {
    if (get_text(id) != shown) SetWindowTextW(item(id), shown.c_str());
  };
  if (tipped < 0) {
    show_text(text);
    return;
  }
  if (id == kStatus) {
    // The status line has room for two lines: a longer note is shortened in it, keeping its
    // end. Measuring takes a while, and the buttons' every update sets the idle line: the same
    // text in the same room and font is not measured again.
    const HWND line = item(kStatus);
    RECT room{};
    GetClientRect(line, &room);
    const StatusFit fit{text, room.right, room.bottom, reinterpret_cast<HFONT>(SendMessageW(line, WM_GETFONT, 0, 0))};
    if (fit == g_win.status_fit && g_win.whole[tipped] == text) return;
    g_win.status_fit = fit;
    show_text(fitted_text(text, [line](const std::wstring& t) { return fits_control(line, t); }));
  } else {
    show_text(text);
  }
  if (g_win.whole[tipped] == text) return;
  g_win.whole[tipped] = text;
  if (g_win.tip) {
    TTTOOLINFOW ti = tool_of(id);
    ti.lpszText = const_cast<wchar_t*>(g_win.whole[tipped].c_str());
    SendMessageW(g_win.tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

std::wstring whole_text(int id) {
  const int tipped = tipped_index(id);
  return tipped < 0 ? get_text(id) : g_win.whole[tipped];
}

void set_status_text(const std::wstring& text) {
  if (whole_text(kStatus) != text) set_text(kStatus, text);
}

namespace {

constexpr std::chrono::milliseconds kFrame{16};

void take_view(ViewPacer& p) {
  p.last = std::chrono::steady_clock::now();
  p.show();
}

void CALLBACK pacer_timer(HWND wnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(wnd, id);
  ViewPacer& p = *reinterpret_cast<ViewPacer*>(id);
  p.later = false;
  try {
    take_view(p);
  } catch (...) {
    // No exception leaves a message's handling; the next notification shows the view.
  }
}

}  // namespace

void paced_view(ViewPacer& p, void (*show)()) {
  p.show = show;
  if (p.later) return;  // the timer takes the view
  const auto since = std::chrono::steady_clock::now() - p.last;
  if (since < kFrame) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kFrame - since);
    if (SetTimer(g_wnd, reinterpret_cast<UINT_PTR>(&p), static_cast<UINT>(std::max<long long>(wait.count(), 1)),
                 pacer_timer)) {
      p.later = true;
      return;
    }
  }
  take_view(p);
}

namespace {

// Starts `work` on a thread of its own in COM's `apartment`; `done` is set once it ended and
// `failed` holds what it threw. False when no thread could be made (nothing was run).
bool start_beside(std::thread& worker, const std::function<void()>& work, DWORD apartment, HANDLE done,
                  std::exception_ptr& failed) {
  if (!done) return false;
  try {
    worker = std::thread([&work, &failed, apartment, done] {
      const HRESULT com = CoInitializeEx(nullptr, apartment);
      try {
        work();
      } catch (...) {
        failed = std::current_exception();
      }
      if (SUCCEEDED(com)) CoUninitialize();
      SetEvent(done);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Dispatches everything that arrives until `done` is set. A WM_QUIT is kept for the caller.
void pump_until(HANDLE done, std::optional<int>& quit) {
  while (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = static_cast<int>(m.wParam);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

// The queue's ranges of the player's input (mouse and keyboard messages), and of the rest.
constexpr std::pair<UINT, UINT> kInput[] = {
    {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}, {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}};
constexpr std::pair<UINT, UINT> kNotInput[] = {{0, WM_NCMOUSEMOVE - 1},
                                               {WM_NCXBUTTONDBLCLK + 1, WM_KEYFIRST - 1},
                                               {WM_KEYLAST + 1, WM_MOUSEFIRST - 1},
                                               {WM_MOUSELAST + 1, 0xFFFFFFFF}};

// Dispatches all but the player's input until `done` is set. Input for the main window and its
// controls is dropped, as a disabled window would; input for another window of the thread (a
// menu open around this wait, which reads its keys from the queue itself) stays queued for it.
void pump_without_input(HANDLE done, std::optional<int>& quit) {
  const auto drop_own_input = [] {
    MSG m;
    for (const auto& [first, last] : kInput)
      while (g_wnd && PeekMessageW(&m, g_wnd, first, last, PM_REMOVE)) {
      }
  };
  for (;;) {
    drop_own_input();
    MSG m;
    for (const auto& [first, last] : kNotInput)
      while (PeekMessageW(&m, nullptr, first, last, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
          quit = static_cast<int>(m.wParam);
          continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    // Only what arrives from now on wakes the wait: input left for a menu does not.
    if (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, 0) == WAIT_OBJECT_0) break;
  }
  drop_own_input();
}

bool on_window_thread() { return g_wnd && GetWindowThreadProcessId(g_wnd, nullptr) == GetCurrentThreadId(); }

}  // namespace

void wait_beside(const std::function<void()>& work) {
  WaitCursor wait;
  const Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread worker;
  std::exception_ptr failed;  // what `work` threw, thrown again here
  // COM for work that reads shell links (which shortcuts are the launcher's).
  if (!start_beside(worker, work, COINIT_MULTITHREADED, done.get(), failed)) {
    work();
    return;
  }
  const HWND focus = GetFocus();
  const bool was_enabled = !EnableWindow(g_wnd, FALSE);
  std::optional<int> quit;
  pump_until(done.get(), quit);
  worker.join();
  if (was_enabled && IsWindow(g_wnd)) {
    EnableWindow(g_wnd, TRUE);
    if (focus && IsWindow(focus)) SetFocus(focus);
  }
  if (quit) PostQuitMessage(*quit);
  if (failed) std::rethrow_exception(failed);
}

void shell_beside(const std::function<void()>& show) {
  const Handle done(on_window_thread() ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr);
  std::thread worker;
  std::exception_ptr failed;
  // A single-threaded apartment, as the system's choosers want.
  if (!start_beside(worker, show, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, done.get(), failed)) {
    show();
    return;
  }
  std::optional<int> quit;
  pump_without_input(done.get(), quit);
  worker.join();
  if (quit) PostQuitMessage(*quit);
  if (failed) std::rethrow_exception(failed);
}

namespace {

struct Place {
  int id, x, y, w, h;  // 96-DPI units; a combo box's height is its drop-down height
};

constexpr Place kPlaces[] = {
    {kDiscEdit, 124, 14, 324, 24},   {kDiscBrowse, 454, 13, 90, 26},   {kDiscState, 124, 41, 420, 18},
    {kFilesEdit, 124, 68, 324, 24},  {kFilesBrowse, 454, 67, 90, 26},  {kFilesState, 124, 95, 420, 18},
    {kDataEdit, 124, 122, 324, 24},  {kDataBrowse, 454, 121, 90, 26},  {kDataState, 124, 149, 420, 18},
    {kPrepare, 16, 178, 98, 28},     {kCancel, 16, 178, 98, 28},       {kPrepFiles, 16, 178, 98, 28},
    {kStatus, 124, 178, 420, 34},    {kProgress, 124, 216, 420, 10},   {kMode, 124, 240, 190, 300},
    {kResolution, 320, 240, 224, 300}, {kFps, 124, 274, 190, 300},     {kMore, 16, 320, 98, 30},
    {kPlay, 334, 308, 210, 50},
};

constexpr Place kLabels[] = {
    {kLabel + 0, 16, 17, 104, 20},  {kLabel + 1, 16, 71, 104, 20},  {kLabel + 2, 16, 125, 104, 20},
    {kLabel + 3, 16, 243, 104, 20}, {kLabel + 4, 16, 277, 104, 20},
};

constexpr const wchar_t* kLabelTexts[] = {L"Game folder", L"Decrypted files", L"Game data", L"Display",
                                          L"Frame rate"};

int scaled(int v) { return MulDiv(v, static_cast<int>(g_dpi), 96); }

// The buttons' and the static texts' window procedures in front of the system's. A button
// repaints itself at once when it is enabled or disabled (WM_ENABLE), a static text when its
// text is set (WM_SETTEXT), under Wine a millisecond and more each, and the window's update after
// an event makes a dozen such changes in one message. Here the control is invalidated instead
// and paints with the next WM_PAINT, in a message of its own, as it is then; what it is and says
// changes at once.
//
// A control without a frame (its window is its client area) has nothing to paint outside its
// client area, yet the system's WM_NCPAINT takes a window DC for it all the same. Under Wine each
// DC a child control has taken makes every later move, minimising, restoring and hiding of the
// main window slower (about 0.15 ms per DC, with two dozen controls 4 ms and more in each): the
// WM_NCPAINT of a frameless button, static text or combo box paints nothing here.
bool frameless(HWND control) {
  RECT window{}, client{};
  return GetWindowRect(control, &window) && GetClientRect(control, &client) &&
         window.right - window.left == client.right && window.bottom - window.top == client.bottom;
}

// WM_ENABLE as an invalidation, a frameless control's WM_NCPAINT as nothing; anything else to
// the system's procedure.
LRESULT enable_repaints_later(WNDPROC system, HWND control, UINT msg, WPARAM wp, LPARAM lp, BOOL erase) {
  if (msg == WM_ENABLE) {
    InvalidateRect(control, nullptr, erase);
    return 0;
  }
  if (msg == WM_NCPAINT && frameless(control)) return 0;
  return CallWindowProcW(system, control, msg, wp, lp);
}

LRESULT CALLBACK button_proc(HWND button, UINT msg, WPARAM wp, LPARAM lp) {
  return enable_repaints_later(g_win.button_proc, button, msg, wp, lp, FALSE);
}

// An edit box keeps its enabled state for its painting, so WM_ENABLE is its own; it then
// repaints itself and its frame at once, which waits here for the next WM_PAINT.
LRESULT CALLBACK edit_proc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ENABLE) {
    g_win.edit_enabling = true;
    const LRESULT r = CallWindowProcW(g_win.edit_proc, edit, msg, wp, lp);
    g_win.edit_enabling = false;
    RedrawWindow(edit, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    return r;
  }
  if (g_win.edit_enabling && (msg == WM_PAINT || msg == WM_NCPAINT || msg == WM_ERASEBKGND)) return 0;
  return CallWindowProcW(g_win.edit_proc, edit, msg, wp, lp);
}

// A drop-down list box paints from its window's enabled state. Its own WM_ENABLE repaints it
// and passes the state on to its list, which cannot drop down while the box is disabled
// anyway: here WM_ENABLE is an invalidation only.
LRESULT CALLBACK combo_proc(HWND box, UINT msg, WPARAM wp, LPARAM lp) {
  return enable_repaints_later(g_win.combo_proc, box, msg, wp, lp, TRUE);
}

LRESULT CALLBACK static_proc(HWND text, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETTEXT) {
    const LRESULT set = DefWindowProcW(text, msg, wp, lp);
    InvalidateRect(text, nullptr, TRUE);
    return set;
  }
  if (msg == WM_NCPAINT && frameless(text)) return 0;
  return CallWindowProcW(g_win.static_proc, text, msg, wp, lp);
}

void create(const wchar_t* cls, int id, const wchar_t* text, DWORD style, DWORD ex = 0) {
  const HWND control = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, g_wnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_inst, nullptr);
  if (!control) return;
  struct Front {
    const wchar_t* cls;
    WNDPROC& system;
    WNDPROC own;
  };
  const Front fronts[] = {{L"BUTTON", g_win.button_proc, button_proc},
                          {L"STATIC", g_win.static_proc, static_proc},
                          {L"EDIT", g_win.edit_proc, edit_proc},
                          {L"COMBOBOX", g_win.combo_proc, combo_proc}};
  for (const Front& f : fronts) {
    if (std::wstring_view(cls) != f.cls) continue;
    // Every control of a class has the class's procedure; a failed replacement leaves it in place.
    if (const LONG_PTR was = SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(f.own)))
      f.system = reinterpret_cast<WNDPROC>(was);
  }
}

// The state lines and the status line take the mouse (SS_NOTIFY) for their tooltips and show
// an "&" as it is (SS_NOPREFIX).
void create_folder_row(int edit, int button, const wchar_t* caption, int state, DWORD edit_style) {
  create(L"EDIT", edit, L"", WS_TABSTOP | ES_AUTOHSCROLL | edit_style, WS_EX_CLIENTEDGE);
  create(L"BUTTON", button, caption, WS_TABSTOP | BS_PUSHBUTTON);
  create(L"STATIC", state, L"", SS_LEFT | SS_ENDELLIPSIS | SS_NOTIFY | SS_NOPREFIX);
}

// One tooltip for the state lines and the status line, each a tool with its whole text.
void create_tooltips() {
  g_win.tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, g_wnd, nullptr, g_inst, nullptr);
  if (!g_win.tip) return;
  for (std::size_t i = 0; i < std::size(kTipped); ++i) {
    TTTOOLINFOW ti = tool_of(kTipped[i]);
    ti.lpszText = const_cast<wchar_t*>(g_win.whole[i].c_str());
    SendMessageW(g_win.tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  // Long texts wrap at the width of the lines they belong to; each stays while the mouse rests.
  SendMessageW(g_win.tip, TTM_SETMAXTIPWIDTH, 0, scaled(420));
  SendMessageW(g_win.tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
}

BOOL CALLBACK set_font(HWND child, LPARAM) {
  HFONT font = GetDlgCtrlID(child) == kPlay ? g_big : g_font;
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return TRUE;
}

}  // namespace

void make_fonts() {
  if (g_font) DeleteObject(g_font);
  if (g_big) DeleteObject(g_big);
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, g_dpi);
  g_font = CreateFontIndirectW(&ncm.lfMessageFont);
  LOGFONTW big = ncm.lfMessageFont;
  big.lfHeight = -MulDiv(16, static_cast<int>(g_dpi), 72);
  big.lfWeight = FW_SEMIBOLD;
  g_big = CreateFontIndirectW(&big);
  g_win.status_fit = {};  // a new font may have an old one's handle
  EnumChildWindows(g_wnd, set_font, 0);
}

void create_controls() {
  for (int i = 0; i < 5; ++i) create(L"STATIC", kLabel + i, kLabelTexts[i], SS_LEFT);
  create_folder_row(kDiscEdit, kDiscBrowse, L"Browse...", kDiscState, 0);
  create_folder_row(kFilesEdit, kFilesBrowse, L"Browse...", kFilesState, 0);
  create_folder_row(kDataEdit, kDataBrowse, L"Change...", kDataState, ES_READONLY);
  create(L"BUTTON", kPrepFiles, L"Prepare files", WS_TABSTOP | BS_PUSHBUTTON);
  create(L"BUTTON", kPrepare, L"Set up", WS_TABSTOP | BS_PUSHBUTTON);
  create(L"BUTTON", kCancel, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON);
  create(L"STATIC", kStatus, L"", SS_LEFT | SS_NOTIFY | SS_NOPREFIX);
  create(PROGRESS_CLASSW, kProgress, L"", PBS_SMOOTH);
  SendMessageW(item(kProgress), PBM_SETRANGE32, 0, 1000);
  for (int id : {kMode, kResolution, kFps})
    create(L"COMBOBOX", id, L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL);
  create(L"BUTTON", kMore, L"More...", WS_TABSTOP | BS_PUSHBUTTON);
  create(L"BUTTON", kPlay, L"PLAY", WS_TABSTOP | BS_DEFPUSHBUTTON);
  for (int id : {kPrepFiles, kCancel, kProgress}) show(id, false);
  for (std::wstring& whole : g_win.whole) whole.clear();
  create_tooltips();
  make_fonts();
  layout();
}

namespace {

// The status line's height: two lines above the progress bar while it shows (Set up runs and
// its one-line step texts own the line), three lines down to the display row while it is
// hidden, so that a note of three lines is seen whole.
constexpr int kStatusBesideBar = 34, kStatusAlone = 50;

bool progress_shown() { return (GetWindowLongW(item(kProgress), GWL_STYLE) & WS_VISIBLE) != 0; }

void place(const Place& p) {
  const int h = p.id == kStatus && !progress_shown() ? kStatusAlone : p.h;
  SetWindowPos(item(p.id), nullptr, scaled(p.x), scaled(p.y), scaled(p.w), scaled(h), SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void layout() {
  for (const Place& p : kPlaces) place(p);
  for (const Place& p : kLabels) place(p);
}

void place_status_line() {
  RECT r{};
  GetWindowRect(item(kStatus), &r);
  const int want = scaled(progress_shown() ? kStatusBesideBar : kStatusAlone);
  if (r.bottom - r.top == want) return;
  for (const Place& p : kPlaces)
    if (p.id == kStatus) place(p);
  set_text(kStatus, whole_text(kStatus));  // fitted to its new room
}

LRESULT on_ctl_color(HDC dc, HWND control) {
  SetBkMode(dc, TRANSPARENT);
  const int id = GetDlgCtrlID(control);
  if (id == kDiscState || id == kFilesState) {
    // A row not checked yet has an Empty verdict: grey, whatever the folder's last verdict was.
    SetTextColor(dc, verdict_colour((id == kDiscState ? g_disc_check : g_files_check).verdict));
  } else if (id == kDataState) {
    SetTextColor(dc, verdict_colour(g_win.data_row_bad ? Verdict::Bad : Verdict::Empty));
  }
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

bool sent_within_system_work(UINT msg) {
  switch (msg) {
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_GETMINMAXINFO:
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
    case WM_NCACTIVATE:
    case WM_ACTIVATE:
    case WM_SHOWWINDOW:
    case WM_ENTERMENULOOP:
    case WM_INITMENU:
    case WM_INITMENUPOPUP:
    case WM_EXITMENULOOP:
      return true;
    default:
      return false;
  }
}

void answer_waiting_senders() {
  MSG none;
  PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

void on_dpi_changed(WPARAM wp, LPARAM lp) {
  g_dpi = HIWORD(wp);
  const RECT* r = reinterpret_cast<const RECT*>(lp);
  SetWindowPos(g_wnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  make_fonts();
  layout();
  if (g_win.tip) SendMessageW(g_win.tip, TTM_SETMAXTIPWIDTH, 0, scaled(420));
  // The status line's room changed with the font: its note is fitted again.
  set_text(kStatus, whole_text(kStatus));
}

void run_aside(const std::function<void()>& work) {
  const std::function<void()> one_at_a_time = [&work] {
    const std::lock_guard<std::mutex> hold(g_win.aside_work);
    work();
  };
  const Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread worker;
  std::exception_ptr failure;
  if (!start_beside(worker, one_at_a_time, COINIT_MULTITHREADED, done.get(), failure)) {
    one_at_a_time();
    return;
  }
  const HANDLE signal = done.get();
  // Only sent messages are answered meanwhile: everything posted stays where it is.
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjectsEx(1, &signal, INFINITE, QS_SENDMESSAGE, 0);
    if (woke != WAIT_OBJECT_0 + 1) break;  // done (or the wait failed: waited for below)
    answer_waiting_senders();
  }
  // The work has ended once its event is set (a wait that failed above waits here); its thread
  // ends on its own, and the next work or the launcher's end joins it.
  WaitForSingleObject(signal, INFINITE);
  g_win.last_aside.replace(std::move(worker));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace launcher
