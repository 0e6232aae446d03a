// The pinned build tools of the port's sources (data\toolchain.txt) as Set up uses them: the
// list, the tools' PATH prefix, cmake.exe, and fetching one tool's archive. The list is read
// afresh on each call; nothing here throws. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "setup/download.h"  // DownloadLimits
#include "setup/setup.h"     // SetupConfig, tools_dir
#include "toolchain_text.h"

namespace launcher {

using Tool = vkx::toolchain::Tool;

// What <src>\data\toolchain.txt gives Set up: its rows in file order, or else the sentence for
// the player that says what is wrong with the file (then no rows):
//   "data\toolchain.txt is missing from the port's folder."
//   "data\toolchain.txt in the port's folder cannot be read."
//   "data\toolchain.txt in the port's folder is not UTF-8 text." (a UTF-16 file, say)
//   "data\toolchain.txt in the port's folder lists no tools." (comments and short lines only)
//   "data\toolchain.txt in the port's folder is refused: the row of NAME " + what its first
//   unsafe field (vkx::toolchain::unsafe_field) names + ", which is not " + where it must be +
//   "." (a field that reaches outside tools\ or downloads\ refuses the whole list, before
//   anything is fetched).
// A UTF-8 byte-order mark at the start is passed over.
struct ToolList {
  std::vector<Tool> tools;
  std::string error;
};
ToolList load_toolchain(const std::filesystem::path& src);

// load_toolchain's rows: none when the file is missing, cannot be read, holds no valid row or
// is refused.
std::vector<Tool> read_toolchain(const std::filesystem::path& src);

// For each row of use "build", in file order, tools\ + its path in the game data folder
// (backslashes), joined by ";"; empty when there is no such row or no game data folder.
// Whether the tool of a row is installed: what its row names to check is there. A check that
// names a file counts when the file is there; one that names a folder (the form of the present
// list) counts when the folder is there and the row's PATH folder holds its program (cmake.exe
// for the "cmake" row, any program for the others), so a folder whose program went missing is
// unpacked again. Never follows a folder link.
bool tool_installed(const SetupConfig& c, const Tool& t);

std::wstring tool_path_prefix(const SetupConfig& c);

// cmake.exe in tools\ + the path of the first row named "cmake", whatever its use; without
// such a row (or without a game data folder) the bare name, which Windows then searches for.
std::filesystem::path cmake_exe(const SetupConfig& c);

// downloads\ + the archive's file name (the last component of its address) in the game data
// folder; empty without a game data folder. The name is a plain one in rows load_toolchain gives.
std::filesystem::path archive_path(const SetupConfig& c, const Tool& tool);

// The status while an archive downloads: "Downloading NAME", and once the size is known
// "Downloading NAME: R / T MB" (received and total in MiB, no decimals).
std::string download_status(const std::string& name, std::uint64_t received, std::uint64_t total);

// How fetch_archive reports, on its own thread. Any member may be empty.
struct FetchReport {
  std::function<void(const std::string& line)> log;     // a line for the setup log
  std::function<void(const std::string& text)> status;  // a new status text: the moment to notify
  std::function<void(double share)> progress;           // the share of the archive received,
                                                        // before each status while the size is known
};

// How fetch_archive ended: the archive is in place with its pinned digest (neither set), the
// download was cancelled (no sentence: Set up stops without a failure), or it failed.
struct Fetched {
  bool cancelled = false;
  std::string error;  // the sentence for the player
};

// Makes sure `archive` holds the tool's archive with its pinned SHA-256. A regular file that
// has it already is left as it is, nothing downloaded. Otherwise logs "downloading " + the
// address, reports the status "Downloading NAME" and downloads the address to `archive`,
// reporting progress and download_status while the size is known. Then: a cancel ends it
// cancelled (whatever the download said); a failed download gives "Download of NAME failed: "
// + its reason; an archive whose digest still differs is deleted, with "The downloaded NAME
// archive does not match its pinned SHA-256 (data\toolchain.txt)." Blocks; `cancel` may be set
// from any thread.
// `limits` bound the download (tests lower them; Set up uses the defaults).
Fetched fetch_archive(const Tool& tool, const std::filesystem::path& archive, const FetchReport& report,
                      const std::atomic<bool>& cancel, const DownloadLimits& limits = {});

}  // namespace launcher
