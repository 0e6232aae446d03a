#include "startup/state.h"

#include <exception>
#include <system_error>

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

void load_paths() {
  SavedPaths p;
  try {
    p = read_paths(vkx::Ini::load(g_ini_path));
  } catch (const std::exception&) {
    // A launcher.ini that exists but cannot be read (held open by another program, no access)
    // reads as the defaults. It is not overwritten: every save loads the file first and gives up
    // when that fails.
  }
  g_cfg.disc = p.disc;
  g_cfg.files = p.files;
  g_cfg.data = p.install;
  g_rpcs3 = p.rpcs3;
  g_pup = p.pup;
  g_place_ok = p.place_ok;
  g_user_override = p.user;
  g_sim60 = p.sim60;
}

void save_paths() {
  if (g_offer_pending) return;
  try {
    vkx::Ini ini = vkx::Ini::load(g_ini_path);
    write_paths(ini, {g_cfg.disc, g_cfg.files, g_cfg.data, g_rpcs3, g_pup, g_place_ok, {}, g_sim60});
    std::error_code ec;
    fs::create_directories(g_ini_path.parent_path(), ec);
    ini.save(g_ini_path);
  } catch (const std::exception&) {
    // The launcher's own record: a failed save only means the choices last until it closes.
  }
}

}  // namespace launcher
