// The saves commands of the More menu. Window thread only (they ask and show messages).
#pragma once

#include <filesystem>

namespace launcher {

// kMenuSavesOpen: creates the saves folder and opens it in Explorer.
void open_saves_folder();
// kMenuSavesBackup: backs the saves up and says where to (information box).
void back_up_saves();
// kMenuSavesRestore: lets the player choose a backup folder, then restore_from(it).
void restore_saves();
// The part of the restore after the folder was chosen: refuses a folder without saves (warning
// box), asks before replacing anything, restores and says how many saves arrived.
void restore_from(const std::filesystem::path& chosen);

}  // namespace launcher
