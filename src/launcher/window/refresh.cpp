// The window's state applied to its controls: the file checks, the game data row, the buttons
// and the status line.
#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.h"
#include "install/saves.h"
#include "setup/setup.h"
#include "startup/state.h"
#include "window/display.h"
#include "window/prepare_files.h"
#include "window/rules.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// What a check hands the window in WM_CHECKED.
struct CheckResult {
  Status disc, files;
  fs::path eboot_ok;  // the found EBOOT.elf when the disc verdict is Ok or Warn
};

static_assert(std::is_trivially_destructible_v<std::atomic<std::uint64_t>>,
              "check threads read the generation while the process ends");

// The check thread: finds and judges the player's files for one generation of the folders. It
// holds copies only and writes nothing shared: its result travels in the message, owned by the
// window (and freed here when the window is gone). The only shared thing it reads is the
// generation, to stop at its next file or folder once a newer check started; then it posts
// nothing.
void check(SetupConfig cfg, std::uint64_t generation, HWND wnd) {
  try {
    const std::function<bool()> stop = [generation] { return generation != g_check_gen.load(); };
    auto result = std::make_unique<CheckResult>();
    const Found found = find_files(cfg.disc, cfg.files, nullptr, stop);
    result->disc = check_disc(cfg.disc, found, stop);
    result->files = check_modules(cfg.files, found, stop);
    if (stop()) return;
    if (result->disc.verdict == Verdict::Ok || result->disc.verdict == Verdict::Warn)
      result->eboot_ok = found.eboot_elf;
    if (PostMessageW(wnd, WM_CHECKED, static_cast<WPARAM>(generation), reinterpret_cast<LPARAM>(result.get())))
      result.release();
  } catch (...) {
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
bool prep_running() { return g_prep.running(); }
bool playing() { return g_game.valid(); }

}  // namespace

bool busy() { return setup_running() || prep_running() || g_removing; }

void start_checks() {
  const std::uint64_t generation = ++g_check_gen;
  std::thread(check, g_cfg, generation, g_wnd).detach();
}

void stop_checks() { ++g_check_gen; }

void show_checks() {
  set_text(kDiscState, widen(g_disc_check.text));
  set_text(kFilesState, widen(g_files_check.text));
  InvalidateRect(item(kDiscState), nullptr, TRUE);
  InvalidateRect(item(kFilesState), nullptr, TRUE);
}

bool inputs_ok() {
  return (g_disc_check.verdict == Verdict::Ok || g_disc_check.verdict == Verdict::Warn) &&
         g_files_check.verdict == Verdict::Ok;
}

bool files_missing() {
  if (!g_checked) return false;
  return g_files_check.verdict != Verdict::Ok ||
         (g_disc_check.verdict == Verdict::Bad && g_disc_check.text.find("EBOOT") != std::string::npos);
}

bool data_ok() {
  return !g_cfg.data.empty() && !inside(g_cfg.data, g_cfg.disc) && !inside(g_cfg.data, g_cfg.files);
}

bool place_kept() { return same_path(g_place_ok, g_cfg.data); }

namespace {

FolderVerdict judged_folder(const SetupConfig& cfg) {
  return judge_data_folder(data_folder_facts(cfg.data, false, Setup::space_needed(cfg), Setup::kLargestFile));
}

const FolderVerdict& keep_judged(const fs::path& folder, FolderVerdict verdict) {
  g_win.judged.folder = folder;
  g_win.judged.verdict = std::move(verdict);
  g_win.judged.done = true;
  return g_win.judged.verdict;
}

// The folder's disk facts are read on a thread aside: the window answers meanwhile.
const FolderVerdict& judge_data() {
  const SetupConfig cfg = g_cfg;
  return keep_judged(cfg.data, aside([&] { return judged_folder(cfg); }));
}

}  // namespace

const FolderVerdict& data_verdict() {
  if (!g_win.judged.done || g_win.judged.folder.native() != g_cfg.data.native()) return judge_data();
  return g_win.judged.verdict;
}

bool data_usable() { return data_verdict().fault == FolderFault::None; }

std::uint64_t free_bytes(const fs::path& p) { return free_space(p).value_or(0); }

namespace {

// The box's text cleaned and shown cleaned; what the window takes from it.
TypedPath take_box(int id) {
  const std::wstring text = get_text(id);
  TypedPath typed = typed_path(text);
  if (typed.text != text) set_text(id, typed.text);
  return typed;
}

// The game data row's box, text and colour; true when the folder holds an install whose size is
// still to be counted.
bool show_data_row() {
  set_text(kDataEdit, g_cfg.data.wstring());
  // What the row says of the folder is read from the disk aside, in one trip.
  struct Read {
    FolderVerdict verdict;
    Risk risk = Risk::None;
    bool has_install = false;
    std::uint64_t free = 0, needed = 0;
  };
  const SetupConfig cfg = g_cfg;
  const Read read = aside([&] {
    Read r;
    r.verdict = judged_folder(cfg);
    r.risk = place_risk(cfg.data);
    r.has_install = has_install(cfg.data);
    r.free = free_bytes(cfg.data);
    r.needed = Setup::space_needed(cfg);
    return r;
  });
  DataRowFacts f;
  f.data_ok = data_ok();
  f.unusable = keep_judged(cfg.data, read.verdict).row;
  f.risk = read.risk;
  f.place_kept = place_kept();
  f.has_install = read.has_install;
  // A size counted for an install that is gone no longer holds: an install there again is
  // counted anew.
  if (!f.has_install) g_data_counted = false;
  f.counted = g_data_counted;
  f.bytes = g_data_bytes;
  f.free = read.free;
  if (!f.has_install) f.needed = read.needed;
  g_win.data_row_bad = data_row_bad(f.data_ok, read.verdict.fault == FolderFault::None, f.risk, f.place_kept);
  set_text(kDataState, data_row_text(f));
  InvalidateRect(item(kDataState), nullptr, TRUE);
  return f.has_install && !g_data_counted;
}

// A refused box is judged at once; any other row is not checked until its check answers.
Status pending(const TypedPath& typed) {
  return typed.refusal.empty() ? Status{} : Status{Verdict::Bad, typed.refusal};
}

}  // namespace

void refresh_paths_from_ui() {
  drop_waiting_setup();
  const TypedPath disc = take_box(kDiscEdit), files = take_box(kFilesEdit);
  g_cfg.disc = disc.folder;
  g_cfg.files = files.folder;
  // launcher.ini written and the player's folder made (and filled from an older place) aside:
  // the window answers meanwhile.
  std::optional<PathsSave> save = paths_save();
  const fs::path data = g_cfg.data, user = user_dir();
  std::optional<std::vector<std::string>> kept = aside([&] {
    std::optional<std::vector<std::string>> k = save ? write_paths_save(*save) : std::nullopt;
    move_to_user_dir_in(data, user);
    return k;
  });
  if (kept) paths_saved(std::move(*save), std::move(*kept));
  g_disc_check = pending(disc);
  g_files_check = pending(files);
  g_eboot_ok.clear();
  g_checked = false;
  set_text(kDiscState, disc.refusal.empty() ? L"Checking..." : widen(disc.refusal));
  set_text(kFilesState, widen(files.refusal));
  InvalidateRect(item(kDiscState), nullptr, TRUE);
  InvalidateRect(item(kFilesState), nullptr, TRUE);
  start_checks();
  // The folders decide whether the game data may stay where it is; its size stays as counted.
  show_data_row();
  update_buttons();
}

void refresh_data_row() {
  if (show_data_row()) {
    const std::uint64_t generation = ++g_size_gen;
    std::thread(count_bytes, g_cfg.data, generation, g_wnd).detach();
  }
}

namespace {

// What the buttons and the idle line read from the disk: the build's records, settings.ini's
// display mode and the drive's space.
struct DiskFacts {
  bool ready = false;
  bool borderless = false;
  std::uint64_t free = 0, needed = 0;
  bool has_build = false;
};

DiskFacts read_disk_facts(const SetupConfig& cfg, const fs::path& settings) {
  DiskFacts d;
  if (cfg.data.empty()) return d;
  d.ready = playable(cfg);
  if (!settings.empty()) d.borderless = read_display_in(settings).mode == vkx::settings::Mode::Borderless;
  d.free = free_bytes(cfg.data);
  d.needed = Setup::space_needed(cfg);
  d.has_build = has_build(cfg.data);
  return d;
}

std::wstring idle_status(const DiskFacts& d) {
  IdleFacts f;
  f.note = g_note;
  f.removing = g_removing;
  f.ready = g_ready;
  f.data_ok = data_ok();
  f.unusable = data_verdict().text;
  if (!f.note.empty() || f.removing || f.ready || !f.data_ok || !f.unusable.empty()) return idle_text(f);
  f.free = d.free;
  f.needed = d.needed;
  f.disc_set = !g_cfg.disc.empty();
  f.files_missing = files_missing();
  f.inputs_ok = inputs_ok();
  f.has_build = d.has_build;
  return idle_text(f);
}

}  // namespace

void update_buttons() {
  // The disk is read on a thread aside, in one trip: the window answers meanwhile.
  const SetupConfig cfg = g_cfg;
  const fs::path settings = cfg.data.empty() ? fs::path() : settings_path();
  const DiskFacts disk = aside([&] { return read_disk_facts(cfg, settings); });
  g_ready = disk.ready;
  ButtonFacts f;
  f.setup_running = setup_running();
  f.prep_running = prep_running();
  f.removing = g_removing;
  f.playing = playing();
  f.ready = g_ready;
  f.files_missing = files_missing();
  f.inputs_ok = inputs_ok();
  f.data_ok = data_ok();
  f.data_usable = data_usable();
  f.data_set = !g_cfg.data.empty();
  f.borderless = disk.borderless;
  const ButtonView v = button_view(f);

  show(kPrepFiles, v.prep_shown);
  enable(kPrepFiles, v.prep_enabled);
  show(kPrepare, v.setup_shown);
  enable(kPrepare, v.setup_enabled);
  show(kCancel, v.cancel_shown);
  show(kProgress, v.progress_shown);
  place_status_line();
  enable(kPlay, v.play_enabled);
  for (int id : {kDiscBrowse, kFilesBrowse, kDiscEdit, kFilesEdit, kDataBrowse}) enable(id, v.folders_enabled);
  enable(kMode, v.display_enabled);
  enable(kFps, v.display_enabled);
  enable(kResolution, v.resolution_enabled);
  if (v.idle) set_text(kStatus, idle_status(disk));
}

void on_checked(WPARAM generation, LPARAM result) {
  std::unique_ptr<CheckResult> r(reinterpret_cast<CheckResult*>(result));
  if (generation != g_check_gen || !r) return;
  // A refused box was judged by the window; the check saw no folder there.
  if (!is_refusal(g_disc_check)) g_disc_check = std::move(r->disc);
  if (!is_refusal(g_files_check)) g_files_check = std::move(r->files);
  g_eboot_ok = std::move(r->eboot_ok);
  g_checked = true;
  show_checks();
  update_buttons();
  on_checks_stored();
}

void on_activate(WPARAM wp) {
  if (LOWORD(wp) == WA_INACTIVE) return;
  // The player may come back from changing the game data folder elsewhere (deleting it in
  // Explorer): its row says what is there now. Another program (the game's settings screen, an
  // editor) may have changed settings.ini: the display row shows the file as it is.
  refresh_data_row();
  // A removal may have moved the player's folder aside: reading settings.ini would make the
  // folder again, so it is left alone until the launcher closes.
  if (g_removing) return;
  if (reload_settings_controls()) update_buttons();
}

void on_data_size(WPARAM generation, LPARAM count) {
  std::unique_ptr<std::uint64_t> bytes(reinterpret_cast<std::uint64_t*>(count));
  if (generation != g_size_gen) return;
  g_data_bytes = *bytes;
  g_data_counted = true;
  refresh_data_row();
}

}  // namespace launcher
