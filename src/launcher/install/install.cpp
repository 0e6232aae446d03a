/*
 * Finds the user's folders, compares paths and volumes, and judges whether a folder suits the game
 * data. Facts and judgement are kept apart: risky_places collects the places that place_risk
 * compares with, and data_folder_facts collects what judge_data_folder turns into a fault and its
 * texts without touching the disk. The comparisons go through normal_text and inside_text. Places
 * that cannot be determined come back empty, and an empty path is inside nothing. has_install also
 * decides whether data_folder_facts may try a write in a folder it was not told to make.
 */
#include "install/install.h"

#include <windows.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <string_view>

#include "base/error_text.h"
#include "base/file_info.h"
#include "base/handles.h"
#include "base/text.h"
#include "file.h"
#include "known_inputs.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// ---- Registry and account -------------------------------------------------------------

RegKey open_for_reading(HKEY root, const wchar_t* path) {
  // A key that is missing or may not be read gives an empty RegKey, which the callers test in
  // their if.
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  return RegKey(key);
}

// Names of the subkeys, enumerated by index until enumeration fails.
std::vector<std::wstring> subkey_names(HKEY key, DWORD max_chars) {
  std::vector<std::wstring> names;
  std::wstring name(max_chars + 1, L'\0');
  for (DWORD i = 0;; ++i) {
    // Set anew in each round, because RegEnumKeyExW replaces it with the length of the name it
    // found; a short name would otherwise leave too little room for a longer one after it.
    DWORD len = max_chars + 1;
    if (RegEnumKeyExW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), len);
  }
  return names;
}

// A REG_SZ value of at most 1040 bytes; empty when missing, of another type or too long.
std::wstring read_text_value(HKEY key, const std::wstring& subkey, const wchar_t* value) {
  wchar_t buf[520];
  DWORD bytes = sizeof buf;
  if (RegGetValueW(key, subkey.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &bytes) !=
      ERROR_SUCCESS)
    return {};
  return buf;  // RegGetValueW terminates the text
}

// The current user's security identifier as text ("S-1-5-21-..."); empty when unknown.
std::wstring user_sid_text() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  // This first call is expected to fail and only reports the size: the identifier lies behind the
  // TOKEN_USER structure and varies in length.
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> info(size);
  if (!GetTokenInformation(raw, TokenUser, info.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text))
    return {};
  // Windows allocated the text and `owned` frees it. The returned string is copied from it before
  // `owned` is destroyed.
  LocalText owned(text);
  return text;
}

fs::path temp_folder() {
  wchar_t buf[261];
  DWORD n = GetTempPathW(261, buf);
  // On success n is the length without the terminator. When the buffer is too small it is the size
  // needed, and buf holds no usable path.
  if (n == 0 || n >= 261) return {};
  return fs::path(std::wstring(buf, n));
}

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

}  // namespace

// ---- User folders ---------------------------------------------------------------------

fs::path known_folder(UserFolder folder) {
  const KNOWNFOLDERID* id = &FOLDERID_LocalAppData;
  DWORD flags = 0;
  switch (folder) {
    case UserFolder::LocalAppData: id = &FOLDERID_LocalAppData; break;
    case UserFolder::Desktop: id = &FOLDERID_Desktop; break;
    case UserFolder::StartMenuPrograms: id = &FOLDERID_Programs; break;
    case UserFolder::Downloads: id = &FOLDERID_Downloads; break;
    // The one folder that Windows is asked to create when it is missing; the others are only
    // looked up, and a missing one ends in an empty path.
    case UserFolder::SavedGames: id = &FOLDERID_SavedGames; flags = KF_FLAG_CREATE; break;
  }
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(*id, flags, nullptr, &raw);
  CoTaskText text(raw);  // freed on failure too, as the call asks
  if (FAILED(hr) || !raw) return {};
  return fs::path(raw);
}

fs::path port_appdata() {
  fs::path local = known_folder(UserFolder::LocalAppData);
  // Without Local AppData a bare "VKMR Port" would name a folder below the current one.
  if (local.empty()) return {};
  return local / L"VKMR Port";
}

// ---- Comparing paths ------------------------------------------------------------------

std::wstring normal_text(const fs::path& p) { return vkx::comparable_path(p); }

// Compares unit by unit, so both texts must already be in the form normal_text gives. The test for
// empty texts also keeps parent.back() below defined.
bool inside_text(const std::wstring& child, const std::wstring& parent) {
  if (child.empty() || parent.empty()) return false;
  if (child == parent) return true;
  if (child.size() <= parent.size() || child.compare(0, parent.size(), parent) != 0) return false;
  const wchar_t next = child[parent.size()];
  return next == L'\\' || next == L'/' || parent.back() == L'\\';
}

