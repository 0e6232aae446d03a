#include "base/error_text.h"

#include <windows.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

std::string text_of(const fs::path& p) { return narrow(p.wstring()); }

// The state of one path as Windows reports it.
enum class Kind { Missing, Folder, File };

Kind kind_of(const fs::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// The C library's error numbers, which the standard library's file functions give on this
// platform, as the Windows codes that say the same; 0 for a number without one.
DWORD windows_code(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return static_cast<DWORD>(ec.value());
  switch (ec.value()) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: return ERROR_BUSY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_NAME;
    default: return 0;
  }
}

// Errors that say something about the path's shape: a part of it missing or not a folder.
// Windows and the C library also report a drive that does not exist this way (seen: "File
// name too long" for a folder on a missing drive).
bool about_the_path(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return true;
    default: return false;
  }
}

}  // namespace

std::string windows_message(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  const LocalText owned(buf);
  std::wstring text = n != 0 && buf ? std::wstring(buf, n) : std::wstring();
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code) + ".";
  return narrow(text);
}

Obstacle find_obstacle(const fs::path& p) {
  if (p.empty()) return {};
  const fs::path full = absolute_or_same(p);
  switch (kind_of(full)) {
    case Kind::Folder: return {};
    case Kind::File: return {Obstacle::File, full};
    case Kind::Missing: break;
  }
  for (fs::path up = full.parent_path(); !up.empty(); up = up.parent_path()) {
    switch (kind_of(up)) {
      case Kind::Folder: return {};
      case Kind::File: return {Obstacle::File, up};
      case Kind::Missing: break;
    }
    if (up.parent_path() == up) break;  // the root, and it does not exist
  }
  return {Obstacle::NoRoot, full.root_path()};
}

std::string folder_obstacle(const fs::path& p) {
  const Obstacle o = find_obstacle(p);
  const fs::path full = absolute_or_same(p);
  switch (o.kind) {
    case Obstacle::None: return {};
    case Obstacle::File:
      if (o.at == full) return text_of(full) + " is a file, not a folder.";
      return text_of(full) + " cannot be made: " + text_of(o.at) + " is a file, not a folder.";
    case Obstacle::NoRoot: break;
  }
  const std::wstring name = o.at.root_name().native();
  if (name.size() == 2 && name[1] == L':')
    return text_of(full) + " cannot be made: the drive " + text_of(o.at.root_name()) + " does not exist.";
  return text_of(full) + " cannot be made: the network folder " + text_of(o.at) + " cannot be reached.";
}

unsigned long create_folders(const fs::path& p) {
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  const fs::path full = absolute_or_same(p);
  // The missing levels, top first.
  std::vector<fs::path> missing;
  for (fs::path at = full; kind_of(at) == Kind::Missing && at != at.parent_path(); at = at.parent_path())
    missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (CreateDirectoryW(it->c_str(), nullptr)) continue;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS && kind_of(*it) == Kind::Folder) continue;  // made by someone else meanwhile
    return e;
  }
  return kind_of(full) == Kind::Folder ? 0 : ERROR_DIRECTORY;
}

std::string make_folder(const fs::path& p) {
  if (p.empty()) return "No folder is named.";
  if (std::string obstacle = folder_obstacle(p); !obstacle.empty()) return obstacle;
  if (const DWORD e = create_folders(p)) return text_of(absolute_or_same(p)) + " cannot be made: " + windows_message(e);
  return {};
}

std::string error_text(const std::exception& e) {
  // A file of ours that could not be written (often a temporary one, whose name means nothing
  // to the player): its folder and Windows' reason, such as a full or write-protected disk.
  if (const auto* w = dynamic_cast<const vkx::WriteError*>(&e); w && w->code != 0)
    return text_of(w->path.has_parent_path() ? w->path.parent_path() : w->path) + ": " + windows_message(w->code);
  if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    const fs::path& p = !f->path1().empty() ? f->path1() : f->path2();
    const DWORD code = windows_code(f->code());
    if (!p.empty() && (code == 0 || about_the_path(code)))
      if (std::string obstacle = folder_obstacle(p); !obstacle.empty()) return obstacle;
    const std::string where = p.empty() ? std::string() : text_of(p) + ": ";
    if (code == 0) return p.empty() ? "A file or folder could not be used." : text_of(p) + " could not be used.";
    return where + windows_message(code);
  }
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    const DWORD code = windows_code(s->code());
    return code != 0 ? windows_message(code) : "A system call failed.";
  }
  return e.what();
}

}  // namespace launcher
