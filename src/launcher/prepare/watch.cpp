// Watching RPCS3's windows: the reads of the windows and of the process, and the decisions.
#include "prepare/watch.h"

#include <cwctype>

#include "base/text.h"

namespace launcher {

namespace {

struct Enum {
  DWORD pid = 0;
  std::vector<TopWindow> windows;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
  Enum& e = *reinterpret_cast<Enum*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != e.pid || !IsWindowVisible(hwnd)) return TRUE;
  TopWindow w;
  w.hwnd = hwnd;
  // GetWindowTextW reads another process's caption without sending it a message, so a hung
  // RPCS3 cannot block the watch.
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  w.title = title;
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  w.cls = cls;
  w.ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  e.windows.push_back(std::move(w));
  return TRUE;
}

}  // namespace

std::vector<TopWindow> windows_of(DWORD pid) {
  Enum e;
  e.pid = pid;
  if (pid != 0) EnumWindows(collect, reinterpret_cast<LPARAM>(&e));
  return std::move(e.windows);
}

HWND window_titled(const std::vector<TopWindow>& windows, const std::wstring& part) {
  for (const TopWindow& w : windows)
    if (w.title.find(part) != std::wstring::npos) return w.hwnd;
  return nullptr;
}

bool main_title(const std::wstring& title) {
  return title.size() > 6 && title.compare(0, 6, L"RPCS3 ") == 0 && title[6] >= L'0' && title[6] <= L'9';
}

bool console(const TopWindow& w) { return w.cls.find(L"Console") != std::wstring::npos; }

bool for_player(const TopWindow& w) {
  return !w.title.empty() && !main_title(w.title) && w.title.find(L"FPS:") == std::wstring::npos &&
         w.title.find(L"Firmware Installer") == std::wstring::npos && !(w.ex_style & WS_EX_TOOLWINDOW) &&
         !console(w) && lower_units(w.title).find(L"rpcs3.exe") == std::wstring::npos;
}

HWND other_window(const std::vector<TopWindow>& windows) {
  for (const TopWindow& w : windows)
    if (for_player(w)) return w.hwnd;
  return nullptr;
}

std::string titles_text(const std::vector<TopWindow>& windows) {
  if (windows.empty()) return "none";
  std::string text;
  for (const TopWindow& w : windows) {
    if (!text.empty()) text += " | ";
    text += narrow(w.title);
  }
  return text;
}

std::string short_title(const std::wstring& title) {
  std::string t = narrow(title);
  if (t.size() <= 48) return t;
  std::size_t cut = 45;
  // Never end inside a character: back off over continuation bytes to its first byte.
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return t.substr(0, cut) + "...";
}

std::string title_of(HWND w) {
  wchar_t title[256] = {};
  GetWindowTextW(w, title, 256);
  return short_title(title);
}

bool shown(HWND w) { return w != nullptr && IsWindow(w) && IsWindowVisible(w); }

std::uint64_t read_bytes(HANDLE process) {
  IO_COUNTERS io{};
  if (!process || !GetProcessIoCounters(process, &io)) return 0;
  return io.ReadTransferCount;
}

HWND Settle::apply(HWND candidate, std::chrono::steady_clock::time_point now) {
  if (candidate != last_) {
    last_ = candidate;
    since_ = now;
    return nullptr;
  }
  return candidate != nullptr && now - since_ > hold_ ? candidate : nullptr;
}

}  // namespace launcher
