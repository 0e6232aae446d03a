// The player's folder: settings.ini, the saves and their backups, which outlive any game data
// folder. Also the copying of settings and saves from the places inside the game data folder
// that earlier versions used, and the saves commands of the More menu.
//
// Window thread only, except the functions that take every folder as an argument (copy_saves,
// has_saves, the *_in functions), which keep no state and may run on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "known_inputs.h"

namespace launcher {

// Every save folder's name begins with the game's title ID, in this letter case.
inline constexpr std::string_view kSavePrefix = vkx::inputs::kTitleId;

// ---- Places ---------------------------------------------------------------------------

// The player's folder from its three sources, first non-empty wins: the override of
// launcher.ini; Saved Games + "VORANTH KESSMARE"; the launcher's per-user folder + "user".
// Empty when all three are empty (never a relative path).
std::filesystem::path user_dir_from(const std::filesystem::path& override_dir,
                                    const std::filesystem::path& saved_games,
                                    const std::filesystem::path& port_dir);
// The player's folder now: g_user_override, else Saved Games (created when missing), else
// port_appdata(). The folder itself is not created here.
std::filesystem::path user_dir();
// user_dir() + savedata and + backups; empty while user_dir() is.
std::filesystem::path saves_dir();
std::filesystem::path backups_dir();

// The local time as "%Y%m%d-%H%M%S" (20240131-235959).
std::wstring stamp_now();

// ---- Copying --------------------------------------------------------------------------

// The entry name begins with kSavePrefix (exact letter case).
bool is_save_name(const std::wstring& name);
// The folder holds at least one folder whose name is a save's; false when it cannot be listed.
bool has_saves(const std::filesystem::path& folder);

// Creates `to` (with its ancestors), then copies every folder of `from` whose name is a save's
// into `to`, recursively, overwriting files that exist there. Loose files and other folders are
// left, and so are folder links inside a save folder (never followed). Returns the number of
// save folders copied without an error; errors are ignored.
std::size_t copy_saves(const std::filesystem::path& from, const std::filesystem::path& to);

// The places inside a game data folder that earlier versions used.
std::filesystem::path old_saves_dir(const std::filesystem::path& data);    // hdd0\home\00000001\savedata
std::filesystem::path old_backups_dir(const std::filesystem::path& data);  // backups

// Copies settings.ini, the saves and the backups from the earlier places inside `data` to the
// player's folder `user`, each only while the player's folder has none of it. The originals
// stay. The saves are copied to savedata.new and each renamed into savedata once all arrived;
// the backups are copied to backups.new and renamed to backups once all arrived.
// Errors are ignored: a step that failed is tried again at the next call. Does nothing when
// either folder is empty.
void move_to_user_dir_in(const std::filesystem::path& data, const std::filesystem::path& user);
// The same for g_cfg.data and user_dir(); run whenever the folders are re-read.
void move_to_user_dir();

// ---- The saves commands ---------------------------------------------------------------

// Backs the saves of `saves` up into backups\saves-<stamp> (saves-<stamp>-2 and so on when a
// backup of the same second has the name already), and returns the text to show:
// "Saves backed up to\n<folder>", or "There are no saves yet." (the empty backup folder stays).
std::wstring back_up_saves_in(const std::filesystem::path& saves, const std::filesystem::path& backups);

// What a restore from `chosen` into `saves` did.
struct RestoreResult {
  bool done = false;              // the current saves were replaced
  std::size_t restored = 0;       // save folders copied from `chosen`
  std::filesystem::path before;   // the automatic backup of the current saves
};
// Replaces the saves in `saves` with those of `chosen`: first copies the current saves to
// backups\saves-before-restore-<stamp> (named as a backup is); only when every current save arrived there, deletes
// the current save folders (other entries stay; a folder link inside one is removed, never
// followed) and copies those of `chosen`.
RestoreResult restore_saves_in(const std::filesystem::path& chosen, const std::filesystem::path& saves,
                               const std::filesystem::path& backups);

}  // namespace launcher
