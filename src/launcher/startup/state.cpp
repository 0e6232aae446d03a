#include "startup/state.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "startup/startup.h"

namespace fs = std::filesystem;

namespace launcher {

HINSTANCE g_inst = nullptr;
HWND g_wnd = nullptr;
unsigned g_dpi = 96;
fs::path g_self;
fs::path g_src;
bool g_embedded = false;
fs::path g_ini_path;
SetupConfig g_cfg;
fs::path g_rpcs3, g_pup;
fs::path g_place_ok;
fs::path g_user_override;
bool g_sim60 = false;
bool g_offer_pending = false;
std::wstring g_note;
Handle g_game;
std::size_t g_spu_declined = 0;

SavedPaths g_paths_read;

namespace {

// How long a launcher.ini that another program holds (an editor saving it, a virus scanner, a
// sync client) is tried again before start-up goes on without it.
constexpr auto kReadPatience = std::chrono::seconds(2);
constexpr DWORD kReadRetryMs = 50;

SavedPaths current_paths() {
  SavedPaths p;
  p.disc = g_cfg.disc;
  p.files = g_cfg.files;
  p.install = g_cfg.data;
  p.rpcs3 = g_rpcs3;
  p.pup = g_pup;
  p.place_ok = g_place_ok;
  p.user = g_user_override;
  p.sim60 = g_sim60;
  return p;
}

SavedPaths read_state_file(const fs::path& path) {
  if (path.empty()) return {};
  const auto until = std::chrono::steady_clock::now() + kReadPatience;
  for (;;) {
    try {
      return read_paths(vkx::Ini::load(path));
    } catch (const std::exception&) {
      // The file exists but cannot be opened or read (a missing one loads empty).
    }
    if (std::chrono::steady_clock::now() >= until) return unread_paths();
    Sleep(kReadRetryMs);
  }
}

}  // namespace

void load_paths() {
  SavedPaths p = read_state_file(g_ini_path);
  // A move that began before the launcher ended: the game data is where the move left it, and
  // the next save writes that place and drops the marker.
  p.install = settled_install(p);
  p.moving_from.clear();
  g_cfg.disc = p.disc;
  g_cfg.files = p.files;
  g_cfg.data = p.install;
  g_rpcs3 = p.rpcs3;
  g_pup = p.pup;
  g_place_ok = p.place_ok;
  g_user_override = p.user;
  g_sim60 = p.sim60;
  g_paths_read = p;
}

void settle_paths() {
  SavedPaths settled = current_paths();
  settled.unread = std::move(g_paths_read.unread);
  g_paths_read = std::move(settled);
}

std::optional<PathsSave> paths_save(SavedPaths now) {
  if (g_offer_pending || g_ini_path.empty()) return std::nullopt;
  return PathsSave{g_ini_path, std::move(now), g_paths_read};
}

std::optional<PathsSave> paths_save() { return paths_save(current_paths()); }

std::optional<std::vector<std::string>> write_paths_save(const PathsSave& save) {
  try {
    // A file that cannot be read now is not written either: nothing in it is lost.
    vkx::Ini ini = vkx::Ini::load(save.file);
    std::vector<std::string> kept = write_paths(ini, save.now, save.read);
    std::error_code ec;
    fs::create_directories(save.file.parent_path(), ec);
    ini.save(save.file);
    return kept;
  } catch (const std::exception&) {
    // The launcher's own record: a failed save only means the choices last until it closes.
    return std::nullopt;
  }
}

void paths_saved(PathsSave save, std::vector<std::string> kept) {
  // A save made aside may end after a later one (made while this one ran): the later one's
  // record stays, and this one, taken from the state before it, is no record of the file.
  if (!(save.read == g_paths_read)) return;
  save.now.unread = std::move(kept);
  g_paths_read = std::move(save.now);
}

namespace {

void save_state(SavedPaths now) {
  std::optional<PathsSave> save = paths_save(std::move(now));
  if (!save) return;
  if (std::optional<std::vector<std::string>> kept = write_paths_save(*save))
    paths_saved(std::move(*save), std::move(*kept));
}

}  // namespace

void save_paths() { save_state(current_paths()); }

void note_move(const fs::path& from, const fs::path& to) {
  SavedPaths moving = current_paths();
  moving.install = to;
  moving.moving_from = from;
  save_state(std::move(moving));
}

}  // namespace launcher
