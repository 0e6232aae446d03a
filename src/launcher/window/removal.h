// Removing the game data from the window: the question with every kind and its size, the
// worker that deletes, and the end, after which the launcher closes. Window thread only,
// unless a comment says otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "install/removal.h"
#include "window/questions.h"

namespace launcher {

// The question's words for these items of the game data folder `data` and the player's folder
// `user`.
struct RemovalWords {
  std::wstring main;     // "Remove the game data?"
  std::wstring content;  // every kind with its size, the total, what stays
  std::wstring check;    // the check box that also moves the player's folder aside
  std::wstring details;  // every path, one a line
};
RemovalWords removal_words(const std::vector<RemoveItem>& items, const std::filesystem::path& data,
                           const std::filesystem::path& user);

// The final question's main instruction and text for what the removal did, given the
// launcher's folder.
Question removed_question(const RemoveResult& result, const std::filesystem::path& launcher_dir);

// The More menu's "Remove game data...": asks, and on Remove takes the game data folder's lock
// and starts the worker (a detached thread with copies of what it needs, COM in a
// multithreaded apartment), which posts WM_REMOVED with its RemoveResult. Another launcher
// working in the folder: says so and removes nothing.
void remove_game_data();

// WM_REMOVED: the worker's result, owned from here on (null: nothing to show). A failed backup
// is shown and the launcher stays; otherwise the install is forgotten, launcher.ini deleted,
// the final question asked and the window destroyed.
void on_removed(RemoveResult* result);

}  // namespace launcher
