// Start-up decisions and the launcher's state file launcher.ini, as plain functions of
// values; wWinMain (main.cpp) and load_paths/save_paths (state.cpp) apply them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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
  bool sim60 = false;
};

SavedPaths read_paths(const vkx::Ini& ini);
// Sets the written keys in place (never [paths] user); an empty document starts with the
// comment line.
void write_paths(vkx::Ini& ini, const SavedPaths& paths);

// Creates the folder (errors ignored), then probes it with a file created for writing and
// deleted on close.
bool writable(const std::filesystem::path& folder);

// The source tree around a launcher: of the launcher's folder and up to four folders above it,
// nearest first, the first that holds CMakeLists.txt, data\toolchain.txt and src\runtime.
std::filesystem::path find_sources(const std::filesystem::path& self);

}  // namespace launcher
