#include "prepare/finder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <set>
#include <utility>

#include "base/file_info.h"
#include "base/handles.h"
#include "file.h"
#include "files/inputs.h"
#include "system_software.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The folder as Windows reports it; empty when it reports none.
fs::path known(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  CoTaskText text(raw);  // freed on failure too, as the call asks
  if (FAILED(hr) || !raw || !*raw) return {};
  return fs::path(raw);
}

bool never_entered(std::wstring_view lowered) {
  return std::find(kNeverEntered.begin(), kNeverEntered.end(), lowered) != kNeverEntered.end();
}

// The roots of the fixed drives, in the order Windows lists the drives.
std::vector<fs::path> fixed_drive_roots() {
  wchar_t buf[256] = {};
  const DWORD n = GetLogicalDriveStringsW(255, buf);
  // 0 is a failure; more than offered is the size the list would need, and nothing was written.
  if (n == 0 || n > 255) return {};
  std::vector<fs::path> roots;
  for (DWORD at = 0; at < n && buf[at];) {
    const std::size_t len = std::wcslen(buf + at);
    if (GetDriveTypeW(buf + at) == DRIVE_FIXED) roots.emplace_back(std::wstring(buf + at, len));
    at += static_cast<DWORD>(len) + 1;
  }
  return roots;
}

// What tells one file from all others on this computer: its volume's serial number and its
// index there. A link to a file gives the file's. Nothing when it cannot be read.
std::optional<std::pair<DWORD, std::uint64_t>> identity(const fs::path& p) {
  FileHandle f(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!f.valid() || !GetFileInformationByHandle(f.get(), &info)) return std::nullopt;
  return std::pair{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The matches sorted, each file once: of the paths of one file, the first in sorted order
// stays. Spellings of one path are told by the launcher's one form of paths (letter case,
// short names); roads through a folder link that a place itself is or lies in (a Desktop
// that is a link to another folder, a drive mounted in a folder) by the file's identity.
std::vector<fs::path> sorted_once(std::vector<fs::path> found) {
  std::sort(found.begin(), found.end());
  std::vector<fs::path> once;
  std::set<std::wstring> seen;
  std::set<std::pair<DWORD, std::uint64_t>> files;
  for (fs::path& p : found) {
    if (!seen.insert(vkx::comparable_path(p)).second) continue;
    if (const auto id = identity(p); id && !files.insert(*id).second) continue;
    once.push_back(std::move(p));
  }
  return once;
}

}  // namespace

bool over(const Search& search) {
  return search.visited > search.max_visited || (search.first_only && !search.found.empty()) ||
         std::chrono::steady_clock::now() > search.end;
}

void walk(Search& search, const fs::path& dir, int levels) {
  if (dir.empty() || over(search)) return;
  WIN32_FIND_DATAW e;
  // An unreadable folder gives no search; a failing FindNextFileW ends this folder.
  FindHandle find(FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  if (!find.valid()) return;
  do {
    const std::wstring_view name = e.cFileName;
    if (name == L"." || name == L"..") continue;
    if (over(search)) return;
    ++search.visited;
    const std::wstring folded = lower(std::wstring(name));
    if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (folded == search.want) search.found.push_back(dir / name);
    } else if (levels > 0 && walk_into(e.dwFileAttributes, e.dwReserved0) && !never_entered(folded)) {
      walk(search, dir / name, levels - 1);
    }
  } while (FindNextFileW(find.get(), &e));
}

std::vector<Place> search_places() {
  std::vector<Place> places;
  auto add = [&places](fs::path dir, int levels) {
    if (!dir.empty()) places.push_back({std::move(dir), levels});
  };
  add(known(FOLDERID_Downloads), 3);
  add(known(FOLDERID_Desktop), 3);
  add(known(FOLDERID_Documents), 3);
  add(known(FOLDERID_ProgramFiles), 2);
  add(known(FOLDERID_ProgramFilesX86), 2);
  const fs::path local = known(FOLDERID_LocalAppData);
  if (!local.empty()) add(local / L"Programs", 2);
  for (fs::path& root : fixed_drive_roots()) add(std::move(root), 2);
  return places;
}

std::vector<fs::path> search_files(const std::vector<Place>& places, const std::wstring& name, bool first_only,
                                   std::size_t max_visited, std::chrono::steady_clock::duration time) {
  try {
    Search search;
    search.want = lower(name);
    search.first_only = first_only;
    search.max_visited = max_visited;
    search.end = std::chrono::steady_clock::now() + time;
    for (const Place& place : places) walk(search, place.dir, place.levels);
    return sorted_once(std::move(search.found));
  } catch (...) {  // out of memory: nothing found
    return {};
  }
}

fs::path find_rpcs3() {
  try {
    const std::vector<fs::path> found = search_files(search_places(), L"rpcs3.exe", true);
    return found.empty() ? fs::path() : found.front();
  } catch (...) {  // out of memory: nothing found
    return {};
  }
}

std::vector<fs::path> find_pups() {
  try {
    return search_files(search_places(), L"PS3UPDAT.PUP", false);
  } catch (...) {
    return {};
  }
}

std::string pup_version(const fs::path& pup) {
  try {
    return vkx::software::pup_version_of_file(pup);
  } catch (...) {
    return {};
  }
}

std::string rpcs3_system_software(const fs::path& rpcs3_exe) {
  if (rpcs3_exe.empty()) return {};
  try {
    return vkx::software::release_version_of_file(rpcs3_exe.parent_path() / L"dev_flash" / L"vsh" / L"etc" /
                                                   L"version.txt");
  } catch (...) {
    return {};
  }
}

}  // namespace launcher
