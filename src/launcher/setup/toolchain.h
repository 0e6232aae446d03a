// The pinned build tools of the port's sources (data\toolchain.txt) as Set up uses them. Each
// call reads the file afresh and never throws; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "setup/setup.h"  // SetupConfig, tools_dir
#include "toolchain_text.h"

namespace launcher {

using Tool = vkx::toolchain::Tool;

// The rows of <src>\data\toolchain.txt in file order; none when the file is missing, cannot be
// read or holds no valid row.
std::vector<Tool> read_toolchain(const std::filesystem::path& src);

// For each row of use "build", in file order, tools\ + its path in the game data folder
// (backslashes), joined by ";"; empty when there is no such row or no game data folder.
std::wstring tool_path_prefix(const SetupConfig& c);

// cmake.exe in tools\ + the path of the first row named "cmake", whatever its use; without
// such a row (or without a game data folder) the bare name, which Windows then searches for.
std::filesystem::path cmake_exe(const SetupConfig& c);

}  // namespace launcher
