// The game data folder's place from the window: the place questions before Prepare files or
// Set up write into it, the folder chooser with its checks, the "Change..." button, taking a
// new folder and moving an install within a drive. Window thread only: the questions are
// modal and run their own message loop, so worker notifications arrive while one is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "install/install.h"
#include "install/placement.h"
#include "window/questions.h"

namespace launcher {

// ---- The words, as plain functions --------------------------------------------------------

// No install yet: Local AppData (when offer_safe, the default), another folder, or keep it.
// needed: what Set up puts there; safe_free_bytes: free space on the safe place's drive.
Question where_to_put_question(const std::filesystem::path& where, Risk risk, const std::filesystem::path& safe,
                               bool offer_safe, std::uint64_t needed, std::uint64_t safe_free_bytes);
// An install in a risky place: move it to Local AppData (the default) or keep it.
Question move_install_question(const std::filesystem::path& where, Risk risk, const std::filesystem::path& safe,
                               std::uint64_t bytes);
// Change... on an install: move it there (only when offer_move, the default) or start anew there.
Question change_question(const std::filesystem::path& current, bool offer_move);

// The warning for a folder the chooser refuses; empty for Ok and Risky.
std::wstring refusal_text(PickCheck check);
// The Yes/No question for a Downloads or cloud-synced folder.
std::wstring risky_folder_text(const std::filesystem::path& folder, Risk risk);

// ---- The window's side ----------------------------------------------------------------

// Before Prepare files or Set up write into the game data folder: asks when the place is risky
// and not kept, and acts on the answer. True: go on; false: the player closed the question or
// cancelled (nothing changed then).
bool confirm_place();

// The folder chooser for the game data, repeated until a folder passes its checks; empty when
// cancelled. A chosen folder is created by the write probe. *risk_accepted (when given) tells
// whether the player kept a Downloads or cloud-synced folder ("Use this folder anyway?" Yes),
// which the caller then keeps (place_ok) once it took the folder.
std::filesystem::path pick_data_folder(const std::wstring& title, bool* risk_accepted = nullptr);

// The game data goes to `p` from now on: saves launcher.ini, copies older settings and saves,
// reloads the display row, redraws the game data row, records the install and re-reads the
// rows (which starts the checks).
void set_data(const std::filesystem::path& p);

// Moves the game data folder to `to` within its drive and takes it (the decrypted files'
// folder moves along when it lay inside). False after telling the player why it failed.
bool move_data_to(const std::filesystem::path& to);

// The "Change..." button: chooses another folder and moves the install there, starts a new one
// there or takes the install it holds.
void change_data_folder();

}  // namespace launcher
