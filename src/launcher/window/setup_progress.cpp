#include "window/setup_progress.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "base/text.h"
#include "setup/source.h"
#include "startup/state.h"
#include "window/questions.h"
#include "window/window.h"
#include "bytes.h"

namespace launcher {

Setup g_setup;

namespace {

bool g_setup_end_handled = true;  // the end of the latest run was shown

}  // namespace

std::wstring setup_status_text(const SetupView& v) {
  const std::size_t done = std::count_if(v.steps.begin(), v.steps.end(), [](const StepView& s) {
    return s.state == StepState::Done || s.state == StepState::Skipped;
  });
  const std::size_t total = kStepCount;
  return widen(vkx::strprintf("Step %zu of %zu: ", std::min(done + 1, total), total) + v.status);
}

bool ensure_source(bool report) {
  std::string error;
  if (launcher::ensure_source(g_cfg, g_embedded ? embedded_archive() : std::span<const u8>(), data_ok(), error))
    return true;
  if (!error.empty()) {
    g_note = widen(error);
    if (report) message(g_note, MB_OK | MB_ICONERROR);
  }
  return false;
}

void start_setup() {
  g_note.clear();
  if (!ensure_source(true)) {
    update_buttons();
    return;
  }
  const std::string warn = g_disc_check.verdict == Verdict::Warn ? g_disc_check.text : std::string();
  if (!warn.empty() &&
      message(widen(warn) + L"\n\nContinue anyway?", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
    update_buttons();
    return;
  }
  g_setup_end_handled = false;
  const HWND wnd = g_wnd;
  g_setup.start(g_cfg, [wnd] { return PostMessageW(wnd, WM_SETUP, 0, 0) != 0; });
  update_buttons();
}

void on_setup_update() {
  const SetupView v = g_setup.view();
  SendMessageW(item(kProgress), PBM_SETPOS, static_cast<WPARAM>(v.fraction * 1000), 0);
  // Between two steps the view's status still names the step before, while the count has
  // moved on: the line changes only while a step runs, so its number and its text agree.
  const bool step_runs = std::any_of(v.steps.begin(), v.steps.end(),
                                     [](const StepView& s) { return s.state == StepState::Running; });
  if (v.running && step_runs) set_text(kStatus, setup_status_text(v));
  if (!v.finished || v.running || g_setup_end_handled) return;
  g_setup_end_handled = true;
  if (!v.ok) g_note = v.cancelled ? L"Cancelled. Set up continues where it stopped."
                                  : widen(v.error) + L" (More > Open the setup log)";
  update_buttons();
  if (!v.ok) return;
  g_data_counted = false;
  refresh_data_row();
  FlashWindow(g_wnd, TRUE);
}

}  // namespace launcher
