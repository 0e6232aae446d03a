// The desktop shortcut and the Start menu entry that open a release launcher: making and
// removing them, the section shortcuts of the install record that remembers them for this
// Windows user, following a newer launcher in another folder, and the question after the
// first Set up that succeeded.
//
// The shell link calls need COM on the calling thread (the window thread initialises it at
// start-up). Window thread, apart from ours and remove_shortcuts, which the removal of the game
// data also calls on its worker; no two threads use the record at the same time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ini.h"

namespace launcher {

// The shortcuts the launcher made for this Windows user, as the record holds them.
struct Shortcuts {
  std::string answer;                 // empty: never asked; "yes": made; "no": declined or removed
  std::filesystem::path desktop;      // the desktop shortcut made; empty when none
  std::filesystem::path start_menu;   // the Start menu entry made; empty when none
  std::filesystem::path target;       // the launcher they open
  std::string version;                // that launcher's version
  bool made() const { return answer == "yes"; }
};

// Both shortcuts' file name, in the Desktop and in the Start menu's Programs folder.
inline constexpr const wchar_t* kShortcutName = L"VORANTH KESSMARE.lnk";
// The shell link's description.
inline constexpr const wchar_t* kShortcutDescription =
    L"VORANTH: KESSMARE PC port: the launcher (PLAY starts the game)";

// ---- The record's section shortcuts ---------------------------------------------------
// Keys answer, desktop, start_menu, target, version; paths as UTF-8 text.

// The section's keys; empty fields for missing keys.
Shortcuts shortcuts_in(const vkx::Ini& record);
// Sets answer "yes" and the other four keys in the section's order (a path the record cannot
// hold is written empty). An empty document starts as the record's two comment lines.
void put_made(vkx::Ini& record, const Shortcuts& made);
// Sets answer only.
void put_answer(vkx::Ini& record, const std::string& answer);
// answer "no"; desktop, start_menu, target and version removed.
void put_removed(vkx::Ini& record);
// Sets target and version only.
void put_target(vkx::Ini& record, const std::filesystem::path& target, const std::string& version);

// The shortcuts of the record as it is now (all empty when it is missing or cannot be read).
Shortcuts read_shortcuts();
// Sets answer in the record; the other keys stay.
void record_shortcut_answer(const std::string& answer);

// ---- The shortcuts --------------------------------------------------------------------

// A shell link at `lnk` that opens `exe`: no arguments, exe's folder as the working folder,
// the description above, exe's first icon. The link's folder is created with its ancestors.
// Empty text, or the sentence for the player (UTF-8).
std::string create_link(const std::filesystem::path& lnk, const std::filesystem::path& exe);
// The program a shell link opens, as stored in it; empty when it cannot be read, also when
// the file is not a whole link (whole_link): a link cut short is never handed to the shell's
// loader, which can read past the end of what it holds.
std::filesystem::path link_target(const std::filesystem::path& lnk);
// Whether `bytes` hold a whole shell link: the header of a link, then every part its flags
// announce (the item list, the location, the texts, the extra blocks) within the bytes, up to
// and with the closing block. A file cut anywhere short of that is not whole.
bool whole_link(const std::vector<std::uint8_t>& bytes);
// A shortcut of the port's launcher (any folder, any version) the player left alone: a regular
// file whose program is named VKMR-Launcher.exe in any letter case. Never an empty path.
bool ours(const std::filesystem::path& lnk);

// Makes the wanted shortcuts to open `exe` and records them with answer "yes", exe and its
// version (a shortcut that could not be made is recorded empty). The desktop's error, else the
// Start menu's, else empty text (UTF-8).
std::string make_shortcuts(const std::filesystem::path& exe, const std::string& version, bool desktop = true,
                           bool start_menu = true);
// Deletes the recorded shortcuts that are still ours (errors ignored) and records answer "no".
void remove_shortcuts();
// Points the recorded shortcuts that are still ours at `exe` when it is newer than the recorded
// launcher or that one's file is gone, and records exe and its version then; a shortcut the
// player deleted is not made again. True when a shortcut was made anew.
bool retarget_shortcuts(const std::filesystem::path& exe, const std::string& version);

// Compares two versions number by number: each run of digits is one unsigned number (none: 0),
// whatever stands between the runs is skipped. Negative when a is older, 0 when equal, positive
// when newer: "1.10.0" > "1.9.2", "1.2" == "1.2.0", "0.0.1" > "".
int compare_versions(std::string_view a, std::string_view b);

// The FileVersion text of the version resource of the launcher file `exe`; kVersion when it
// carries none.
std::string launcher_version(const std::filesystem::path& exe);

// ---- The question and the More menu's command (window thread) -------------------------

// The dialog procedure of IDD_SHORTCUTS: both boxes ticked at first; OK ends it with bit 0 for
// the desktop box and bit 1 for the Start menu box, Cancel (the close box, Escape) with 0.
INT_PTR CALLBACK shortcuts_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp);

// After a Set up that succeeded: a release launcher whose record holds no answer yet asks which
// shortcuts to make, and makes them or records "no". An error is shown as a warning.
void offer_shortcuts();

// The More menu's shortcuts item: its caption, by whether the shortcuts were made, and whether
// it is enabled: only in a release launcher while no Set up, Prepare files or removal runs.
std::wstring shortcuts_item_text(bool made);
bool shortcuts_item_enabled(bool release, bool busy);
// Its command: removes the shortcuts when they were made, else makes both for this launcher
// and its version, an error shown as a warning. The caller updates the buttons afterwards.
void shortcuts_command();

}  // namespace launcher
