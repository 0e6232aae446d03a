// The drive a game data folder lies on, judged for what would break Set up long after it
// started: a network drive, a file system that cannot hold the largest file the build writes,
// too little free space. The judgement is a plain function of the facts; drive_facts and
// local_drives are the thin reads from the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

// FAT32 holds no file of 4 GiB or more.
inline constexpr std::uint64_t kFat32LargestFile = 0xFFFFFFFFull;

struct DriveInfo {
  std::filesystem::path root;         // "D:\", a mounted folder, or "\\server\share\"
  bool remote = false;                // a network drive (DRIVE_REMOTE) or a share (UNC path)
  bool fixed = false;                 // a local hard disk or SSD (DRIVE_FIXED)
  std::wstring file_system;           // "NTFS", "FAT32", "exFAT"...; empty when not known
  std::optional<std::uint64_t> free;  // bytes free for this user; none when not known
};

enum class DriveFault { None, Network, FileTooLarge, NoSpace };

struct DriveVerdict {
  DriveFault fault = DriveFault::None;
  std::wstring row;   // the game data row's text (one line)
  std::wstring text;  // what is wrong, then which place works: one sentence each
};

// The file system cannot hold a file of `bytes` (FAT32 and FAT: over kFat32LargestFile).
bool file_too_large_for(const std::wstring& file_system, std::uint64_t bytes);

// The first of `drives` other than `not_root` that is fixed, local, holds a file of `largest`
// bytes and has at least `needed` bytes free; nullptr when none does.
const DriveInfo* working_drive(const std::vector<DriveInfo>& drives, const std::filesystem::path& not_root,
                               std::uint64_t needed, std::uint64_t largest);

// The first of: a network drive; a file system that cannot hold `largest` bytes in one file
// (judged only when largest is given); less free space than `needed` (judged only when both
// are known). `others` are the drives of this PC, one of which the text names as the place
// that works.
DriveVerdict judge_drive(const std::filesystem::path& folder, const DriveInfo& drive, std::uint64_t needed,
                         std::uint64_t largest, const std::vector<DriveInfo>& others);

// The drive of `folder` (of its nearest existing folder, as free space is counted): its root,
// type, free space and, with `file_system`, its file system (asking for it makes Wine read the
// device). A UNC path is remote whatever Windows says of it.
DriveInfo drive_facts(const std::filesystem::path& folder, bool file_system);

// The fixed drives of this PC (GetLogicalDriveStringsW), each with drive_facts.
std::vector<DriveInfo> local_drives();

}  // namespace launcher