bool inside(const fs::path& child, const fs::path& parent) {
  // An unknown place, such as an empty temp folder in RiskyPlaces, thereby contains nothing.
  if (child.empty() || parent.empty()) return false;
  return inside_text(normal_text(child), normal_text(parent));
}

// Two texts lie inside each other only when they are equal. Going through inside_text also keeps
// two empty texts from counting as the same place.
bool same_path(const fs::path& a, const fs::path& b) {
  const std::wstring x = normal_text(a), y = normal_text(b);
  return inside_text(x, y) && inside_text(y, x);
}

std::wstring volume_of(const fs::path& p) {
  // Made absolute first, because the parents of a relative path run out in an empty path before
  // they reach a drive.
  fs::path at = absolute_or_same(p);
  // A folder that is yet to be created is judged by its nearest existing ancestor.
  for (;;) {
    if (at.empty()) break;
    std::error_code ec;
    if (fs::exists(at, ec)) break;
    fs::path up = at.parent_path();
    // A root is its own parent; without this test a drive that does not exist would keep the loop
    // running for ever.
    if (up == at) break;
    at = std::move(up);
  }
  if (at.empty()) return {};
  wchar_t mount[MAX_PATH];
  if (!GetVolumePathNameW(at.c_str(), mount, MAX_PATH)) return {};
  wchar_t guid[64];
  // The volume's GUID name is the same for each of its mount points, so a disk reached by a drive
  // letter and through a mounted folder compares as one volume.
  if (GetVolumeNameForVolumeMountPointW(mount, guid, 64)) return lower_units(guid);
  return lower_units(mount);  // no GUID name (a network share): compared by mount point
}

// An unknown volume equals nothing, not even another unknown one.
bool same_volume(const fs::path& a, const fs::path& b) {
  const std::wstring x = volume_of(a);
  return !x.empty() && x == volume_of(b);
}

// ---- Risky places ---------------------------------------------------------------------

