#include "setup/source.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/data_lock.h"
#include "base/error_text.h"
#include "base/file_info.h"
#include "base/handles.h"
#include "base/resource.h"
#include "setup/process.h"
#include "crypto.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr const wchar_t* kStamp = L".launcher-source";
// How long the processes of a tar.exe run may take to be gone once they were ended.
constexpr std::chrono::milliseconds kEndWait{5000};

fs::path beside(const fs::path& dir, const wchar_t* name) { return dir.parent_path() / name; }

// The first line of the stamp file, as bytes up to the first "\n"; empty when unreadable.
std::string stamp_line(const fs::path& dir) {
  try {
    const std::vector<u8> bytes = vkx::read_file(dir / kStamp);
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\n'));
  } catch (const std::exception&) {
    return {};
  }
}

bool empty_folder(const fs::path& dir) {
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return false;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") return false;
  } while (FindNextFileW(find.get(), &entry));
  return true;
}

// Runs the system's tar.exe on the archive into `fresh` and waits for it; its exit code, 1
// when it could not start, ran longer than the limit or gave no code. It runs in a job of its
// own, with NUL for its standard handles and nothing else of the launcher's: the job ends with
// the launcher, however the launcher ends, and once tar.exe has ended or passed the limit the
// job ends whatever tar.exe started. When this returns, nothing of the job runs any more (or
// it did not end within a few seconds, and the caller's removal of `fresh` may fail).
DWORD run_tar(const fs::path& archive, const fs::path& fresh, std::chrono::milliseconds limit) {
  const fs::path tar = system_tar();
  if (tar.empty()) return 1;
  const Handle job = make_job();
  const FileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  ChildStart start;
  start.application = tar.wstring();
  start.command_line = command_line(tar.wstring(), {L"-xmf", archive.wstring(), L"-C", fresh.wstring()});
  start.cwd = fresh.wstring();
  start.flags = CREATE_NO_WINDOW;
  start.std_input = start.std_output = start.std_error = nul.get();
  start.job = job.get();
  const Child child = start_child(start);
  if (!child.process) return 1;
  const DWORD ms = static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
  DWORD code = 1;
  if (WaitForSingleObject(child.process.get(), ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.process.get(), &code))
    code = 1;
  if (!end_job(job.get(), kEndWait)) {
    TerminateProcess(child.process.get(), 1);  // outside the job: it ends before its files are removed
    WaitForSingleObject(child.process.get(), static_cast<DWORD>(kEndWait.count()));
  }
  return code;
}

