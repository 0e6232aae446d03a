// The earlier install from the window: the offer at start-up of a new copy of a release
// launcher, and the record of the install for newer launchers. Window thread only.
#pragma once

#include <cstdint>

#include "install/installs.h"
#include "window/questions.h"

namespace launcher {

// The question that offers `found` (its game data holding `bytes`), placed as `place` says.
Question offer_question(const Install& found, const OfferPlace& place, std::uint64_t bytes);

// Offers the newest earlier install of this Windows user (run once the window is up, while
// g_offer_pending): use it where it is, move it beside this launcher, or start a new install.
// Clears g_offer_pending; launcher.ini is written after any answer, not after a closed question.
void offer_earlier_install();

// A release launcher whose game data folder holds an install records it, with this launcher's
// path and version and the current folders, for newer launchers; others record nothing.
void note_install();

}  // namespace launcher
