// The port's sources that a release launcher carries as resource RCDATA 2.
#pragma once

namespace launcher {

// True when the sources resource exists, loads, locks and has a non-zero size.
bool has_embedded_source();

}  // namespace launcher
