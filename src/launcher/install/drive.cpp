/*
 * Judges whether the drive under a game data folder can carry the build, and names another drive
 * when it cannot. drive_facts and local_drives ask Windows; judge_drive and working_drive only
 * compare the facts they are given. The list from local_drives reaches judge_drive as `others`,
 * where what_works looks for a drive to recommend. An unknown fact is no fault in the judged
 * drive, but it rules a drive out as a recommendation.
 */
#include "install/drive.h"

#include <windows.h>

#include "base/file_info.h"
#include "base/text.h"
#include "window/rules.h"

namespace fs = std::filesystem;

namespace launcher {

// The limit itself still fits: 4294967295 bytes pass, 4294967296 do not. An empty, unknown file
// system counts as able to hold the file.
bool file_too_large_for(const std::wstring& file_system, std::uint64_t bytes) {
  const std::wstring fs_name = lower_units(file_system);
  return (fs_name == L"fat32" || fs_name == L"fat" || fs_name == L"fat16" || fs_name == L"fat12") &&
         bytes > kFat32LargestFile;
}

// The result points into `drives` and is valid only while that vector lives unchanged.
const DriveInfo* working_drive(const std::vector<DriveInfo>& drives, const fs::path& not_root, std::uint64_t needed,
                               std::uint64_t largest) {
  for (const DriveInfo& d : drives) {
    if (!d.fixed || d.remote || !d.free || *d.free < needed) continue;
    if (!not_root.empty() && lower_units(d.root.wstring()) == lower_units(not_root.wstring())) continue;
    // file_too_large_for accepts an unknown file system, so the empty name needs its own test
    // before a drive is recommended.
    if (d.file_system.empty() || file_too_large_for(d.file_system, largest)) continue;
    return &d;
  }
  return nullptr;
}

namespace {

// "A folder on D:\ (NTFS, 120.0 GB free) works.", or what such a drive must offer when this PC
// has none.
std::wstring what_works(const std::vector<DriveInfo>& others, const fs::path& not_root, std::uint64_t needed,
                        std::uint64_t largest) {
  // free can be read unchecked here, because working_drive passes over drives whose free space is
  // unknown.
  if (const DriveInfo* d = working_drive(others, not_root, needed, largest))
    return L"A folder on " + d->root.wstring() + L" (" + d->file_system + L", " + size_text(*d->free) +
           L" free) works.";
  return L"A folder on a local NTFS drive with " + size_text(needed) + L" free works.";
}

}  // namespace

// Only the first fault is reported, so a full network drive is just a network drive. Free space
// equal to `needed` is enough.
DriveVerdict judge_drive(const fs::path& folder, const DriveInfo& drive, std::uint64_t needed, std::uint64_t largest,
                         const std::vector<DriveInfo>& others) {
  DriveVerdict v;
  const std::wstring path = folder.wstring(), root = drive.root.wstring();
  if (drive.remote) {
    v.fault = DriveFault::Network;
    v.row = L"It is on a network drive, where the build breaks (Change...).";
    v.text = path + L" is on a network drive: Set up writes thousands of files there for an hour, and one "
                    L"dropped connection breaks the build. " +
             what_works(others, drive.root, needed, largest);
  } else if (largest != 0 && file_too_large_for(drive.file_system, largest)) {
    v.fault = DriveFault::FileTooLarge;
    v.row = L"Its drive (" + drive.file_system + L") cannot hold a file of " + size_text(largest) + L" (Change...).";
    v.text = path + L" is on a " + drive.file_system + L" drive, which holds no file over 4 GB, and Set up writes one of " +
             size_text(largest) + L". " + what_works(others, drive.root, needed, largest);
  } else if (needed != 0 && drive.free && *drive.free < needed) {
    v.fault = DriveFault::NoSpace;
    v.row = L"Its drive has " + size_text(*drive.free) + L" free; Set up needs " + size_text(needed) + L" (Change...).";
    v.text = L"Set up needs " + size_text(needed) + L" on " + root + L" at its fullest, and the drive has " +
             size_text(*drive.free) + L" free. " + what_works(others, drive.root, needed, largest);
  }
  return v;
}

namespace {

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// \\server\share\... or \\?\UNC\server\share\...; not \\?\C:\ nor a device (\\.\).
bool is_share(const fs::path& p) {
  const std::wstring& s = p.native();
  if (s.size() < 3 || !separator(s[0]) || !separator(s[1])) return false;
  if (s[2] == L'?' || s[2] == L'.')
    return s.size() > 7 && separator(s[3]) && lower_units(s.substr(4, 3)) == L"unc" && separator(s[7]);
  return !separator(s[2]);
}

}  // namespace

DriveInfo drive_facts(const fs::path& folder, bool file_system) {
  DriveInfo d;
  fs::path dir = folder;
  while (!dir.empty() && !is_dir(dir)) {
    fs::path up = dir.parent_path();
    if (up == dir) break;
    dir = std::move(up);
  }
  const bool unc = is_share(folder);
  wchar_t mount[MAX_PATH + 1] = {};
  // Without an existing folder, or when Windows names no mount point, the root is taken from the
  // path's text.
  if (!dir.empty() && GetVolumePathNameW(dir.c_str(), mount, MAX_PATH))
    d.root = mount;
  else
    d.root = folder.root_path();
  const UINT type = GetDriveTypeW(d.root.c_str());
  d.remote = unc || type == DRIVE_REMOTE;
  d.fixed = type == DRIVE_FIXED && !d.remote;
  wchar_t name[MAX_PATH + 1] = {};
  if (file_system && GetVolumeInformationW(d.root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH)) d.file_system = name;
  ULARGE_INTEGER avail{};
  // A trailing separator: a share's root (\\server\share\) must be named with one.
  if (!dir.empty() && is_dir(dir) && GetDiskFreeSpaceExW((dir / L"").c_str(), &avail, nullptr, nullptr))
    d.free = avail.QuadPart;
  return d;
}

std::vector<DriveInfo> local_drives() {
  std::vector<DriveInfo> drives;
  wchar_t buffer[256] = {};
  const DWORD n = GetLogicalDriveStringsW(255, buffer);
  // A result above 255 is the size the buffer should have had, not a length written to it.
  if (n == 0 || n > 255) return drives;
  // The strings lie end to end, each with its own terminator, and an empty one ends the list; the
  // step skips one string and its terminator.
  for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1) {
    // Only fixed drives are asked more: a removable or optical drive without a medium may wait.
    if (GetDriveTypeW(p) != DRIVE_FIXED) continue;
    drives.push_back(drive_facts(p, true));
  }
  return drives;
}

}  // namespace launcher
