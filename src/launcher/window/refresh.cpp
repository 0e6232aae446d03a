// The window's state applied to its controls: the file checks, the game data row, the buttons
// and the status line.
#include <windows.h>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "install/saves.h"
#include "setup/setup.h"
#include "startup/state.h"
#include "window/display.h"
#include "window/rules.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The check thread: finds and judges the player's files for one generation of the folders.
void check(SetupConfig cfg, std::uint64_t generation) {
  try {
    Found found = find_files(cfg.disc, cfg.files);
    Status disc = check_disc(cfg.disc, found);
    Status files = check_modules(cfg.files, found);
    {
      std::lock_guard lock(g_check_mu);
      if (generation != g_check_gen) return;
      g_disc_check = disc;
      g_files_check = files;
      g_eboot_ok = disc.verdict == Verdict::Ok || disc.verdict == Verdict::Warn ? found.eboot_elf : fs::path();
      g_checked = true;
    }
    PostMessageW(g_wnd, WM_CHECKED, static_cast<WPARAM>(generation), 0);
  } catch (const std::exception&) {
    // Nothing here throws by design; a failure only means this check shows nothing.
  }
}

// The size-count thread: the result travels in the message, owned by the window.
void count_bytes(fs::path folder, std::uint64_t generation, HWND wnd) {
  auto bytes = std::make_unique<std::uint64_t>(path_bytes(folder));
  if (PostMessageW(wnd, WM_DATASIZE, static_cast<WPARAM>(generation), reinterpret_cast<LPARAM>(bytes.get())))
    bytes.release();
}

bool setup_running() { return g_setup.running(); }
bool prep_running() { return false; }   // likewise the Prepare files worker
bool playing() { return false; }        // likewise the running game

}  // namespace

bool busy() { return setup_running() || prep_running() || g_removing; }

void start_checks() {
  const std::uint64_t generation = ++g_check_gen;
  std::thread(check, g_cfg, generation).detach();
}

void show_checks() {
  Status disc, files;
  {
    std::lock_guard lock(g_check_mu);
    disc = g_disc_check;
    files = g_files_check;
  }
  set_text(kDiscState, widen(disc.text));
  set_text(kFilesState, widen(files.text));
  InvalidateRect(item(kDiscState), nullptr, TRUE);
  InvalidateRect(item(kFilesState), nullptr, TRUE);
}

bool inputs_ok() {
  std::lock_guard lock(g_check_mu);
  return (g_disc_check.verdict == Verdict::Ok || g_disc_check.verdict == Verdict::Warn) &&
         g_files_check.verdict == Verdict::Ok;
}

bool files_missing() {
  std::lock_guard lock(g_check_mu);
  if (!g_checked) return false;
  return g_files_check.verdict != Verdict::Ok ||
         (g_disc_check.verdict == Verdict::Bad && g_disc_check.text.find("EBOOT") != std::string::npos);
}

bool data_ok() {
  return !g_cfg.data.empty() && !inside(g_cfg.data, g_cfg.disc) && !inside(g_cfg.data, g_cfg.files);
}

bool place_kept() { return same_path(g_place_ok, g_cfg.data); }

std::uint64_t free_bytes(const fs::path& p) { return free_space(p); }

void refresh_paths_from_ui() {
  g_cfg.disc = fs::path(get_text(kDiscEdit));
  g_cfg.files = fs::path(get_text(kFilesEdit));
  save_paths();
  move_to_user_dir();
  set_text(kDiscState, L"Checking...");
  set_text(kFilesState, L"");
  start_checks();
  update_buttons();
}

void refresh_data_row() {
  set_text(kDataEdit, g_cfg.data.wstring());
  DataRowFacts f;
  f.data_ok = data_ok();
  f.risk = place_risk(g_cfg.data);
  f.place_kept = place_kept();
  f.has_install = has_install(g_cfg.data);
  f.counted = g_data_counted;
  f.bytes = g_data_bytes;
  f.free = free_bytes(g_cfg.data);
  if (!f.has_install) f.needed = Setup::space_needed(g_cfg);
  set_text(kDataState, data_row_text(f));
  InvalidateRect(item(kDataState), nullptr, TRUE);
  if (f.has_install && !g_data_counted) {
    const std::uint64_t generation = ++g_size_gen;
    std::thread(count_bytes, g_cfg.data, generation, g_wnd).detach();
  }
}

std::wstring idle_status() {
  IdleFacts f;
  f.note = g_note;
  f.removing = g_removing;
  f.ready = g_ready;
  f.data_ok = data_ok();
  if (!f.note.empty() || f.removing || f.ready || !f.data_ok) return idle_text(f);
  f.free = free_bytes(g_cfg.data);
  f.needed = Setup::space_needed(g_cfg);
  f.disc_set = !g_cfg.disc.empty();
  f.files_missing = files_missing();
  f.inputs_ok = inputs_ok();
  f.has_build = has_build(g_cfg.data);
  return idle_text(f);
}

void update_buttons() {
  g_ready = !g_cfg.data.empty() && Setup::ready(g_cfg);
  ButtonFacts f;
  f.setup_running = setup_running();
  f.prep_running = prep_running();
  f.removing = g_removing;
  f.playing = playing();
  f.ready = g_ready;
  f.files_missing = files_missing();
  f.inputs_ok = inputs_ok();
  f.data_ok = data_ok();
  f.data_set = !g_cfg.data.empty();
  if (f.data_set) f.borderless = read_display().mode == vkx::settings::Mode::Borderless;
  const ButtonView v = button_view(f);

  show(kPrepFiles, v.prep_shown);
  EnableWindow(item(kPrepFiles), v.prep_enabled);
  show(kPrepare, v.setup_shown);
  EnableWindow(item(kPrepare), v.setup_enabled);
  show(kCancel, v.cancel_shown);
  show(kProgress, v.progress_shown);
  EnableWindow(item(kPlay), v.play_enabled);
  for (int id : {kDiscBrowse, kFilesBrowse, kDiscEdit, kFilesEdit, kDataBrowse})
    EnableWindow(item(id), v.folders_enabled);
  EnableWindow(item(kMode), v.display_enabled);
  EnableWindow(item(kFps), v.display_enabled);
  EnableWindow(item(kResolution), v.resolution_enabled);
  if (v.idle) set_text(kStatus, idle_status());
}

void on_checked(WPARAM generation) {
  if (generation != g_check_gen) return;
  show_checks();
  update_buttons();
}

void on_data_size(WPARAM generation, LPARAM count) {
  std::unique_ptr<std::uint64_t> bytes(reinterpret_cast<std::uint64_t*>(count));
  if (generation != g_size_gen) return;
  g_data_bytes = *bytes;
  g_data_counted = true;
  refresh_data_row();
}

}  // namespace launcher
