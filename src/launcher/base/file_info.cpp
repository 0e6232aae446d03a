#include "base/file_info.h"

#include <windows.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "base/handles.h"
#include "bytes.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// FILETIME counts 100-ns ticks since 1601-01-01 UTC; this many of them lie before 1970-01-01.
constexpr s64 kTicksTo1970 = 116444736000000000LL;

// Nanoseconds since 1970 of a FILETIME, saturated at the ends of the signed 64-bit range
// (which holds the years 1677 to 2262).
s64 unix_ns(const FILETIME& t) {
  const u64 ticks = (u64(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const s64 since = ticks > u64(INT64_MAX) ? INT64_MAX : s64(ticks) - kTicksTo1970;
  s64 ns = 0;
  if (__builtin_mul_overflow(since, s64(100), &ns)) return since < 0 ? INT64_MIN : INT64_MAX;
  return ns;
}

}  // namespace

bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

std::optional<FileStamp> entry_stamp(const fs::path& p) {
  // The attributes hold the size and the full 100-ns time; std::filesystem's clock on this
  // platform keeps whole seconds only, and would miss a file replaced within the same second.
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (p.empty() || !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return std::nullopt;
  u64 size = (u64(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  FILETIME time = a.ftLastWriteTime;
  if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link describes itself here (a file link has size 0); opening it (no access asked, so a
    // file in use opens too) reaches what it points to.
    FileHandle f(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION i{};
    if (!f.valid() || !GetFileInformationByHandle(f.get(), &i)) return std::nullopt;
    a.dwFileAttributes = i.dwFileAttributes;
    size = (u64(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    time = i.ftLastWriteTime;
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) size = 0;
  return FileStamp{size, unix_ns(time), (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

std::optional<FileStamp> stamp_of(const fs::path& p) {
  std::optional<FileStamp> s = entry_stamp(p);
  if (s && s->folder) return std::nullopt;
  return s;
}

std::string file_stamp(const fs::path& p) {
  const std::optional<FileStamp> s = stamp_of(p);
  if (!s) return "none";
  return std::to_string(s->size) + "@" + std::to_string(s->time);
}

std::optional<std::string> StampMemo::find(const fs::path& p, const FileStamp& stamp) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = texts_.find(p);
  if (it == texts_.end() || !(it->second.first == stamp)) return std::nullopt;
  return it->second.second;
}

void StampMemo::keep(const fs::path& p, const FileStamp& stamp, const std::string& text) {
  // Taken after the text: when the stamp moved meanwhile, the text may be of either content.
  if (entry_stamp(p) != stamp) return;
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  if (stamp.time > unix_ns(now) - kSettledNs) return;  // also a time in the future
  std::lock_guard<std::mutex> lock(mu_);
  texts_[p] = {stamp, text};
}

bool walk_into(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // Name surrogates are the links (junctions, symbolic links); other reparse points, such as
  // cloud placeholders, are ordinary folders to walk. A tag of 0 is no tag a file system
  // gives: a reparse point without a readable tag (Wine shows the host's own folder links
  // so) is taken for a link, because walking into a link may never end.
  return reparse_tag != 0 && !IsReparseTagNameSurrogate(reparse_tag);
}

bool is_folder_link(const fs::path& p) {
  if (p.empty()) return false;
  // Without a pattern the search gives the entry itself, tag included, as a listing of its
  // folder would.
  WIN32_FIND_DATAW e;
  FindHandle find(FindFirstFileExW(p.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return false;
  return (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !walk_into(e.dwFileAttributes, e.dwReserved0);
}

std::uint32_t walk_tree(const fs::path& root, const std::function<WalkNext(const TreeEntry&)>& visit) {
  if (root.empty()) return ERROR_PATH_NOT_FOUND;
  DWORD first_error = 0;
  // Folders still to list, relative to the root; one listing open at a time, however deep.
  std::vector<fs::path> folders{fs::path()};
  while (!folders.empty()) {
    const fs::path rel = std::move(folders.back());
    folders.pop_back();
    const fs::path dir = rel.empty() ? root : root / rel;
    WIN32_FIND_DATAW e;
    FindHandle find(FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0));
    if (!find.valid()) {
      if (first_error == 0) first_error = GetLastError();
      continue;
    }
    do {
      const std::wstring_view name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      TreeEntry entry;
      entry.relative = rel / name;
      entry.path = root / entry.relative;
      entry.attributes = e.dwFileAttributes;
      if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        entry.folder = walk_into(e.dwFileAttributes, e.dwReserved0);
        entry.link = !entry.folder;
      } else {
        entry.size = (u64(e.nFileSizeHigh) << 32) | e.nFileSizeLow;
      }
      const WalkNext next = visit(entry);
      if (next == WalkNext::Stop) return ERROR_CANCELLED;
      if (next == WalkNext::Go && entry.folder) folders.push_back(std::move(entry.relative));
    } while (FindNextFileW(find.get(), &e));
    if (const DWORD why = GetLastError(); why != ERROR_NO_MORE_FILES && first_error == 0) first_error = why;
  }
  return first_error;
}

namespace {

// Creates the folder, its parents first when they are missing too: 0, or the system's error.
DWORD make_folders(const fs::path& p) {
  if (CreateDirectoryW(p.c_str(), nullptr)) return 0;
  DWORD why = GetLastError();
  if (why == ERROR_PATH_NOT_FOUND) {
    const fs::path up = p.parent_path();
    if (!up.empty() && up != p && make_folders(up) == 0) {
      if (CreateDirectoryW(p.c_str(), nullptr)) return 0;
      why = GetLastError();
    }
  }
  return is_dir(p) ? 0 : why;
}

}  // namespace

bool has_entries(const fs::path& dir) {
  if (dir.empty()) return false;
  return walk_tree(dir, [](const TreeEntry&) { return WalkNext::Stop; }) == ERROR_CANCELLED;  // one is enough
}

std::uint32_t copy_file_over(const fs::path& from, const fs::path& to) {
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return 0;
  const DWORD why = GetLastError();
  if (SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL) && CopyFileW(from.c_str(), to.c_str(), FALSE)) return 0;
  return why;
}

std::uint32_t copy_tree(const fs::path& from, const fs::path& to, const std::function<bool()>& stop) {
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  if (const DWORD why = make_folders(to)) return why;
  DWORD failed = 0;
  const DWORD walked = walk_tree(from, [&](const TreeEntry& e) {
    if (stop && stop()) {
      failed = ERROR_CANCELLED;
    } else if (e.folder) {
      // Its parent is there: a folder is met before what it holds.
      const fs::path target = to / e.relative;
      if (!CreateDirectoryW(target.c_str(), nullptr)) {
        const DWORD why = GetLastError();
        if (!is_dir(target)) failed = why;
      }
    } else if (!e.link) {
      failed = copy_file_over(e.path, to / e.relative);
    }
    return failed ? WalkNext::Stop : WalkNext::Go;
  });
  return failed ? failed : walked;
}

bool remove_tree(const fs::path& p) {
  if (p.empty()) return true;
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a))
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  if (!(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(p.c_str(), a.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(p.c_str()) != 0;
  }
  // The folder's own tag: a link given as the root is removed as a link, never walked.
  DWORD tag = 0;
  if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW self;
    FindHandle find(FindFirstFileExW(p.c_str(), FindExInfoBasic, &self, FindExSearchNameMatch, nullptr, 0));
    if (find.valid()) tag = self.dwReserved0;
  }
  const bool folder = walk_into(a.dwFileAttributes, tag);
  if (folder) {
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileExW((p / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                     nullptr, 0));
    if (find.valid()) {
      do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") remove_tree(p / name);
      } while (FindNextFileW(find.get(), &entry));
    }
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(p.c_str(), a.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (RemoveDirectoryW(p.c_str())) return true;
  // Only the link goes, never what it points to: Windows removes folder links as folders (a
  // link made as a file link goes as a file). Wine removes no host symbolic link at all, and it
  // stays.
  return !folder && DeleteFileW(p.c_str());
}

}  // namespace launcher
