// Answers, from a second thread, the dialogs (task dialogs, message boxes, choosers) that the
// test thread opens with the main window as their owner: the test thread asks, the answering
// thread finds the dialog owned by launcher::g_wnd, reads it and answers. Every wait is a poll
// with a deadline; a dialog left open is closed so that no test can hang. Windows-only.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "startup/state.h"

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// Control ids of the file-open dialog as Wine builds it: the file name box (edt1) and the
// file-type list (cmb1); Open is IDOK.
constexpr int kFileNameEdit = 0x480;
constexpr int kFileTypeCombo = 0x470;
// The text of a message box.
constexpr int kMessageText = 0xFFFF;

inline bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit = kDeadline) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

inline std::wstring class_of(HWND w) {
  wchar_t buf[256];
  int n = GetClassNameW(w, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

inline std::wstring text_of(HWND w) {
  wchar_t buf[4096];
  LRESULT n = SendMessageW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf));
  return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// One child control of a dialog as the answering thread saw it.
struct Control {
  std::wstring cls;
  int id = 0;
  DWORD style = 0;
  bool visible = false;
  std::wstring text;
  std::vector<std::wstring> items;  // a combo box's list
  int selected = -1;
};

// One dialog as the answering thread saw it before answering.
struct Seen {
  std::wstring title;
  std::vector<Control> controls;

  const Control* by_id(int id) const {
    for (const Control& c : controls)
      if (c.id == id) return &c;
    return nullptr;
  }
  const Control* by_text(const std::wstring& text) const {
    for (const Control& c : controls)
      if (c.text == text) return &c;
    return nullptr;
  }
  bool has_check_box() const {
    for (const Control& c : controls)
      if (c.cls == L"Button" && (c.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) return true;
    return false;
  }
};

inline BOOL CALLBACK add_control(HWND w, LPARAM param) {
  Control c;
  c.cls = class_of(w);
  c.id = GetDlgCtrlID(w);
  c.style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
  c.visible = IsWindowVisible(w);
  c.text = text_of(w);
  if (c.cls == L"ComboBox") {
    LRESULT n = SendMessageW(w, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      std::wstring item(static_cast<size_t>(SendMessageW(w, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
      item.resize(static_cast<size_t>(SendMessageW(w, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
      c.items.push_back(item);
    }
    c.selected = static_cast<int>(SendMessageW(w, CB_GETCURSEL, 0, 0));
  }
  reinterpret_cast<Seen*>(param)->controls.push_back(c);
  return TRUE;
}

inline Seen read_dialog(HWND dlg) {
  Seen s;
  s.title = text_of(dlg);
  EnumChildWindows(dlg, add_control, reinterpret_cast<LPARAM>(&s));
  return s;
}

struct OwnedSearch {
  HWND owner;
  HWND skip;
  HWND found = nullptr;
};
inline BOOL CALLBACK find_owned(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<OwnedSearch*>(param);
  if (w != s->skip && GetWindow(w, GW_OWNER) == s->owner && IsWindowVisible(w) && class_of(w) == L"#32770") {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}
// A visible dialog (task dialog, message box, file dialog: all class #32770) owned by owner.
inline HWND owned_dialog(HWND owner, HWND skip = nullptr) {
  OwnedSearch s{owner, skip};
  EnumWindows(find_owned, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// How the answering thread answers one dialog.
using Act = std::function<void(HWND)>;

// Task dialogs: a button by its answer id, the check box, Esc, the close box.
inline Act click(int id) {
  return [id](HWND d) { SendMessageW(d, TDM_CLICK_BUTTON, id, 0); };
}
inline Act tick_and_click(int id) {
  return [id](HWND d) {
    SendMessageW(d, TDM_CLICK_VERIFICATION, TRUE, FALSE);
    SendMessageW(d, TDM_CLICK_BUTTON, id, 0);
  };
}
inline Act escape() {
  return [](HWND d) {
    PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(d, WM_KEYUP, VK_ESCAPE, 0);
  };
}
inline Act close_box() {
  return [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); };
}
// Message boxes and file dialogs: a standard button by id. Posted, so that a box the dialog
// opens in return cannot block this thread.
inline Act press(int id) {
  return [id](HWND d) { PostMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id))); };
}
// File dialogs: type into the file name box and press Open.
inline Act type_and_open(const fs::path& p) {
  return [p](HWND d) {
    SendMessageW(GetDlgItem(d, kFileNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(p.c_str()));
    press(IDOK)(d);
  };
}

// Answers, from a second thread, the dialogs that the test thread opens, one act per dialog in
// order. Dialogs beyond the acts are recorded and closed, and a dialog that stays open after
// its act is closed too, so the call on the test thread always returns.
class Answerer {
 public:
  explicit Answerer(std::vector<Act> acts) : acts_(std::move(acts)), thread_([this] { run(); }) {}
  ~Answerer() { finish(); }

  // Called once the question returned: stops watching and waits for the thread.
  void finish() {
    returned_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Seen> seen;              // each dialog answered, in order
  std::vector<std::string> problems;   // what went wrong on the answering side
  int unexpected = 0;                  // dialogs beyond the acts

 private:
  void run() {
    HWND last = nullptr;
    for (size_t i = 0;; ++i) {
      HWND d = nullptr;
      bool timely = poll([&] {
        return (d = owned_dialog(launcher::g_wnd, IsWindow(last) ? last : nullptr)) != nullptr || returned_;
      });
      if (!d) {
        if (i < acts_.size())
          problems.push_back("dialog " + std::to_string(i) + (timely ? ": the question returned first" : ": none in time"));
        return;
      }
      seen.push_back(read_dialog(d));
      last = d;
      if (i < acts_.size()) {
        acts_[i](d);
        if (poll([&] { return !IsWindow(d); }, 5s)) continue;
        problems.push_back("dialog " + std::to_string(i) + " stayed open after its answer");
      } else {
        ++unexpected;
      }
      force_close(d);
    }
  }
  // Closes the dialog, and first any box it opened in turn (a chooser's own error message).
  static void force_close(HWND d) {
    for (HWND inner; (inner = owned_dialog(d)) != nullptr && IsWindow(d);) {
      force_close(inner);
      if (IsWindow(inner)) break;
    }
    for (int id : {0, IDCANCEL, IDNO, IDOK}) {
      if (!IsWindow(d)) return;
      if (id == 0)
        PostMessageW(d, WM_CLOSE, 0, 0);
      else
        press(id)(d);
      poll([&] { return !IsWindow(d); }, 2s);
    }
  }

  std::vector<Act> acts_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace test_support
