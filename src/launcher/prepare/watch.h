// Watching the windows of the private RPCS3 that Prepare files runs: which of them waits for
// the player, which are RPCS3's own (main window, game window, installer, console), and when a
// window has stayed long enough to be a question rather than a flash. The decisions are plain
// functions of the windows' titles, classes and styles; the Win32 reads are thin around them.
// Nothing here changes a window. Any thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

// One visible top-level window of a process.
struct TopWindow {
  HWND hwnd = nullptr;
  std::wstring title;  // GetWindowTextW into 256 units
  std::wstring cls;    // the class name, read into 64 units
  DWORD ex_style = 0;
};

// The visible top-level windows of the process, in the order EnumWindows gives them.
std::vector<TopWindow> windows_of(DWORD pid);

// The first window whose title contains `part` (case-sensitive), or null.
HWND window_titled(const std::vector<TopWindow>& windows, const std::wstring& part);

// RPCS3's main window is titled with its version: "RPCS3 " and a decimal digit.
bool main_title(const std::wstring& title);

// RPCS3's console window, shown while it decrypts: its class name contains "Console".
bool console(const TopWindow& w);

// Whether the window is for the player to read and answer (a question, an error): a title
// that is not empty, not a main title, holds neither "FPS:" (the game window) nor "Firmware
// Installer" (the installer), no WS_EX_TOOLWINDOW, not a console, and a lower-cased title
// without "rpcs3.exe".
bool for_player(const TopWindow& w);
// The first window for the player, or null.
HWND other_window(const std::vector<TopWindow>& windows);

// The titles joined by " | ", as UTF-8; "none" without windows.
std::string titles_text(const std::vector<TopWindow>& windows);

// A title as the status line shows it, UTF-8: one longer than 48 bytes is cut to its first 45
// bytes (fewer when the 45th byte would split a character) and "...".
std::string short_title(const std::wstring& title);
// The window's title as short_title gives it.
std::string title_of(HWND w);

// The handle is set, still a window, and visible.
bool shown(HWND w);

// Bytes the process has read from files so far (its I/O counters), or 0.
std::uint64_t read_bytes(HANDLE process);

// Tells a window that waits from one that opens for a moment: a candidate is given back only
// once it has stayed the candidate for longer than `hold`. Any change of candidate, to null
// too, restarts the time.
class Settle {
 public:
  explicit Settle(std::chrono::steady_clock::duration hold) : hold_(hold) {}
  HWND apply(HWND candidate, std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::duration hold_;
  HWND last_ = nullptr;
  std::chrono::steady_clock::time_point since_{};
};

}  // namespace launcher
