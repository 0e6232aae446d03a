// Play: starting the built game with the player's folders, waiting for its end on a thread of
// its own, and the game's end in the window (the launcher back, the display row re-read, the
// crash note from the run log, the offer to translate SPU code the game met).
//
// The decisions are plain functions of values, any thread; play, on_game_exit and
// toggle_sim60 run on the window thread only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace launcher {

// ---- Decisions ---------------------------------------------------------------------------

// The folders on the game's command line.
struct GameFolders {
  std::filesystem::path exe;      // the built game (Setup::game_exe)
  std::filesystem::path data;     // the game data folder
  std::filesystem::path user;     // the player's folder (user_dir)
  std::filesystem::path disc;     // the game's folder
  std::filesystem::path flash;    // Setup::flash_dir
  std::filesystem::path records;  // where the game records SPU code it had no translation for
};

// The game's whole command line: each path through quote_arg, the pieces in their fixed order,
// " --safe-mode" last for a safe-mode start.
std::wstring game_command_line(const GameFolders& f, bool safe_mode);

inline constexpr const wchar_t* kKeysQuestion =
    L"The game's script files need your keys.txt, and it is not in place (the port has no keys; the "
    L"README says what the file holds).\n\nYes: choose keys.txt now\nNo: start anyway (the game stops "
    L"when it reads its scripts; the run log says why)\nCancel: do not start";

// Whether Play asks about keys.txt first: its keys.txt is not right and the game has never
// decrypted its scripts.
bool keys_question_needed(bool keys_ok, bool scripts_cached);

// What Play does with VKMR_VSYNC_FORCE in the launcher's environment before a start.
enum class VsyncChange { Set, Remove, Leave };
// Set while the 60-steps option is on; removed once it is off again, but only when the launcher
// set it itself (a value the player's own environment gave stays).
VsyncChange vsync_change(bool sim60, bool set_by_launcher);

// The log of the newest run: vkmr.log in the folder of <data>\runs whose name is greatest.
// Files there are ignored; empty when there is no run folder (or no game data folder).
std::filesystem::path newest_run_log(const std::filesystem::path& data);

// The error the game logged: after the first "] " of the first line that holds both " F " and
// "] ", from UTF-8 as shown_text makes it safe to show (a line's carriage return is not part of
// it; of an overlong line only its first 64 KiB count); none without such a line.
std::optional<std::wstring> fatal_error(std::istream& log);
// The same for a log file; none when it cannot be read.
std::optional<std::wstring> log_error(const std::filesystem::path& log);

// The status line's note after the game ended with a non-zero code: "The game stopped with an
// error", then ": " and the error or a full stop, then " Log: " and the log's path (empty
// without one).
std::wstring exit_note(const std::optional<std::wstring>& error, const std::filesystem::path& log);

// Whether the game's end offers to translate new SPU records: some, not the count the player
// declined last, and no Set up running.
bool spu_question_due(std::size_t records, std::size_t declined, bool setup_running);
std::wstring spu_question(std::size_t records);

// ---- The window --------------------------------------------------------------------------

// Starts the game: the keys question when needed, the command line, VKMR_VSYNC_FORCE after the
// 60-steps option, the process (the game data folder as its working folder, nothing inherited,
// outside any job of the launcher, so closing the launcher leaves it running), then the
// launcher minimised and a detached thread waiting for the game's end. The callers check the
// rule of PLAY (or of the safe-mode item); while a game runs it does nothing. A game that
// cannot be started: a message, and nothing else changes.
void play(bool safe_mode);

// WM_GAME_EXIT: the launcher back, the display row as the game left it, the note of a non-zero
// exit code, the buttons, and the SPU question. A message that arrives when no game runs (the
// end was handled already) is ignored.
void on_game_exit(WPARAM exit_code);

// The 60-steps option, as the More menu's item turns it: turning it on asks first, turning it
// off does not; saved in launcher.ini. The game gets it through its environment at the next Play.
void toggle_sim60();

}  // namespace launcher
