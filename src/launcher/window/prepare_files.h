// Prepare files from the window: the player's RPCS3 and system software 4.93 update file,
// found in the usual places or chosen, remembered in launcher.ini; the worker started on them;
// its progress in the status line; the RPCS3 window that waits for the player brought to the
// front; and the run's end. Window thread only unless a comment says otherwise.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "prepare/rpcs3.h"

namespace launcher {

// The one Prepare files worker of the launcher's life.
extern Rpcs3Prep g_prep;

// Where players get the console's system software update file, for the messages that send
// them there.
inline constexpr const wchar_t* kConsoleSite = L"https://www.playstation.com";

// ---- The decisions and words, as plain functions ----------------------------------------

// The update file offered of those a search found: the first, in their sorted order, that
// declares 4.93, and the version of the last file before it (of all of them, when none is
// 4.93) that declares another version. Each file comes with the version it declares, empty
// when none could be read.
struct FoundPup {
  std::filesystem::path taken;  // empty when no file declares 4.93
  std::string other;            // empty when no other version was read
};
FoundPup found_pup(const std::vector<std::pair<std::filesystem::path, std::string>>& found);


// The information when the game's folder cannot give the game's executable.
std::wstring no_eboot_text(bool disc_chosen);
// The question that offers the RPCS3 a search found, and the information when none was.
std::wstring found_rpcs3_text(const std::filesystem::path& rpcs3_exe);
std::wstring rpcs3_not_found_text();
std::wstring rpcs3_chooser_title();
// The question that offers the update file a search found; the information when none of
// 4.93 was (naming the other version read, when there was one).
std::wstring found_pup_text(const std::filesystem::path& pup);
std::wstring pup_not_found_text(const std::string& other);
std::wstring pup_chooser_title();
// The warning for a chosen file that is no update file of 4.93 (`version`: what it
// declares, empty when nothing).
std::wstring wrong_pup_text(const std::string& version);

// ---- The window's side -------------------------------------------------------------------

// The "Prepare files" button, run only while it is enabled and nothing else runs: the game's
// executable, the place of the game data, the player's RPCS3 and (unless that RPCS3 holds
// 4.93) the update file, found or chosen, remembered and saved; then the worker starts.
// Every stop before the worker starts leaves everything as it was.
void prepare_files();
// WM_PREP: the worker's view, at most once a frame: RPCS3's window that waits for the player
// brought forward once, the status line while the run goes on, and the run's end, once.
void on_prep_update();
// Brings an RPCS3 window to the player: restored when minimized, made the foreground window,
// or, when Windows refuses that to the launcher, its caption and taskbar button flash until
// the player brings it up.
void bring_forward(HWND w);
// Before the launcher ends: cancels a run and waits until its worker has finished (it sees the
// cancel within one look at RPCS3), so that no worker outlives the window's thread.
void end_prepare();

}  // namespace launcher
