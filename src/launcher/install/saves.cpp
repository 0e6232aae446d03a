#include "install/saves.h"

#include <windows.h>

#include <ctime>
#include <string_view>
#include <system_error>

#include "base/file_info.h"
#include "base/handles.h"
#include "install/install.h"
#include "startup/state.h"
#include "settings_file.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr const wchar_t* kUserFolderName = L"VORANTH KESSMARE";

// A path below `base`, or empty when `base` is: an unknown folder never turns into a relative one.
fs::path below(const fs::path& base, const wchar_t* name) { return base.empty() ? fs::path() : base / name; }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The save folders directly inside `folder`; none when it cannot be listed.
std::vector<fs::path> save_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (is_save_name(it->path().filename().wstring()) && it->is_directory(kind)) out.push_back(it->path());
  }
  return out;
}

// Where a restore copies from. A folder chosen inside the saves folder itself (the folder, or
// one of the save folders about to be deleted) is read from the copy in the automatic backup.
fs::path restore_source(const fs::path& chosen, const fs::path& saves, const std::vector<fs::path>& current,
                        const fs::path& before) {
  if (same_path(chosen, saves)) return before;
  for (const fs::path& save : current) {
    if (!inside(chosen, save)) continue;
    std::wstring rest = normal_text(chosen).substr(normal_text(saves).size());
    while (!rest.empty() && rest.front() == L'\\') rest.erase(0, 1);
    return before / rest;
  }
  return chosen;
}

// Copies the saves of `from` into `staged`, afresh, and renames each into `saves` once all of
// them arrived. A save already in `saves` is the player's newer one: it stays, and its staged
// copy goes. `staged` is removed once nothing is left to rename.
void move_saves(const fs::path& from, const fs::path& saves, const fs::path& staged) {
  if (!remove_tree(staged)) return;  // what an earlier try left must not stand for this copy
  if (copy_saves(from, staged) != save_folders(from).size()) return;
  std::error_code ec;
  fs::create_directories(saves, ec);
  bool all = true;
  for (const fs::path& save : save_folders(staged)) {
    const fs::path target = saves / save.filename();
    if (!present(target) && !MoveFileExW(save.c_str(), target.c_str(), 0)) all = false;
  }
  if (all) remove_tree(staged);
}

// A backup folder of its own: backups\<name>, or when that exists already (a backup made in the
// same second) <name>-2, <name>-3 and so on. The folder is created here, so that no other backup
// takes the name; empty when `backups` is empty or no folder can be created.
fs::path new_backup_folder(const fs::path& backups, const std::wstring& name) {
  if (backups.empty()) return {};
  std::error_code ec;
  fs::create_directories(backups, ec);
  for (int n = 1; n < 1000; ++n) {
    const fs::path to = backups / (n == 1 ? name : name + L"-" + std::to_wstring(n));
    if (CreateDirectoryW(to.c_str(), nullptr)) return to;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace

// ---- Places ---------------------------------------------------------------------------

fs::path user_dir_from(const fs::path& override_dir, const fs::path& saved_games, const fs::path& port_dir) {
  if (!override_dir.empty()) return override_dir;
  if (!saved_games.empty()) return saved_games / kUserFolderName;
  return below(port_dir, L"user");
}

fs::path user_dir() {
  if (!g_user_override.empty()) return g_user_override;
  fs::path saved_games = known_folder(UserFolder::SavedGames);
  return user_dir_from({}, saved_games, saved_games.empty() ? port_appdata() : fs::path());
}

fs::path saves_dir() { return below(user_dir(), L"savedata"); }
fs::path backups_dir() { return below(user_dir(), L"backups"); }

std::wstring stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_s(&local, &now) != 0) return L"00000000-000000";
  wchar_t text[32];
  std::size_t n = std::wcsftime(text, sizeof text / sizeof text[0], L"%Y%m%d-%H%M%S", &local);
  return std::wstring(text, n);
}

// ---- Copying --------------------------------------------------------------------------

bool is_save_name(const std::wstring& name) {
  if (name.size() < kSavePrefix.size()) return false;
  for (std::size_t i = 0; i < kSavePrefix.size(); ++i)
    if (name[i] != static_cast<wchar_t>(kSavePrefix[i])) return false;
  return true;
}

bool has_saves(const fs::path& folder) { return !folder.empty() && !save_folders(folder).empty(); }

std::size_t copy_saves(const fs::path& from, const fs::path& to) {
  if (to.empty()) return 0;
  std::error_code ec;
  fs::create_directories(to, ec);
  std::size_t copied = 0;
  if (from.empty()) return 0;
  for (const fs::path& save : save_folders(from)) {
    if (copy_tree(save, to / save.filename()) == 0) ++copied;
  }
  return copied;
}

fs::path old_saves_dir(const fs::path& data) {
  if (data.empty()) return {};
  return data / L"hdd0" / L"home" / L"00000001" / L"savedata";
}

fs::path old_backups_dir(const fs::path& data) { return below(data, L"backups"); }

void move_to_user_dir_in(const fs::path& data, const fs::path& user) {
  if (data.empty() || user.empty()) return;
  std::error_code ec;
  fs::create_directories(user, ec);

  // Each piece only while the player's folder has none of it, so newer files are never
  // overwritten by older ones.
  const fs::path settings = user / L"settings.ini";
  const fs::path old_settings = vkx::settings::file_in(data);
  if (!present(settings) && present(old_settings)) CopyFileW(old_settings.c_str(), settings.c_str(), TRUE);

  // The saves arrive whole or not at all, like the backups below: they are copied into
  // savedata.new, whose name is no save's, and each is renamed into savedata only once every one
  // of them arrived. A failed copy leaves no save in savedata, so the step runs again at the
  // next call. A savedata.new still there after the renames (one failed) marks a move to finish.
  const fs::path saves = user / L"savedata";
  const fs::path staged = user / L"savedata.new";
  if ((!has_saves(saves) || present(staged)) && is_dir(old_saves_dir(data))) move_saves(old_saves_dir(data), saves, staged);

  // The backups arrive whole or not at all: copied beside under another name, which becomes
  // `backups` only once everything is there. A copy that failed leaves no `backups`, so it is
  // tried again (over what the earlier try left) at the next call.
  const fs::path backups = user / L"backups";
  const fs::path partial = user / L"backups.new";
  if (!present(backups) && is_dir(old_backups_dir(data)) && copy_tree(old_backups_dir(data), partial) == 0)
    MoveFileExW(partial.c_str(), backups.c_str(), 0);
}

void move_to_user_dir() { move_to_user_dir_in(g_cfg.data, user_dir()); }

// ---- The saves commands ---------------------------------------------------------------

std::wstring back_up_saves_in(const fs::path& saves, const fs::path& backups) {
  const fs::path to = new_backup_folder(backups, L"saves-" + stamp_now());
  if (copy_saves(saves, to) == 0) return L"There are no saves yet.";
  return L"Saves backed up to\n" + to.wstring();
}

RestoreResult restore_saves_in(const fs::path& chosen, const fs::path& saves, const fs::path& backups) {
  RestoreResult r;
  if (saves.empty()) return r;
  r.before = new_backup_folder(backups, L"saves-before-restore-" + stamp_now());
  const std::vector<fs::path> current = save_folders(saves);
  // The current saves are deleted below: only once each of them has a copy in the backup.
  if (copy_saves(saves, r.before) != current.size() || r.before.empty()) return r;
  for (const fs::path& save : current) remove_tree(save);
  r.done = true;
  r.restored = copy_saves(restore_source(chosen, saves, current, r.before), saves);
  return r;
}

}  // namespace launcher
