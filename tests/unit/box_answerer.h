// Answers the message boxes a test's code shows, from a second thread. Windows-only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// A message box as the answering thread saw it.
struct Box {
  std::wstring text;
  HICON icon = nullptr;
};

// Answers the message boxes owned by `owner` while it lives: each box gets the next planned
// button (No for any unplanned one), and its text and icon are kept. Every wait is a poll.
class BoxAnswerer {
 public:
  BoxAnswerer(HWND owner, std::vector<int> buttons)
      : owner_(owner), buttons_(std::move(buttons)), thread_([this] { run(); }) {}
  ~BoxAnswerer() { finish(); }
  // Stops answering; the boxes seen.
  const std::vector<Box>& finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return boxes_;
  }

 private:
  static BOOL CALLBACK find(HWND w, LPARAM lp) {
    auto* self = reinterpret_cast<BoxAnswerer*>(lp);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (GetWindow(w, GW_OWNER) == self->owner_ && std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
      self->found_ = w;
      return FALSE;
    }
    return TRUE;
  }

  void run() {
    std::size_t next = 0;
    while (!stop_) {
      found_ = nullptr;
      EnumWindows(find, reinterpret_cast<LPARAM>(this));
      if (!found_) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      HWND box = found_;
      Box seen;
      wchar_t text[2048] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 2048);  // the message box's text control
      seen.text = text;
      seen.icon = reinterpret_cast<HICON>(SendDlgItemMessageW(box, 0x440, STM_GETICON, 0, 0));
      boxes_.push_back(seen);
      const int button = next < buttons_.size() ? buttons_[next++] : IDNO;
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
      for (auto end = std::chrono::steady_clock::now() + 20s; IsWindow(box) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    }
  }

  HWND owner_;
  std::vector<int> buttons_;
  std::vector<Box> boxes_;
  HWND found_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
