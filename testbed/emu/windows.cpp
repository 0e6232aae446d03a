// The stand-in emulator's windows: the main window, message windows (the installer is one
// with a progress bar), the console window and the game window. None takes the focus.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "emu.h"
#include "rpcs3.h"

namespace emu {

namespace {

namespace names = testbed::rpcs3;

constexpr int kBoxWidth = 460, kBoxHeight = 170;

// Null for a window created without a state, such as the console and the game window, and for one
// that forget_state has already let go.
WindowState* state_of(HWND w) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// Called on WM_NCCREATE, where lp points to the creation data and lpCreateParams is the last
// argument of CreateWindowExW. Setting hwnd here makes the state complete before CreateWindowExW
// returns. The window keeps only the address, so the state must stay in place until the window is
// gone.
void keep_state(HWND w, LPARAM lp) {
  auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
  auto* st = static_cast<WindowState*>(cs->lpCreateParams);
  SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(st));
  if (st) st->hwnd = w;
}

// Ends the link from both sides. gone is what the waiting loops poll, a null hwnd keeps
// close_window from destroying the window twice, and clearing the user data keeps late messages
// from reaching a state that may no longer exist.
void forget_state(HWND w) {
  if (WindowState* st = state_of(w)) {
    st->gone = true;
    st->hwnd = nullptr;
  }
  SetWindowLongPtrW(w, GWLP_USERDATA, 0);
}

// Main, console and game windows: closing the main window ends the program.
LRESULT CALLBACK frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Breaks instead of returning, because DefWindowProcW has to answer this message with TRUE for
    // the creation to go on.
    case WM_NCCREATE: keep_state(w, lp); break;
    case WM_CLOSE: DestroyWindow(w); return 0;
    case WM_NCDESTROY: {
      const bool main = state_of(w) != nullptr;  // only the main window keeps a state
      // The state had to be looked up before this call, which clears it. The quit message posted
      // next is what makes App::pump set quit.
      forget_state(w);
      if (main) PostQuitMessage(0);
      break;
    }
  }
  return DefWindowProcW(w, msg, wp, lp);
}

LRESULT CALLBACK box_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE: keep_state(w, lp); break;
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) {
        if (WindowState* st = state_of(w)) {
          // The low word is the button's control id, so the answer is directly IDOK, IDYES or
          // IDNO. With keep_on_answer the window stays open to show the progress, and whoever
          // waits must watch answer, not gone.
          st->answer = LOWORD(wp);
          if (!st->keep_on_answer) DestroyWindow(w);
        }
        return 0;
      }
      break;
    case WM_CLOSE:
      // Set before DestroyWindow, since WM_NCDESTROY is handled inside that call and afterwards
      // the state can no longer be found from the window.
      if (WindowState* st = state_of(w)) st->answer = IDCANCEL;
      DestroyWindow(w);
      return 0;
    case WM_NCDESTROY: forget_state(w); break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// For a child window the menu argument carries the control id, by which GetDlgItem finds it later.
// Without WM_SETFONT the control would draw in the old system font.
HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int cx, int cy) {
  HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  return c;
}

// Both show commands leave the active window as it is. UpdateWindow paints at once, so the window
// has its content even if the program does not pump messages for a while.
void show_quietly(HWND w, bool minimized = false) {
  ShowWindow(w, minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
  UpdateWindow(w);
}

}  // namespace

// Handles messages until done() holds, ms have passed or the program is to quit. False means quit
// only; true covers both other cases, so a caller that must tell them apart looks at its own
// state. quit is never reset here, so every later call also returns false after emptying the
// queue.
bool App::pump(DWORD ms, const std::function<bool()>& done) {
  // INFINITE becomes the largest 64-bit value, which the tick count does not reach. With 0 ms the
  // queue is emptied once and the call returns.
  const ULONGLONG end = ms == INFINITE ? ~0ull : GetTickCount64() + ms;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) quit = true;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (quit) return false;
    if (done && done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return true;
    // Wakes on a message, or after 10 ms at the latest, so that done() is asked again even when
    // its result does not depend on a message. With 3 ms left it waits 3. now is below end at this
    // point, so the difference cannot wrap.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT);
  }
}

void App::idle() {
  log.line("idle until the main window is closed");
  pump(INFINITE);
  if (quit) log.line("the main window was closed");
}

// One structure serves for four classes: three share frame_proc, and the message windows get
// box_proc. The common controls call has to come before show_box creates a progress bar.
void register_classes(HINSTANCE instance) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpfnWndProc = frame_proc;
  for (const wchar_t* cls : {names::kMainClass, names::kConsoleClass, names::kGameClass}) {
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
  }
  wc.lpfnWndProc = box_proc;
  wc.lpszClassName = names::kBoxClass;
  RegisterClassExW(&wc);
}

