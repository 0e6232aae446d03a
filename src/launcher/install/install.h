// Install management: where this Windows user's folders are, where the launcher keeps its
// per-user files, how paths compare, which places are poor homes for the game data, and
// what a game data folder already holds.
//
// Every function here keeps no state and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "install/drive.h"

namespace launcher {

// ---- User folders ---------------------------------------------------------------------

// The standard folders of the current user that the launcher uses.
enum class UserFolder { LocalAppData, Desktop, StartMenuPrograms, Downloads, SavedGames };

// The folder as Windows reports it; empty when Windows cannot give it. SavedGames is created
// when it is missing.
std::filesystem::path known_folder(UserFolder folder);

// The launcher's per-user folder, <Local AppData>\VKMR Port; empty when Local AppData is
// unknown.
std::filesystem::path port_appdata();

// ---- Comparing paths ------------------------------------------------------------------
// The one rule for comparing paths: one full form for every spelling, case-insensitive, by
// whole components.

// The comparable text of a path, the same the write guard compares (vkx::comparable_path):
// absolute (against the current folder), no \\?\ or \\.\ prefix, long names instead of 8.3
// short names, no stream suffixes, backslashes, every unit lower-cased, trailing separators
// dropped except from a drive root. Errors on the way are ignored; an empty path gives an
// empty text.
std::wstring normal_text(const std::filesystem::path& p);

// Whether the normalised text child names parent or something below it. A drive root
// ("c:\") holds every path of its drive. Empty texts are inside nothing.
bool inside_text(const std::wstring& child, const std::wstring& parent);

// The child lies in the parent or is it. False when either path is empty.
bool inside(const std::filesystem::path& child, const std::filesystem::path& parent);

// Both paths are non-empty and each lies inside the other.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The volume a path lies on, lower-cased: its GUID name ("\\?\volume{...}\") or, for a volume
// without one, its mount point. A path that does not exist yet is judged by its nearest
// existing ancestor. Empty when no volume is known.
std::wstring volume_of(const std::filesystem::path& p);

// Both paths lie on one known volume (so a move between them is a rename).
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- Risky places ---------------------------------------------------------------------

// Why a folder is a poor place for the game data.
enum class Risk { None, Downloads, Cloud, Temp };

// The folders a cloud service syncs for this user, in this order: the OneDrive environment
// variables, the OneDrive accounts of HKCU, the sync roots registered for the user's SID
// under HKLM. Read afresh on every call; anything unreadable is skipped.
std::vector<std::filesystem::path> cloud_roots();

// The places place_risk judges against, as read from the system at one moment.
struct RiskyPlaces {
  std::filesystem::path temp;                 // GetTempPathW; empty when unknown
  std::vector<std::filesystem::path> clouds;  // cloud_roots()
  std::filesystem::path downloads;            // known_folder(Downloads); empty when unknown
};
RiskyPlaces risky_places();

// The first match of: inside temp, inside a cloud root, inside downloads.
Risk place_risk(const std::filesystem::path& dir, const RiskyPlaces& places);
// The same against the system's places as they are now (registry and environment read anew).
Risk place_risk(const std::filesystem::path& dir);

// One sentence for the player; empty for None.
std::wstring risk_text(Risk risk);

// ---- Whether the build can use a game data folder -------------------------------------

// Windows' limit for a path while long paths are off (MAX_PATH), its terminating null included.
inline constexpr std::size_t kPathLimit = 260;
// The longest path Set up makes below the game data folder, in UTF-16 units after the folder's
// own path and its separator, for the tools that keep to kPathLimit while long paths are off.
// Measured on the testbed by a whole Set up (the window test of the first Set up walks the
// folder and the tool archives as tar.exe unpacks them): 100, the compiler's
// downloads\llvm-mingw-20260908-ucrt-x86_64.zip.unpack\llvm-mingw-20260908-ucrt-x86_64\bin\clang++.exe.
// The real port's build goes about as deep: Ninja (which keeps to the limit) builds CMake's
// compiler checks in build\CMakeFiles\CMakeScratch\TryCompile-<id>\CMakeFiles\cmTC_<id>.dir
// (about 100 with the file names) and the port's own objects below the target's folder in
// build\CMakeFiles. 130 keeps a margin above both.
inline constexpr std::size_t kDeepestBelowData = 130;
// The longest game data folder path the build can use while long paths are off: 128.
inline constexpr std::size_t kLongestDataPath = kPathLimit - 1 - 1 - kDeepestBelowData;

// Windows lets programs that ask for it use paths longer than kPathLimit: the value
// LongPathsEnabled of HKLM\SYSTEM\CurrentControlSet\Control\FileSystem is 1.
bool long_paths_enabled();

// Why the build cannot use a game data folder.
enum class FolderFault {
  None,
  Semicolon,    // its path holds ";", which the tools' PATH cannot carry
  TooLong,      // the build's files below it would pass kPathLimit (long paths are off)
  File,         // a file stands at its place or at a folder's above it
  NoRoot,       // its drive does not exist, or its network share cannot be reached
  CannotMake,   // it does not exist and cannot be made
  CannotWrite,  // no file can be created in it
  Network,       // it is on a network drive (judge_drive)
  FileTooLarge,  // its file system cannot hold the largest file the build writes
  NoSpace,       // its drive has less free space than Set up needs at its fullest
};

// What the judgement of a game data folder is made from.
struct FolderFacts {
  std::filesystem::path path;      // the folder as the tools are given it
  std::size_t length = 0;          // its full path's length (normal_text), in UTF-16 units
  bool long_paths = false;         // long_paths_enabled()
  FolderFault disk = FolderFault::None;  // File, NoRoot, CannotMake, CannotWrite, or None
  std::filesystem::path at;        // File: the file; NoRoot: the missing root
  std::wstring reason;             // CannotMake, CannotWrite: Windows' own message
  DriveInfo drive;                 // the drive it lies on (drive_facts); nothing known without a root
  std::uint64_t needed = 0;        // bytes Set up needs there at its fullest; 0: not judged
  std::uint64_t largest = 0;       // the largest file the build writes; 0: not judged
  std::vector<DriveInfo> others;   // this PC's fixed drives, for the place that works
};

struct FolderVerdict {
  FolderFault fault = FolderFault::None;
  std::wstring row;   // the game data row's text (one line)
  std::wstring text;  // what is wrong and what would work, one sentence each
};

// The first of: ";" in the path, a path longer than kLongestDataPath while long paths are off,
// what the disk said, what its drive is (judge_drive: a network drive, a file system that
// cannot hold `largest`, less free space than `needed`).
FolderVerdict judge_data_folder(const FolderFacts& f);

// The facts of the game data folder from the disk. With `make` the folder is made first, as
// Set up makes it, and a probe file is created in it and deleted; without, nothing is changed
// or written, except that a folder that holds an install (has_install) is probed too (Set up
// would write there without asking): a folder yet to be made is judged by what stands in its
// way only. Its drive's facts are read too, and this PC's fixed drives; `needed` and
// `largest` are passed on to the judgement (0: that is not judged).
FolderFacts data_folder_facts(const std::filesystem::path& data, bool make, std::uint64_t needed = 0,
                              std::uint64_t largest = 0);

// ---- What a game data folder holds ----------------------------------------------------

// Set up finished there at least once (state\built.txt is a regular file).
bool has_build(const std::filesystem::path& data);
// A build, imported game files or decrypted files made by Prepare files. Downloaded build
// tools or unpacked sources alone are no install.
bool has_install(const std::filesystem::path& data);

// Removes what the launcher alone put into a game data folder, when that is all it holds: the
// sources a release launcher unpacked (source\ with their stamp file .launcher-source) and what
// their unpacking leaves for a moment (source.new\, source.zip.tmp). Never enters a folder
// link. True when the folder holds nothing afterwards; a folder holding anything else is left
// as it is (false).
bool clear_own_leftovers(const std::filesystem::path& data);

// The size of a file, or of all files below a folder (links to folders are not followed,
// folders that cannot be listed are skipped); 0 for a missing path.
std::uint64_t path_bytes(const std::filesystem::path& p);

}  // namespace launcher