std::vector<fs::path> cloud_roots() {
  // Gathers from three sources and leaves duplicates in: the same OneDrive folder may come from
  // the environment and from the registry. place_risk stops at the first match, so a repeated root
  // changes nothing.
  std::vector<fs::path> roots;

  for (const wchar_t* name : {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"}) {
    wchar_t buf[520];
    DWORD n = GetEnvironmentVariableW(name, buf, 520);
    // 0 means unset or empty. From 520 on, n is the size needed, and buf was not filled.
    if (n > 0 && n < 520) roots.emplace_back(std::wstring(buf, n));
  }

  if (RegKey accounts = open_for_reading(HKEY_CURRENT_USER, L"Software\\Microsoft\\OneDrive\\Accounts")) {
    for (const std::wstring& account : subkey_names(accounts.get(), 255)) {
      std::wstring folder = read_text_value(accounts.get(), account, L"UserFolder");
      if (!folder.empty()) roots.emplace_back(std::move(folder));
    }
  }

  // Sync roots that OneDrive and other services register with Windows, one value per user.
  const std::wstring sid = user_sid_text();
  if (!sid.empty()) {
    if (RegKey manager = open_for_reading(
            HKEY_LOCAL_MACHINE,
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager")) {
      for (const std::wstring& provider : subkey_names(manager.get(), 511)) {
        std::wstring folder =
            read_text_value(manager.get(), provider + L"\\UserSyncRoots", sid.c_str());
        if (!folder.empty()) roots.emplace_back(std::move(folder));
      }
    }
  }
  return roots;
}

RiskyPlaces risky_places() {
  return RiskyPlaces{temp_folder(), cloud_roots(), known_folder(UserFolder::Downloads)};
}

Risk place_risk(const fs::path& dir, const RiskyPlaces& places) {
  // Temp first: the folder is emptied whatever else syncs or cleans it.
  if (inside(dir, places.temp)) return Risk::Temp;
  // The clouds come before Downloads, so a Downloads folder that is also synced is reported as
  // Cloud.
  for (const fs::path& root : places.clouds)
    if (inside(dir, root)) return Risk::Cloud;
  if (inside(dir, places.downloads)) return Risk::Downloads;
  return Risk::None;
}

// Reads the environment, the registry and the shell's folders anew at each call. The form with
// `places` lets a caller gather them once and judge many folders.
Risk place_risk(const fs::path& dir) { return place_risk(dir, risky_places()); }

std::wstring risk_text(Risk risk) {
  switch (risk) {
    case Risk::Downloads:
      return L"It is in your Downloads folder: Windows' cleanup (Storage Sense) and cleanup "
             L"tools can delete old files there.";
    case Risk::Cloud:
      return L"OneDrive (or another cloud service) syncs this folder: the game data would be "
             L"uploaded, and its files can become online-only.";
    case Risk::Temp:
      return L"It is in a temporary folder, which Windows empties.";
    case Risk::None:
      break;
  }
  return {};
}

// ---- Whether the build can use a game data folder -------------------------------------

bool long_paths_enabled() {
  // A value that is missing or not a DWORD makes the call fail and counts as switched off.
  DWORD value = 0, size = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled",
                      RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
         value == 1;
}

namespace {

// Windows' messages end with a full stop; one is added where a message has none.
std::wstring as_sentence(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  // The result is always a sentence, because the callers put it between a colon and kWriteWorks.
  if (text.empty()) return L"Windows gave no reason.";
  if (text.back() != L'.') text += L'.';
  return text;
}

// Begins with a blank because it is appended straight to the full stop of as_sentence.
constexpr const wchar_t* kWriteWorks = L" A folder you can write to works.";

}  // namespace

// The path's own text is judged first, then what the disk refused, then the drive. One fault is
// reported at a time, so a path with ";" on a full drive is reported for the ";" alone.
FolderVerdict judge_data_folder(const FolderFacts& f) {
  const std::wstring path = f.path.wstring();
  FolderVerdict v;
  if (path.find(L';') != std::wstring::npos) {
    v.fault = FolderFault::Semicolon;
    v.row = L"Its path holds \";\", which the build tools cannot use (Change...).";
    v.text = L"The build tools cannot use a folder whose path holds \";\". A folder whose path has no \";\" works.";
    return v;
  }
  // The length counts only while long paths are off. It is the length of the normal_text form, not
  // of the path as given, and kLongestDataPath itself still passes.
  if (!f.long_paths && f.length > kLongestDataPath) {
    v.fault = FolderFault::TooLong;
    v.row = L"Its path is too long for the build (Change...).";
    v.text = L"The build's files would pass Windows' limit of " + std::to_wstring(kPathLimit) +
             L" characters in this folder. A path of at most " + std::to_wstring(kLongestDataPath) +
             L" characters works.";
    return v;
  }
  v.fault = f.disk;
  // data_folder_facts puts only File, NoRoot, CannotMake or CannotWrite into `disk`. The remaining
  // values share the branch of None, where the drive is judged and the fault set above is
  // replaced.
  switch (f.disk) {
    case FolderFault::None:
    case FolderFault::Semicolon:
    case FolderFault::TooLong:
    case FolderFault::Network:
    case FolderFault::FileTooLarge:
    case FolderFault::NoSpace: {
      DriveVerdict d = judge_drive(f.path, f.drive, f.needed, f.largest, f.others);
      v.fault = d.fault == DriveFault::Network        ? FolderFault::Network
                : d.fault == DriveFault::FileTooLarge ? FolderFault::FileTooLarge
                : d.fault == DriveFault::NoSpace      ? FolderFault::NoSpace
                                                      : FolderFault::None;
      // Without a drive fault both texts are empty, and so is the verdict.
      v.row = std::move(d.row);
      v.text = std::move(d.text);
      break;
    }
    case FolderFault::File:
      v.row = L"A file stands in its place (Change...).";
      // The obstacle may be a folder above the path: with a file at D:\a, the path D:\a\b gives
      // "D:\a\b cannot be made: D:\a is a file."
      v.text = (f.at == f.path ? path + L" is a file, not a folder."
                               : path + L" cannot be made: " + f.at.wstring() + L" is a file.") +
               L" A folder of another name works.";
      break;
    case FolderFault::NoRoot: {
      const std::wstring root = f.at.root_name().native();
      const bool drive = root.size() == 2 && root[1] == L':';
      v.row = drive ? L"Its drive does not exist (Change...)." : L"Its network folder cannot be reached (Change...).";
      v.text = path + L" cannot be made: " +
               (drive ? L"the drive " + root + L" does not exist." : f.at.wstring() + L" cannot be reached.") +
               L" A folder on a drive of this PC works.";
      break;
    }
    case FolderFault::CannotMake:
      v.row = L"It cannot be made (Change...).";
      v.text = path + L" cannot be made: " + as_sentence(f.reason) + kWriteWorks;
      break;
    case FolderFault::CannotWrite:
      v.row = L"It cannot be written (Change...).";
      v.text = path + L" cannot be written: " + as_sentence(f.reason) + kWriteWorks;
      break;
  }
  return v;
}

namespace {

// Creates and deletes a file in the folder: empty when that worked, else Windows' reason.
std::wstring write_probe(const fs::path& folder) {
  // Windows deletes the file when the handle closes, so no separate delete can fail and leave it
  // behind. Really creating a file tests permissions and write protection together.
  FileHandle probe(CreateFileW((folder / L".write-test").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (probe.valid()) return {};
  // Read directly after the failed open, before another Windows call can replace the error.
  return widen(windows_message(GetLastError()));
}

}  // namespace

// Collects the facts in order and returns at the first obstacle, so the members after it keep
// their defaults. Unless `make` is set, nothing is written to a folder that holds no install yet.
FolderFacts data_folder_facts(const fs::path& data, bool make, std::uint64_t needed, std::uint64_t largest) {
  FolderFacts f;
  f.path = data;
  f.needed = needed;
  f.largest = largest;
  f.length = normal_text(data).size();
  f.long_paths = long_paths_enabled();
  if (data.empty()) return f;
  const Obstacle o = find_obstacle(data);
  if (o.kind != Obstacle::None) {
    f.disk = o.kind == Obstacle::File ? FolderFault::File : FolderFault::NoRoot;
    f.at = o.at;
    return f;
  }
  // The file system matters only for a file FAT32 cannot hold; this PC's other drives only
  // for the place that works when this one does not.
  f.drive = drive_facts(data, largest > kFat32LargestFile);
  // A trial judgement without other drives: only its fault is used. judge_data_folder judges the
  // drive again, then with the list at hand for its text.
  if (judge_drive(data, f.drive, needed, largest, {}).fault != DriveFault::None) f.others = local_drives();
  if (make) {
    // create_folders returns 0 for success, otherwise the Windows error that becomes the reason.
    if (const DWORD e = create_folders(data)) {
      f.disk = FolderFault::CannotMake;
      f.reason = widen(windows_message(e));
      return f;
    }
  } else if (!is_dir(data) || !has_install(data)) {
    return f;
  }
  if (std::wstring why = write_probe(data); !why.empty()) {
    f.disk = FolderFault::CannotWrite;
    f.reason = std::move(why);
  }
  return f;
}

// ---- What a game data folder holds ----------------------------------------------------

bool has_build(const fs::path& data) { return is_file(data / L"state" / L"built.txt"); }

// One of the three files is enough, so a folder with imported or decrypted files counts as an
// install before any build has finished.
bool has_install(const fs::path& data) {
  // BLUS47730: the game's title ID, which names its folder of imported files.
  return has_build(data) || is_file(data / L"game" / vkx::inputs::kTitleId / L"eboot.elf") ||
         is_file(data / L"decrypted" / L"EBOOT.elf");
}

// All or nothing: the whole folder is listed first, and a single entry that is not recognised
// returns false with nothing deleted. An empty folder gives true, and the folder itself stays. A
// link is refused, so nothing behind it is removed.
bool clear_own_leftovers(const fs::path& data) {
  if (!is_dir(data) || is_folder_link(data)) return false;
  std::vector<fs::path> own;
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileExW((data / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const fs::path p = data / name;
    // False for a link to a folder, so a linked "source" is not recognised and the clearing is
    // called off.
    const bool folder = walk_into(entry.dwFileAttributes, entry.dwReserved0);
    const std::wstring lower = lower_units(name);
    // "source" is a common name, so it needs the marker file inside. The two temporary names are
    // accepted by name and kind alone: source.new must be a folder, source.zip.tmp must not be
    // one.
    const bool ours = (lower == L"source" && folder && is_file(p / L".launcher-source")) ||
                      (lower == L"source.new" && folder) ||
                      (lower == L"source.zip.tmp" && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
    if (!ours) return false;
    own.push_back(p);
  } while (FindNextFileW(find.get(), &entry));
  // FindNextFileW returns false at the end and on an error alike. A listing that broke off may
  // have missed a file of the player's, so nothing is deleted then.
  if (GetLastError() != ERROR_NO_MORE_FILES) return false;
  bool gone = true;
  // remove_tree stands before && so that it runs for each entry even after one has failed.
  for (const fs::path& p : own) gone = remove_tree(p) && gone;
  return gone;
}

std::uint64_t path_bytes(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) {
    const std::uint64_t size = fs::file_size(p, ec);
    // On an error file_size returns the largest possible number, which would spoil any total.
    return ec ? 0 : size;
  }
  // A folder link given itself holds nothing of its own: its target is counted where it lies.
  if (p.empty() || is_folder_link(p)) return 0;
  std::uint64_t sum = 0;
  walk_tree(p, [&sum](const TreeEntry& e) {  // never into a folder link; what cannot be listed is passed over
    sum += e.size;
    return WalkNext::Go;
  });
  return sum;
}

}  // namespace launcher