// Passes &app.main as the state, which makes this the one frame window whose end quits the
// program. With the welcome message on, the call returns only after that message is closed or the
// program quits.
void show_main(App& app) {
  HWND w = CreateWindowExW(0, names::kMainClass, names::kMainTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 420, nullptr, nullptr, GetModuleHandleW(nullptr), &app.main);
  show_quietly(w);
  app.log.line("main window shown: " + narrow(names::kMainTitle));
  if (app.setting("main_window/infoBoxEnabledWelcome", "true") != "false") {
    app.log.line("welcome message shown");
    tell(app, names::kWelcomeTitle, L"This stand-in installs and decrypts the testbed's synthetic files.");
  }
}

// Returns as soon as the window is up; the caller pumps messages and watches state. The state must
// not belong to a window that is still open, and must keep its address until this one is gone.
void show_box(App& app, WindowState& state, const std::wstring& title, const std::wstring& text,
              const std::vector<std::pair<int, const wchar_t*>>& buttons, bool progress, bool tool) {
  // Wipes the answer and the gone flag of an earlier window. It has to happen before the creation,
  // during which keep_state writes hwnd into the state.
  state = WindowState{};
  state.keep_on_answer = progress;
  HWND w = CreateWindowExW(tool ? WS_EX_TOOLWINDOW : 0, names::kBoxClass, title.c_str(),
                           WS_CAPTION | WS_SYSMENU | WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, kBoxWidth, kBoxHeight,
                           nullptr, nullptr, GetModuleHandleW(nullptr), &state);
  child(w, L"STATIC", text.c_str(), SS_LEFT, names::kTextId, 16, 14, kBoxWidth - 40, 56);
  if (progress) {
    HWND bar = child(w, PROGRESS_CLASSW, L"", 0, names::kProgressId, 16, 76, kBoxWidth - 40, 16);
    // The range is 0 to 1000, to match the permille of show_progress, which also makes the hidden
    // bar visible.
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    ShowWindow(bar, SW_HIDE);
  }
  // Aligns the buttons to the right: two of them start at 460 - 24 - 180 = 256 and at 346, and a
  // single one sits at 346.
  int x = kBoxWidth - 24 - 90 * int(buttons.size());
  for (const auto& [id, caption] : buttons) {
    child(w, L"BUTTON", caption, WS_TABSTOP | BS_PUSHBUTTON, id, x, 100, 80, 26);
    x += 90;
  }
  show_quietly(w);
  app.log.line("window shown: \"" + narrow(title) + "\": " + narrow(text));
}

// Blocks until the window is answered or closed, and returns false if the program is quitting, in
// which case the caller should stop its work.
bool tell(App& app, const std::wstring& title, const std::wstring& text) {
  WindowState box;
  show_box(app, box, title, text, {{IDOK, L"OK"}});
  const bool alive = app.pump(INFINITE, [&] { return box.gone; });
  if (alive) app.log.line("window \"" + narrow(title) + "\" answered (" + std::to_string(box.answer) + ")");
  // Needed when a quit ends the wait with the window still open: box is a local, and the window
  // must not outlive it. After an answer it does nothing.
  close_window(box);
  return alive;
}

void blink(App& app, unsigned ms) {
  WindowState box;
  show_box(app, box, names::kBlinkTitle, L"Please wait...", {});
  // Ends early when somebody closes the window before the time is up; the close_window call after
  // it then has nothing to do.
  app.pump(ms, [&] { return box.gone; });
  close_window(box);
  app.log.line("window \"" + narrow(names::kBlinkTitle) + "\" closed by itself after " + std::to_string(ms) + " ms");
}

// Can be called again and again: the first call removes the Yes and No buttons, later ones find
// none. Once the window is gone, hwnd is null and the call does nothing.
void show_progress(WindowState& state, const std::wstring& text, int permille) {
  if (!state.hwnd) return;
  for (int id : {IDYES, IDNO})
    if (HWND b = GetDlgItem(state.hwnd, id)) DestroyWindow(b);
  SetDlgItemTextW(state.hwnd, names::kTextId, text.c_str());
  HWND bar = GetDlgItem(state.hwnd, names::kProgressId);
  SendMessageW(bar, PBM_SETPOS, permille, 0);
  ShowWindow(bar, SW_SHOWNOACTIVATE);
}

// Created without a state, so frame_proc does not take its closing for the end of the program. The
// caller gets the handle and is the one to destroy the window.
HWND make_console(App& app) {
  const std::wstring title = app.exe.wstring();
  HWND w = CreateWindowExW(0, names::kConsoleClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 480, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  show_quietly(w);
  app.log.line("console window shown");
  return w;
}

// Has no state either, so closing it leaves the emulator running. A minimized window still counts
// as visible to IsWindowVisible.
HWND make_game(App& app, bool minimized) {
  HWND w = CreateWindowExW(0, names::kGameClass, names::kGameTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 360, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  show_quietly(w, minimized);
  app.log.line(std::string("game window shown") + (minimized ? " minimized" : ""));
  return w;
}

// Destroys directly instead of sending WM_CLOSE, so a recorded answer is not overwritten with
// IDCANCEL. forget_state runs inside the call, which makes a second call harmless. Only the thread
// that created the window can do this.
void close_window(WindowState& state) {
  if (state.hwnd) DestroyWindow(state.hwnd);
}

}  // namespace emu