void set_write_time(const fs::path& file, const FILETIME& time) {
  FileHandle f(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
  if (f.valid()) SetFileTime(f.get(), nullptr, nullptr, &time);
}

// Gives each file of `fresh` whose bytes equal its counterpart's in `old` that file's
// last-write time. Never enters folder links; what cannot be listed or read is passed over.
void keep_times(const fs::path& fresh, const fs::path& old) {
  if (!is_dir(old)) return;
  walk_tree(fresh, [&](const TreeEntry& e) {
    if (e.folder || e.link || (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return WalkNext::Go;
    WIN32_FILE_ATTRIBUTE_DATA before{};
    const fs::path counterpart = old / e.relative;
    if (!GetFileAttributesExW(counterpart.c_str(), GetFileExInfoStandard, &before) ||
        (before.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        ((u64(before.nFileSizeHigh) << 32) | before.nFileSizeLow) != e.size)
      return WalkNext::Go;
    try {
      if (vkx::read_file(e.path) == vkx::read_file(counterpart)) set_write_time(e.path, before.ftLastWriteTime);
    } catch (const std::exception&) {
      // unreadable: the file keeps the time of unpacking
    }
    return WalkNext::Go;
  });
}

// The fresh copy was tar.exe's current folder, which can stay in use for a moment after
// tar.exe ended (Wine releases it some tens of milliseconds later; on Windows a scanner looking
// at fresh files holds them the same way): renaming and removing it are retried for up to two
// seconds while the system says it is in use.
constexpr int kInUseRetryMs = 2000;

bool in_use(DWORD why) { return why == ERROR_SHARING_VIOLATION || why == ERROR_ACCESS_DENIED; }

bool move_folder(const fs::path& from, const fs::path& to) {
  for (int waited = 0;; waited += 20) {
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    if (!in_use(GetLastError()) || waited >= kInUseRetryMs) return false;
    Sleep(20);
  }
}

bool discard(const fs::path& fresh) {
  for (int waited = 0;; waited += 20) {
    if (remove_tree(fresh)) return true;
    if (waited >= kInUseRetryMs) return false;
    Sleep(20);
  }
}

// Removes the launcher's earlier copy with its stamp last, so that a copy that could not be
// removed whole still counts as the launcher's own and is replaced next time.
void remove_copy(const fs::path& dir) {
  bool all_gone = true;
  WIN32_FIND_DATAW entry;
  {
    FindHandle find(FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (find.valid()) {
      do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L".." && name != kStamp) all_gone = remove_tree(dir / name) && all_gone;
      } while (FindNextFileW(find.get(), &entry));
    }
  }
  if (all_gone) remove_tree(dir);
}

}  // namespace

std::span<const u8> embedded_archive(HMODULE module) {
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(IDR_SOURCES), RT_RCDATA);
  if (!res) return {};
  HGLOBAL loaded = LoadResource(module, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  return {static_cast<const u8*>(data), SizeofResource(module, res)};
}

bool has_embedded_source() { return !embedded_archive().empty(); }

std::string archive_identity(std::span<const u8> archive) {
  const auto digest = vkx::crypto::sha256(archive.data(), archive.size());
  return vkx::hex(digest.data(), digest.size());
}

namespace {

bool current_for(const std::string& identity, const fs::path& dir) {
  return !dir.empty() && stamp_line(dir) == identity && is_file(dir / L"CMakeLists.txt");
}

}  // namespace

bool source_current(std::span<const u8> archive, const fs::path& dir) {
  return !archive.empty() && current_for(archive_identity(archive), dir);
}

bool source_current(const fs::path& dir) { return source_current(embedded_archive(), dir); }

std::string unpack_source(std::span<const u8> archive, const fs::path& target, std::chrono::milliseconds tar_limit) {
  // Without a trailing separator, so that the transient names land beside the folder.
  const fs::path dir = target.has_filename() ? target : target.parent_path();
  if (archive.empty())
    return "This launcher holds no port sources: put it in the port's folder (the one with CMakeLists.txt, "
           "data and src).";
  // Hashed once: the archive may be large, and the stamp needs the same digest.
  const std::string identity = archive_identity(archive);
  if (current_for(identity, dir)) return {};
  const std::string where = vkx::utf8_of(dir);
  std::error_code ec;
  const bool ours = fs::exists(dir / kStamp, ec);
  if (fs::exists(dir, ec) && !ours && !(is_dir(dir) && empty_folder(dir)))
    return where + " exists and was not made by the launcher: Change... beside Game data chooses another place.";

  const std::string failed = "The port's sources could not be unpacked into " + where;
  const fs::path fresh = beside(dir, L"source.new"), zip = beside(dir, L"source.zip.tmp");
  try {
    vkx::guard_write(dir);
  } catch (const std::exception& e) {
    return failed + ": " + error_text(e);
  }
  // What an interrupted earlier attempt left (a launcher killed while tar.exe ran): a fresh copy
  // is never unpacked over old files.
  remove_tree(zip);
  if (!discard(fresh)) return failed + ".";
  try {
    vkx::write_file(zip, archive.data(), archive.size());
    fs::create_directories(fresh, ec);
    if (!is_dir(fresh)) throw std::runtime_error("cannot create " + vkx::utf8_of(fresh));
  } catch (const std::exception& e) {
    remove_tree(zip);
    return failed + ": " + error_text(e);
  }

  const DWORD code = run_tar(zip, fresh, tar_limit);
  remove_tree(zip);
  if (code != 0 || !is_file(fresh / L"CMakeLists.txt")) {
    discard(fresh);
    return failed + ".";
  }
  if (ours) keep_times(fresh, dir);
  try {
    vkx::write_text(fresh / kStamp, identity + "\n");
  } catch (const std::exception& e) {
    discard(fresh);
    return failed + ": " + error_text(e);
  }
  remove_copy(dir);
  if (!move_folder(fresh, dir)) {
    discard(fresh);
    return failed + ".";
  }
  return {};
}

std::string unpack_source(const fs::path& dir) { return unpack_source(embedded_archive(), dir); }

bool ensure_source(SetupConfig& c, std::span<const u8> archive, bool data_ok, std::string& error) {
  error.clear();
  if (archive.empty()) return true;
  c.src = c.data.empty() ? fs::path() : c.data / L"source";
  if (source_current(archive, c.src)) return true;
  if (!data_ok || c.src.empty()) return false;
  // Replacing the copy while another launcher builds from it would break that build.
  const std::optional<DataLock> lock = take_data_lock(c.data);
  if (!lock) {
    error = data_busy_text(c.data);
    return false;
  }
  error = unpack_source(archive, c.src);
  return error.empty();
}

}  // namespace launcher
