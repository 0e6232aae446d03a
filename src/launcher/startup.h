// Start-up decisions and the launcher's state file launcher.ini, as plain functions of
// values; wWinMain (main.cpp) applies them.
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
// towlower of every UTF-16 unit.
std::wstring lower_units(const std::wstring& text);

}  // namespace launcher
