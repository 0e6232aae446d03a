#include "install/removal.h"

#include <windows.h>

#include <array>
#include <initializer_list>
#include <string_view>

#include "base/error_text.h"
#include "base/file_info.h"
#include "base/handles.h"
#include "base/text.h"
#include "install/install.h"
#include "install/saves.h"
#include "install/shortcuts.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The kinds of the port's entries and their names inside the game data folder, in order.
struct Kind {
  const wchar_t* what;
  std::initializer_list<const wchar_t*> names;
};
const std::array<Kind, 5> kKinds = {{
    {L"The build tools", {L"tools", L"downloads"}},
    {L"The prepared game files", {L"game", L"decrypted", L"rpcs3-work"}},
    {L"The built game and its caches",
     {L"build", L"state", L"generated", L"spu_cache", L"shader_cache", L"shader_records", L"hdd1", L"hdd0\\game",
      L"config"}},
    {L"The port's unpacked sources", {L"source", L"source.new", L"source.zip.tmp"}},
    {L"The logs", {L"runs", L"launcher.log", L"prepare-files.log"}},
}};
constexpr const wchar_t* kShortcutsWhat = L"The shortcuts the launcher made";

// The name of the folder's backup copy of the old saves.
constexpr const wchar_t* kOldSavesName = L"saves from the game data folder";

// Something stands at the path (a file, a folder, a link, also one to nothing).
bool present(const fs::path& p) { return !p.empty() && GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder the walks enter: neither a file nor a folder link.
bool plain_folder(const fs::path& p) { return is_dir(p) && !is_folder_link(p); }

// The lower-cased names directly inside a plain folder; none when it cannot be listed.
std::vector<std::wstring> children(const fs::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(lower_units(entry.cFileName));
  } while (FindNextFileW(find.get(), &entry));
  return names;
}

bool has(const fs::path& folder, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names)
    if (present(folder / name)) return true;
  return false;
}

bool child_begins(const std::vector<std::wstring>& names, std::initializer_list<std::wstring_view> starts) {
  for (const std::wstring& name : names)
    for (std::wstring_view start : starts)
      if (name.starts_with(start)) return true;
  return false;
}

