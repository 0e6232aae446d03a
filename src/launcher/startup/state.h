// The launcher's process-wide state. Owned by the window thread: start-up fills it, the
// window changes it; workers get copies and never touch it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/resource.h"
#include "setup/setup.h"
#include "startup/startup.h"

namespace launcher {

// Shown in the title and stored in the install records; the version resource carries the same.
inline constexpr const char* kVersion = VKMR_VERSION_STRING;
inline constexpr const wchar_t* kTitle = L"VORANTH: KESSMARE";
inline constexpr const wchar_t* kWindowClass = L"VkmrLauncher";

extern HINSTANCE g_inst;
extern HWND g_wnd;
extern unsigned g_dpi;
extern std::filesystem::path g_self;
extern std::filesystem::path g_src;
extern bool g_embedded;
extern std::filesystem::path g_ini_path;
extern SetupConfig g_cfg;
extern std::filesystem::path g_rpcs3, g_pup;
extern std::filesystem::path g_place_ok;
extern std::filesystem::path g_user_override;
extern bool g_sim60;
extern bool g_offer_pending;
extern std::wstring g_note;
// The running game's process, or none; not none means playing. The thread that waits for the
// game's end has its own handle of the process, so this one may be closed at any time.
extern Handle g_game;
// The count of new SPU records the player declined to translate while this launcher runs.
extern std::size_t g_spu_declined;
// What the state took from launcher.ini at start, with the keys it could not read; after
// each save, what was saved. A save leaves an unread key as the file has it until the state's
// value moves away from this one.
extern SavedPaths g_paths_read;

// Reads launcher.ini into the state. A file that another program holds is tried again for
// about two seconds. A file that is missing or empty gives the defaults; one that still
// cannot be read gives the defaults with every key unread, and a value that is no UTF-8 text
// reads as empty, unread.
void load_paths();
// Once start-up has settled the folders (its defaults for what launcher.ini did not give):
// those count as what was read, so an unread key keeps its value in the file until the
// player changes the folder.
void settle_paths();
// Writes the state to launcher.ini, keeping everything else in the file and every unread
// value the player has not changed. Does nothing while the offer of an earlier install is
// pending or when launcher.ini has no place; failures are swallowed.
void save_paths();
// save_paths in three steps, for a save on a thread aside: what is to be written, read from the
// state (none while the offer is pending or without a place); the writing, which touches only
// the file; what was written kept as the state's last save (the unread values the file keeps).
struct PathsSave {
  std::filesystem::path file;
  SavedPaths now, read;
};
std::optional<PathsSave> paths_save();
// The unread values kept; none when the file could not be read or written.
std::optional<std::vector<std::string>> write_paths_save(const PathsSave& save);
// Kept only while the state's last save is still the one `save` was taken from.
void paths_saved(PathsSave save, std::vector<std::string> kept);
// Right before the game data folder is renamed from `from` to `to`: saves the state with `to`
// as the game data folder and `from` as the move's start, so that a start after the launcher
// ended in the middle finds the game data on whichever side it is (load_paths settles it).
// The next save_paths writes the folder the state holds then and drops the marker. Same
// conditions and failures as save_paths.
void note_move(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace launcher
