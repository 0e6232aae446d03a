// Start-up decisions and the launcher's state file launcher.ini, as plain functions of
// values; wWinMain (main.cpp) and load_paths/save_paths (state.cpp) apply them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ini.h"

namespace launcher {

// The single-instance key of a launcher file: its full path lower-cased one UTF-16 unit at a
// time, hashed with 64-bit FNV-1a over the 16-bit units.
std::uint64_t instance_hash(const std::wstring& path);
// "Local\VKMR-Port-Launcher-" followed by the hash in decimal.
std::wstring instance_mutex_name(const std::wstring& path);

// The first line of a launcher.ini that the launcher writes from scratch.
inline constexpr const char* kIniComment =
    "# VORANTH: KESSMARE launcher: the locations chosen in the launcher";

// What launcher.ini holds for the launcher.
struct SavedPaths {
  std::filesystem::path disc, files, install, rpcs3, pup, place_ok, user;
  // [paths] moving_from: a move of the game data from this folder to `install` began and its
  // end was not saved yet (the launcher may have ended in the middle); empty: none.
  std::filesystem::path moving_from;
  bool sim60 = false;
  // The keys whose values could not be read ("disc", ..., "sim60"): a value that is no UTF-8
  // text (saved in another code page), or every key when the file itself could not be read.
  // They read as empty and off.
  std::vector<std::string> unread;
  bool operator==(const SavedPaths&) const = default;
};

// Each key on its own, so that one value that cannot be read costs that value only. Paths are
// read with get_exact.
SavedPaths read_paths(const vkx::Ini& ini);
// What a launcher.ini that exists but cannot be read gives: the defaults, every key unread.
SavedPaths unread_paths();
// Sets the written keys in place (never [paths] user; paths through set_exact, so that a
// folder comes back whatever its names hold); an empty document starts with the comment line.
// moving_from is written while a move runs and removed otherwise.
// A key that `read` lists as unread keeps the file's value while `paths` still holds what was
// read for it (the player has not changed it), and so does a path that UTF-8 cannot hold.
// Returns the unread keys it kept.
std::vector<std::string> write_paths(vkx::Ini& ini, const SavedPaths& paths, const SavedPaths& read = {});

// Where the game data is once launcher.ini says that a move from `from` to `to` began (the
// move is one rename, and `to` was missing or empty before it): at `to` when that holds
// anything, else still at `from`. `from` itself may hold something again after the rename (an
// older launcher unpacking its sources there), so only `to` tells.
std::filesystem::path moved_place(const std::filesystem::path& from, const std::filesystem::path& to,
                                  bool to_holds_entries);
// The same, looking at `to` on the disk (a folder with at least one entry; links followed).
std::filesystem::path moved_place(const std::filesystem::path& from, const std::filesystem::path& to);
// The game data folder that the saved paths name: `install`, or for a move that began, where
// moved_place finds it.
std::filesystem::path settled_install(const SavedPaths& paths);

// Where launcher.ini lives: in the launcher's folder when that can be written, else in the
// per-user folder. Empty when neither is a full path (no Local AppData): then nothing is read
// or written, and never a path against the current folder.
std::filesystem::path ini_place(const std::filesystem::path& self_dir, bool self_dir_writable,
                                const std::filesystem::path& appdata);
// The status line's note when launcher.ini or the game data has no place; empty when both do.
std::wstring place_note(bool ini_placed, bool data_placed);

// Creates the folder (errors ignored), then probes it with a file created for writing and
// deleted on close. A folder that is no full path is not writable: nothing is created
// against the current folder.
bool writable(const std::filesystem::path& folder);

// The source tree around a launcher: of the launcher's folder and up to four folders above it,
// nearest first, the first that holds CMakeLists.txt, data\toolchain.txt and src\runtime.
std::filesystem::path find_sources(const std::filesystem::path& self);

}  // namespace launcher
