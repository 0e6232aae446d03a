// Where the game data folder goes: the decisions behind the place questions and the folder
// chooser, and the move of an install within a drive. No questions here (window/placement asks
// them); the functions keep no state and may run on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "install/install.h"

namespace launcher {

// Does not exist, or is a folder with nothing in it.
bool free_folder(const std::filesystem::path& p);

// The proposed safe place: port_appdata() + "Game data"; empty while Local AppData is unknown.
std::filesystem::path safe_place();

// ---- Before writing into the game data folder -----------------------------------------

enum class PlaceQuestion {
  None,         // go on without asking
  WhereToPut,   // no install yet: Local AppData (when offered), another folder, or keep it
  MoveInstall,  // an install: move it to Local AppData at once, or keep it
};

struct PlaceFacts {
  Risk risk = Risk::None;
  bool kept = false;              // the player chose to keep this folder
  bool has_install = false;       // the game data folder holds an install
  bool safe_free = false;         // the safe place does not exist or is empty
  bool safe_has_install = false;  // the safe place holds an install
  bool safe_same_volume = false;  // the safe place is on the game data folder's volume
};

struct PlacePlan {
  PlaceQuestion question = PlaceQuestion::None;
  bool offer_safe = false;  // WhereToPut: the Local AppData choice is offered (and is the default)
};

PlacePlan place_plan(const PlaceFacts& f);

// ---- Choosing a folder ----------------------------------------------------------------

// Where the game data goes for a folder the player chose: a folder that exists, is not empty,
// holds no install and is not itself named "VKMR Port" gets a new folder VKMR Port inside it;
// any other folder is used itself.
std::filesystem::path data_folder_for(const std::filesystem::path& chosen);

enum class PickCheck {
  Ok,
  Temp,         // refused: a temporary folder
  GameFolders,  // refused: inside the game's folder or the decrypted files' folder
  Risky,        // Downloads or cloud-synced: the player confirms or picks again
};
// The judgement of a folder for the game data; disc and files count only when set.
PickCheck pick_check(const std::filesystem::path& folder, Risk risk, const std::filesystem::path& disc,
                     const std::filesystem::path& files);

// ---- Changing the folder of an install ------------------------------------------------

struct ChangePlan {
  bool ask = false;         // the current install may move or stay: ask
  bool offer_move = false;  // the move is offered (same volume)
};
// installed: the current folder holds an install; target_installed: the new one does.
ChangePlan change_plan(bool installed, bool target_installed, bool same_volume);

// ---- Moving -----------------------------------------------------------------------------

// `p` moved along with its root: unchanged when it does not lie inside `from`.
std::filesystem::path rebase(const std::filesystem::path& p, const std::filesystem::path& from,
                             const std::filesystem::path& to);

// Moves the game data folder `from` to `to` by renaming it (within one volume only; nothing is
// copied), replacing an empty folder at `to`, then deletes the moved build's CMake cache
// (build\CMakeCache.txt and build\CMakeFiles) so that the next Set up configures anew. Empty
// text on success, else a sentence for the player (UTF-8). The deletion never follows links.
// Both folders' locks (base/data_lock.h) are held from before the rename to the end: refused
// when another owner holds either, with data_busy_text, and nothing changed. `before_rename`
// runs once every check has passed, right before the rename (the caller records the move
// there, so that a launcher ended in the middle finds the game data on either side).
std::string move_data(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::function<void()>& before_rename = {});

}  // namespace launcher
