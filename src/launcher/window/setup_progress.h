// Set up from the window: the last questions before a run, the run's progress in the status
// line and the bar, and its end. Window thread only.
#pragma once

#include <string>

#include "setup/setup.h"

namespace launcher {

// The one Set up worker of the launcher's life.
extern Setup g_setup;

// A release launcher's sources in <data>\source, unpacked when missing or of another release (at
// start-up, and with `report` when Set up starts): true when they are there. A failure leaves
// its sentence in the status line's note and, with `report`, in a message box.
bool ensure_source(bool report);

// The Set up button, More > Rebuild the game, and the offer after the game met new SPU code:
// confirms the place, makes sure the sources are there, asks about an untested game version,
// then starts the worker.
void start_setup();
// WM_SETUP: the view into the bar and the status line; the run's end, once per run.
void on_setup_update();

// "Step %zu of %zu: " + the view's status, the step counted from the steps Done or Skipped.
std::wstring setup_status_text(const SetupView& v);

}  // namespace launcher
