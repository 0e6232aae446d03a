// Choosing the player's keys.txt: the chooser, the judgement of its form and the copy into the
// game data folder. Window thread only (it asks and shows messages).
#pragma once

#include <filesystem>
#include <string>

namespace launcher {

// Copies `chosen` to `target` through <target>.tmp and one move over the target, so that a
// copy cut short (a failed write, or a launcher that ended before the move) leaves an older
// keys.txt whole; the next copy writes the same temporary file anew. Choosing the target itself
// works as well. An empty text when in place, else the sentence for the player.
std::string place_keys(const std::filesystem::path& chosen, const std::filesystem::path& target);

// Lets the player choose a keys.txt, judges its form (check_keys) and copies it to
// keys_file(g_cfg.data), replacing an older one; says what went wrong in a message box.
// True when a good keys.txt is in place. No key value is ever shown or logged.
bool choose_keys();

}  // namespace launcher
