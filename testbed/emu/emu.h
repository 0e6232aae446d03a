// The testbed's stand-in emulator (rpcs3.exe): what it does is described in testbed/rpcs3.h,
// its switches in testbed/faults.h. One thread: the flows below run step by step and keep the
// windows answering by pumping messages whenever they wait.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace emu {

namespace fs = std::filesystem;

// The switches of this start (faults.h), read once at the start.
struct Switches {
  int answer = 0;            // IDYES, IDNO or IDCANCEL (close): answered by itself
  unsigned answer_ms = 0;    // after this long
  bool noask = false;
  bool error = false;
  std::wstring error_title;  // the error window's title
  bool stall = false;
  unsigned stall_after = 3;  // files installed before it stalls
  unsigned blink_ms = 0;     // 0: no blinking window
  bool hang = false;
  unsigned install_ms = 40;  // pause after each file installed
  unsigned decrypt_ms = 0;   // and decrypted
  std::vector<std::wstring> skip;  // lower-cased names left undecrypted
  bool nogame = false;
  bool no_decrypt = false, no_installfw = false, no_allow = false;
  unsigned panels = 0;       // tool windows shown for the whole run
};

// GuiConfigs\CurrentSettings.ini: "section/key" -> value.
using Settings = std::map<std::string, std::string>;

// log\RPCS3.log: one line per event, written at once, readable while the program runs.
class Log {
 public:
  Log() = default;
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  void open(const fs::path& file);
  void line(const std::string& text);

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  ULONGLONG start_ = 0;
};

// A window of this program and what became of it. The window procedure keeps it up to date.
struct WindowState {
  HWND hwnd = nullptr;
  int answer = 0;          // the button pressed, IDCANCEL when closed as the title bar does
  bool gone = false;       // destroyed
  bool keep_on_answer = false;  // a button press leaves the window open (the installer)
};

struct App {
  fs::path exe, dir;  // the program and its folder
  Switches sw;
  Settings settings;
  Log log;
  WindowState main;
  bool quit = false;  // the main window was closed

  std::string setting(const std::string& key, const std::string& fallback) const;

  // Dispatches messages for up to `ms` milliseconds (INFINITE: no limit) or until done()
  // holds; false once the main window was closed.
  bool pump(DWORD ms, const std::function<bool()>& done = {});
  // Pumps until the main window is closed; the program's idle end.
  void idle();
};

// ---- Windows (windows.cpp) ---------------------------------------------------------------

void register_classes(HINSTANCE instance);
// Shown without taking the focus.
void show_main(App& app);
// A message window with the text and buttons (id, caption); WS_EX_TOOLWINDOW with `tool`.
void show_box(App& app, WindowState& state, const std::wstring& title, const std::wstring& text,
              const std::vector<std::pair<int, const wchar_t*>>& buttons, bool progress = false, bool tool = false);
// A message window with OK that waits until it is answered or closed; false when the main
// window was closed meanwhile.
bool tell(App& app, const std::wstring& title, const std::wstring& text);
// A message window that closes by itself after `ms`.
void blink(App& app, unsigned ms);
// The installer's progress: its buttons go, its text and bar (0 to 1000) show the state.
void show_progress(WindowState& state, const std::wstring& text, int permille);
HWND make_console(App& app);
HWND make_game(App& app, bool minimized);
void close_window(WindowState& state);

// ---- The flows (install.cpp, decrypt.cpp) ------------------------------------------------

int install(App& app, const fs::path& pup);
int decrypt(App& app, const std::vector<fs::path>& files);

std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

}  // namespace emu
