#include "window/removal.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/data_lock.h"
#include "base/text.h"
#include "install/installs.h"
#include "install/saves.h"
#include "startup/state.h"
#include "window/rules.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// COM for the worker's shell calls (the shortcuts), released when the worker ends.
class MtaScope {
 public:
  MtaScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  MtaScope(const MtaScope&) = delete;
  MtaScope& operator=(const MtaScope&) = delete;
  ~MtaScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// The worker: holds copies only, and the folder's lock until it has posted its result. It
// touches no window state; the window may be gone when it ends (the post then fails and the
// result is freed here). Ends one of three ways: the result posted, the post failed, or the
// process ended under it (closing the launcher while it runs).
void remove_worker(HWND wnd, std::vector<RemoveItem> items, fs::path data, bool user_too, fs::path user,
                   DataLock lock) {
  auto result = std::make_unique<RemoveResult>();
  {
    MtaScope com;
    try {
      if (user_too) result->backup = back_up_user_dir(user, data, result->error);
      if (result->error.empty()) result->failed = remove_items(items, data);
    } catch (const std::exception&) {
      // Only running out of memory throws here: report every path that is still there.
      result->failed.clear();
      for (const RemoveItem& item : items)
        for (const fs::path& p : item.paths)
          if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) result->failed.push_back(p);
    }
  }
  lock = DataLock();  // the folder is free before the window hears of the end
  if (PostMessageW(wnd, WM_REMOVED, 0, reinterpret_cast<LPARAM>(result.get()))) result.release();
}

// Explorer on the folder that holds `p`, with `p` selected.
void show_selected(const fs::path& p) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(p.c_str());
  if (!item) return;
  SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
}

}  // namespace

RemovalWords removal_words(const std::vector<RemoveItem>& items, const fs::path& data, const fs::path& user) {
  RemovalWords w;
  w.main = L"Remove the game data?";
  std::uint64_t total = 0;
  std::wstring list;
  for (const RemoveItem& item : items) {
    total += item.bytes;
    list += L"\u2022 " + item.what + (item.bytes >= 1024 ? L": " + size_text(item.bytes) : std::wstring()) + L"\n";
    for (const fs::path& p : item.paths) w.details += p.wstring() + L"\n";
  }
  if (items.empty())
    w.content = L"The folder " + data.wstring() + L" holds no game data.\n";
  else
    w.content = L"From " + data.wstring() + L":\n" + list + L"In all " + size_text(total) +
                L". The game's folder, and decrypted files you keep elsewhere, are not touched.\n";
  w.content += L"\nYour saves and settings stay unless you tick the box below.";
  w.check = L"Also remove my saves and settings in " + user.wstring() +
            L" (they are moved to a backup folder beside it, \"" + user.filename().wstring() +
            L" backup\" with the date)";
  return w;
}

Question removed_question(const RemoveResult& result, const fs::path& launcher_dir) {
  Question q;
  q.main = result.failed.empty() ? L"Removed" : L"Removed, with exceptions";
  if (result.failed.empty()) {
    q.content = L"The game data is removed.";
  } else {
    q.content = L"These could not be deleted (a file in them may be in use):\n";
    for (const fs::path& p : result.failed) q.content += p.wstring() + L"\n";
  }
  if (!result.backup.empty()) q.content += L"\n\nYour saves and settings were moved to\n" + result.backup.wstring();
  q.content += L"\n\nTo finish, delete the launcher's folder:\n" + launcher_dir.wstring();
  q.choices = {{kShowFolder, L"Show the launcher's folder and close the launcher"}, {kCloseNow, L"Close the launcher"}};
  q.def = kShowFolder;
  return q;
}

void remove_game_data() {
  if (!g_embedded || busy() || g_game || g_cfg.data.empty()) return;
  const fs::path data = g_cfg.data;
  // Listing and counting a large build takes a while: on a thread of its own, so that the
  // window goes on answering.
  std::vector<RemoveItem> items;
  wait_beside([&items, &data] { items = removal_items(data); });
  if (!IsWindow(g_wnd)) return;
  const fs::path user = user_dir();
  const RemovalWords w = removal_words(items, data, user);
  bool user_too = false;
  const int answer = ask(w.main, w.content, {{kRemoveNow, L"Remove"}}, IDCANCEL, false, TD_WARNING_ICON, w.check,
                         &user_too, w.details, TDCBF_CANCEL_BUTTON);
  if (answer != kRemoveNow || (items.empty() && !user_too)) return;
  // The question ran a message loop: a game or another run may have started meanwhile.
  if (busy() || g_game || g_cfg.data != data) return;
  std::optional<DataLock> lock = take_data_lock(data);
  if (!lock) {
    message(widen(data_busy_text(data)), MB_OK | MB_ICONWARNING);
    return;
  }
  g_removing = true;
  g_note.clear();
  update_buttons();
  try {
    std::thread(remove_worker, g_wnd, std::move(items), data, user_too, user, std::move(*lock)).detach();
  } catch (const std::exception&) {
    g_removing = false;  // no thread: nothing runs, nothing was removed
    update_buttons();
  }
}

void on_removed(RemoveResult* raw) {
  std::unique_ptr<RemoveResult> result(raw);
  if (!result || !result->error.empty()) {
    g_removing = false;
    if (result) message(result->error, MB_OK | MB_ICONWARNING);
    update_buttons();
    return;
  }
  // Removed: g_removing stays set while the final question shows and the window closes, so
  // that nothing reads settings.ini again and makes the player's folder anew after it was
  // moved aside (on_activate).
  forget_install(g_cfg.data);
  if (!g_ini_path.empty()) DeleteFileW(g_ini_path.c_str());  // errors ignored
  const fs::path dir = g_self.parent_path();
  const Question q = removed_question(*result, dir);
  if (ask(q.main, q.content, q.choices, q.def, false) == kShowFolder) show_selected(dir);
  DestroyWindow(g_wnd);
}

}  // namespace launcher
