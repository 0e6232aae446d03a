// Choosing the player's keys.txt: the chooser, the judgement of its form and the copy into the
// game data folder. Window thread only (it asks and shows messages).
#pragma once

namespace launcher {

// Lets the player choose a keys.txt, judges its form (check_keys) and copies it to
// keys_file(g_cfg.data), replacing an older one; says what went wrong in a message box.
// True when a good keys.txt is in place. No key value is ever shown or logged.
bool choose_keys();

}  // namespace launcher
