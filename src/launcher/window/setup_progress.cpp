#include "window/setup_progress.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <optional>

#include "base/data_lock.h"
#include "base/text.h"
#include "install/shortcuts.h"
#include "setup/setup.h"
#include "setup/source.h"
#include "startup/state.h"
#include "window/install_offer.h"
#include "window/place_questions.h"
#include "window/questions.h"
#include "window/window.h"
#include "bytes.h"

namespace launcher {

Setup g_setup;

namespace {

// The view, taken at most once a frame (g_win.setup_view).
void show_view() {
  const SetupView v = g_setup.view(false);  // the window shows no log lines
  SendMessageW(item(kProgress), PBM_SETPOS, static_cast<WPARAM>(v.fraction * 1000), 0);
  // Between two steps the view's status still names the step before, while the count has
  // moved on: the line changes only while a step runs, so its number and its text agree.
  const bool step_runs = std::any_of(v.steps.begin(), v.steps.end(),
                                     [](const StepView& s) { return s.state == StepState::Running; });
  if (v.running && step_runs) set_status_text(setup_status_text(v));
  if (!v.finished || v.running || g_win.setup_end_handled) return;
  g_win.setup_end_handled = true;
  g_win.setup_lock = DataLock();  // the worker wrote its last: another launcher may work there now
  if (!v.ok) g_note = setup_note(v);
  update_buttons();
  if (!v.ok) return;
  note_install();
  g_data_counted = false;
  refresh_data_row();
  FlashWindow(g_wnd, TRUE);
  offer_shortcuts();  // once per Windows user, in a release launcher
}

}  // namespace

std::wstring setup_note(const SetupView& v) {
  if (v.cancelled) return L"Cancelled. Set up continues where it stopped.";
  // The log is named only when it holds the run.
  return shown_text(v.error) + (v.logged ? kLogHint : L"");
}

std::wstring setup_status_text(const SetupView& v) {
  const std::size_t done = std::count_if(v.steps.begin(), v.steps.end(), [](const StepView& s) {
    return s.state == StepState::Done || s.state == StepState::Skipped;
  });
  const std::size_t total = kStepCount;
  return widen(vkx::strprintf("Step %zu of %zu: ", std::min(done + 1, total), total)) + shown_text(v.status);
}

bool ensure_source(bool report) {
  // A folder the build cannot use says so in its row and the status line; nothing is unpacked.
  if (!data_usable()) return false;
  std::string error;
  // Checking the unpacked copy reads it whole, and unpacking writes it: both aside. Only the
  // sources' folder comes back into the window's configuration.
  SetupConfig cfg = g_cfg;
  const std::span<const u8> archive = g_embedded ? embedded_archive() : std::span<const u8>();
  const bool ok = data_ok();
  const bool current = aside([&] { return launcher::ensure_source(cfg, archive, ok, error); });
  g_cfg.src = cfg.src;
  if (current) return true;
  if (!error.empty()) {
    g_note = widen(error);
    if (report) message(g_note, MB_OK | MB_ICONERROR);
  }
  return false;
}

namespace {

// The last question and the start, on the verdicts of the folders Set up uses.
void start_checked() {
  if (busy() || !inputs_ok() || !data_ok()) {
    update_buttons();
    return;
  }
  // One launcher at a time builds in a game data folder. Sources replaced by another launcher in
  // the moment since they were found current are its work too. Both read the disk (the folder's
  // comparable form, the sources' record): aside.
  struct Taken {
    std::optional<DataLock> lock;
    bool current = true;
  };
  const std::filesystem::path data = g_cfg.data, src = g_cfg.src;
  const bool embedded = g_embedded;
  Taken taken = aside([&] {
    Taken t;
    t.lock = take_data_lock(data);
    if (t.lock && embedded) t.current = source_current(src);
    return t;
  });
  std::optional<DataLock>& lock = taken.lock;
  if (!lock || !taken.current) {
    message(widen(data_busy_text(g_cfg.data)), MB_OK | MB_ICONWARNING);
    update_buttons();
    return;
  }
  const std::string warn = g_disc_check.verdict == Verdict::Warn ? g_disc_check.text : std::string();
  if (!warn.empty() &&
      message(widen(warn) + L"\n\nContinue anyway?", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
    update_buttons();
    return;
  }
  // The question ran a message loop: the folders may have changed meanwhile.
  if (!g_checked || busy() || !inputs_ok()) {
    update_buttons();
    return;
  }
  g_win.setup_end_handled = false;
  const HWND wnd = g_wnd;
  g_setup.start(g_cfg, [wnd] { return PostMessageW(wnd, WM_SETUP, 0, 0) != 0; });
  g_win.setup_lock = std::move(*lock);
  update_buttons();
}

}  // namespace

void start_setup() {
  g_note.clear();
  g_win.setup_waits = false;
  if (!confirm_place()) {
    update_buttons();
    return;
  }
  // The folder as Set up makes it, written to once: what the build cannot use is said now,
  // not minutes later by a tool.
  // Made and written to aside: the window answers meanwhile.
  const SetupConfig cfg = g_cfg;
  if (const FolderVerdict v = aside([&] {
        return judge_data_folder(data_folder_facts(cfg.data, true, Setup::space_needed(cfg), Setup::kLargestFile));
      });
      v.fault != FolderFault::None) {
    message(v.text, MB_OK | MB_ICONWARNING);
    refresh_data_row();
    update_buttons();
    return;
  }
  if (!ensure_source(true)) {
    update_buttons();
    return;
  }
  // A new game data folder from the place question re-read the rows: their checks run again,
  // and the untested-version question waits for their verdicts.
  if (!g_checked) {
    g_win.setup_waits = true;
    update_buttons();
    return;
  }
  start_checked();
}

void on_checks_stored() {
  if (!g_win.setup_waits) return;
  g_win.setup_waits = false;
  start_checked();
}

void drop_waiting_setup() { g_win.setup_waits = false; }

void on_setup_update() { paced_view(g_win.setup_view, show_view); }

}  // namespace launcher
