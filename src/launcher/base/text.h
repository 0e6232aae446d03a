// Text conversions used at every Windows interface of the launcher.
#pragma once

#include <string>

namespace launcher {

// UTF-8 to UTF-16 and back; malformed input turns into U+FFFD, never an error. Any thread.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// towlower of every UTF-16 unit.
std::wstring lower_units(const std::wstring& text);

}  // namespace launcher
