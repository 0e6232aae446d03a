#include "startup/startup.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/file_info.h"
#include "base/handles.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace launcher {

std::uint64_t instance_hash(const std::wstring& path) {
  std::uint64_t h = 14695981039346656037ull;
  for (wchar_t c : lower_units(path)) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::wstring instance_mutex_name(const std::wstring& path) {
  return L"Local\\VKMR-Port-Launcher-" + std::to_wstring(instance_hash(path));
}

namespace {

struct PathKey {
  const char* key;
  // A pointer to member lets one loop read, compare and write whichever field belongs to the key.
  fs::path SavedPaths::*member;
};

// The [paths] keys in the order a fresh file lists them; user is read only.
constexpr PathKey kWrittenPaths[] = {
    {"disc", &SavedPaths::disc},   {"files", &SavedPaths::files}, {"install", &SavedPaths::install},
    {"rpcs3", &SavedPaths::rpcs3}, {"pup", &SavedPaths::pup},     {"place_ok", &SavedPaths::place_ok},
};
constexpr PathKey kUser = {"user", &SavedPaths::user};

bool listed(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

SavedPaths read_paths(const vkx::Ini& ini) {
  SavedPaths p;
  auto read = [&](const PathKey& k) {
    if (std::optional<fs::path> path = path_of_text(ini.get_exact("paths", k.key).value_or("")))
      p.*k.member = std::move(*path);
    else
      p.unread.push_back(k.key);
  };
  for (const PathKey& k : kWrittenPaths) read(k);
  read(kUser);
  // A marker that cannot be read counts as none: the move's end is then judged by install.
  p.moving_from = path_of_text(ini.get_exact("paths", "moving_from").value_or("")).value_or(fs::path());
  // Anything but 1, a missing key included, reads as off and is not listed as unread; only
  // unread_paths lists sim60.
  p.sim60 = ini.get_or("options", "sim60", "") == "1";
  return p;
}

SavedPaths unread_paths() {
  SavedPaths p;
  for (const PathKey& k : kWrittenPaths) p.unread.push_back(k.key);
  p.unread.push_back(kUser.key);
  p.unread.push_back("sim60");
  return p;
}

std::vector<std::string> write_paths(vkx::Ini& ini, const SavedPaths& p, const SavedPaths& read) {
  if (ini.empty()) ini = vkx::Ini::parse(std::string(kIniComment) + "\n");
  std::vector<std::string> kept;
  for (const PathKey& k : kWrittenPaths) {
    // If disc was unread and taken as empty, the file keeps its text while p.disc is still empty;
    // once the player picks D:\Game the two differ and the new path is written.
    if (listed(read.unread, k.key) && p.*k.member == read.*k.member) {
      kept.push_back(k.key);
      continue;
    }
    if (std::optional<std::string> text = text_of_path(p.*k.member)) ini.set_exact("paths", k.key, *text);
  }
  std::optional<std::string> from = text_of_path(p.moving_from);
  // A marker must not outlive its move, or settled_install would go on choosing between two
  // folders by it.
  if (!p.moving_from.empty() && from)
    ini.set_exact("paths", "moving_from", *from);
  else
    ini.remove("paths", "moving_from");
  if (listed(read.unread, "sim60") && p.sim60 == read.sim60)
    kept.push_back("sim60");
  else
    ini.set("options", "sim60", p.sim60 ? "1" : "0");
  return kept;
}

fs::path moved_place(const fs::path& from, const fs::path& to, bool to_holds_entries) {
  return to_holds_entries ? to : from;
}

fs::path moved_place(const fs::path& from, const fs::path& to) {
  bool holds = false;
  if (is_dir(to)) {
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileExW((to / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (find.valid()) {
      do {
        const std::wstring_view name = entry.cFileName;
        // Even an empty folder lists . and .., so finding an entry proves nothing until one has
        // another name. The loop stops at the first such entry.
        holds = name != L"." && name != L"..";
      } while (!holds && FindNextFileW(find.get(), &entry));
    }
  }
  return moved_place(from, to, holds);
}

fs::path settled_install(const SavedPaths& p) {
  // With moving_from D:\Old and install E:\New, one file in E:\New gives E:\New; a missing or
  // empty E:\New gives D:\Old.
  return p.moving_from.empty() ? p.install : moved_place(p.moving_from, p.install);
}

fs::path ini_place(const fs::path& self_dir, bool self_dir_writable, const fs::path& appdata) {
  if (self_dir_writable && self_dir.is_absolute()) return self_dir / L"launcher.ini";
  if (appdata.is_absolute()) return appdata / L"launcher.ini";
  return {};
}

std::wstring place_note(bool ini_placed, bool data_placed) {
  // Tested first, since either single test below would also match and report only half of the
  // trouble.
  if (!ini_placed && !data_placed)
    return L"Your choices cannot be saved and the game data has no place: this launcher's folder cannot be "
           L"written and Windows names no Local AppData folder. Change... beside Game data chooses a place.";
  if (!ini_placed)
    return L"Your choices cannot be saved: this launcher's folder cannot be written and Windows names no "
           L"Local AppData folder. They last until the launcher closes.";
  if (!data_placed)
    return L"The game data has no place: the folder local cannot be made and Windows names no Local AppData "
           L"folder. Change... beside Game data chooses one.";
  return {};
}

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as absent instead of throwing.
  return fs::exists(p, ec);
}

}  // namespace

bool writable(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories also succeeds for an existing folder that refuses new files, so only
  // creating one here decides. CREATE_ALWAYS copes with a leftover probe file.
  FileHandle probe(CreateFileW((folder / L".write-test").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                               nullptr));
  return probe.valid();
}

fs::path find_sources(const fs::path& self) {
  fs::path dir = self.parent_path();
  for (int i = 0; i < 5 && !dir.empty(); ++i) {
    if (present(dir / L"CMakeLists.txt") && present(dir / L"data" / L"toolchain.txt") &&
        present(dir / L"src" / L"runtime"))
      return dir;
    fs::path up = dir.parent_path();
    if (up == dir) break;
    dir = up;
  }
  return {};
}

}  // namespace launcher