// The folder with its trailing separators dropped, so that its parent is the folder above it.
fs::path without_trailing(const fs::path& p) {
  fs::path out = p;
  while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

bool looks_ours(const fs::path& entry) {
  const std::wstring name = lower_units(without_trailing(entry).filename().wstring());
  // The names that only the port uses.
  for (const wchar_t* always : {L"rpcs3-work", L"spu_cache", L"shader_cache", L"shader_records", L"hdd1",
                                L"source.new", L"source.zip.tmp", L"launcher.log", L"prepare-files.log"})
    if (name == always) return true;
  // The rest are judged by what they hold: a folder of the player's may share the name. A file
  // or a folder link (never entered) holds nothing.
  if (!plain_folder(entry)) return false;
  if (name == L"tools") return child_begins(children(entry), {L"llvm-mingw", L"cmake-"}) || has(entry, {L"ninja"});
  if (name == L"downloads") {
    const std::vector<std::wstring> names = children(entry);
    return names.empty() || child_begins(names, {L"llvm-mingw", L"cmake-", L"ninja"});
  }
  if (name == L"game") return has(entry, {L"BLUS47730", L"dev_flash"});
  if (name == L"decrypted") return has(entry, {L"EBOOT.elf"});
  if (name == L"build") return has(entry, {L"CMakeCache.txt", L"build.ninja", L"gen", L"vkmr.exe"});
  if (name == L"state") return has(entry, {L"built.txt", L"import.txt", L"recompile.txt", L"spu.txt"});
  if (name == L"source") return has(entry, {L".launcher-source"});
  if (name == L"runs") {
    const std::vector<std::wstring> names = children(entry);
    return names.empty() || child_begins(names, {L"20"});
  }
  if (name == L"config") return has(entry, {L"settings.ini", L"disc_root.txt"});
  if (name == L"generated") return has(entry, {L"systemsetting.000", L"systemsetting.000.txt"});
  return false;  // not a name of the port's
}

std::vector<RemoveItem> removal_items(const fs::path& data) {
  std::vector<RemoveItem> items;
  if (data.empty()) return items;
  for (const Kind& kind : kKinds) {
    RemoveItem item{kind.what, {}, 0};
    for (const wchar_t* name : kind.names) {
      const fs::path p = data / name;
      if (!present(p) || !looks_ours(p)) continue;
      item.paths.push_back(p);
      item.bytes += path_bytes(p);
    }
    if (!item.paths.empty()) items.push_back(std::move(item));
  }
  const Shortcuts made = read_shortcuts();
  if (made.made()) {
    RemoveItem item{kShortcutsWhat, {}, 0};
    for (const fs::path& lnk : {made.desktop, made.start_menu})
      if (ours(lnk)) item.paths.push_back(lnk);
    if (!item.paths.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::vector<fs::path> remove_items(const std::vector<RemoveItem>& items, const fs::path& data) {
  std::vector<fs::path> failed;
  // A game data folder inside a source checkout: whatever it holds may be the checkout's.
  const fs::path folder = without_trailing(data);
  if (data.empty() || present(folder.parent_path() / L".git")) {
    for (const RemoveItem& item : items) failed.insert(failed.end(), item.paths.begin(), item.paths.end());
    return failed;
  }
  const Shortcuts made = read_shortcuts();
  bool shortcuts = false;
  for (const RemoveItem& item : items) {
    for (const fs::path& p : item.paths) {
      if (made.made() && (same_path(p, made.desktop) || same_path(p, made.start_menu))) {
        shortcuts = true;  // remove_shortcuts deletes those still ours
        continue;
      }
      if (!inside(p, data) || same_path(p, data)) {
        failed.push_back(p);
        continue;
      }
      remove_tree(p);  // never into a folder link; errors ignored
      if (present(p)) failed.push_back(p);
    }
  }
  if (shortcuts) remove_shortcuts();
  // What the port's entries leave: hdd0 (the player's saves of earlier versions may still be in
  // it) and the game data folder itself, each only when nothing is left in it.
  for (const fs::path& p : {folder / L"hdd0", folder})
    if (plain_folder(p) && children(p).empty()) RemoveDirectoryW(p.c_str());
  return failed;
}

fs::path back_up_user_dir(const fs::path& user_given, const fs::path& data, std::wstring& error) {
  const fs::path user = without_trailing(user_given);
  const fs::path old_saves = data.empty() ? fs::path() : data / L"hdd0" / L"home";
  const bool has_user = !user.empty() && is_dir(user);
  const bool has_old = !old_saves.empty() && present(old_saves);
  if ((!has_user && !has_old) || !user.has_filename()) return {};

  // Beside the player's folder. Two removals within one second must not merge into one folder.
  const fs::path parent = user.parent_path();
  const std::wstring base = user.filename().wstring() + L" backup " + stamp_now();
  fs::path backup = parent / base;
  for (int n = 2; present(backup); ++n) backup = parent / (base + L" (" + std::to_wstring(n) + L")");

  if (has_user && !MoveFileExW(user.c_str(), backup.c_str(), 0)) {
    // A file in it is in use: a copy leaves the original readable for whoever holds it.
    if (const std::uint32_t why = copy_tree(user, backup)) {
      error = L"Your saves and settings could not be backed up (" + widen(windows_message(why)) +
              L"); nothing was removed.";
      remove_tree(backup);
      return {};
    }
    remove_tree(user);  // as far as it goes; what is in use stays
  }
  if (has_old) {
    CreateDirectoryW(backup.c_str(), nullptr);
    if (copy_tree(old_saves, backup / kOldSavesName) == 0) remove_tree(old_saves);
  }
  return backup;
}

}  // namespace launcher
