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
// confirms the place, makes sure the build can use the game data folder and the sources are
// there, asks about an untested game version, then starts the worker. Set up never starts on
// pending checks: when the place question changed the folders, the rest waits for their
// verdicts (on_checks_stored).
void start_setup();
// WM_CHECKED stored the verdicts of the current folders: a Set up waiting for them goes on.
void on_checks_stored();
// The folders were read anew from their boxes: a Set up waiting for the old checks does not start.
void drop_waiting_setup();

// What the log note says after a run that did not succeed; the setup log is named only when
// launcher.log holds the run.
inline constexpr const wchar_t* kLogHint = L" (More > Open the setup log)";
std::wstring setup_note(const SetupView& v);
// WM_SETUP: the view into the bar and the status line; the run's end, once per run.
void on_setup_update();

// "Step %zu of %zu: " + the view's status, the step counted from the steps Done or Skipped.
std::wstring setup_status_text(const SetupView& v);

}  // namespace launcher
