// Set up: the game data folder's layout and the folders a Set up works on.
#pragma once

#include <filesystem>

namespace launcher {

// The four folders a Set up works on; any may be empty.
struct SetupConfig {
  std::filesystem::path src;    // the port's sources (CMakeLists.txt, data\, src\)
  std::filesystem::path data;   // the game data folder
  std::filesystem::path disc;   // the game's folder (holds PS3_GAME), read in place
  std::filesystem::path files;  // the player's decrypted files (in it or below it)
};

}  // namespace launcher
