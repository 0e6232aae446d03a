// Text conversions used at every Windows interface of the launcher.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace launcher {

// UTF-8 to UTF-16 and back; malformed input turns into U+FFFD, never an error. Any thread.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// A path from UTF-8 text and the UTF-8 text of a path, strictly: none for text that is no
// valid UTF-8 (a value saved in another code page) or a path holding a lone surrogate, which
// UTF-8 cannot hold. Any thread.
std::optional<std::filesystem::path> path_of_text(const std::string& text);
std::optional<std::string> text_of_path(const std::filesystem::path& path);

// Text another program wrote or the player's files hold (an update file's version, RPCS3's
// titles, the game's log) as the window shows it: invalid UTF-8 as U+FFFD, tabs and
// line breaks as blanks, and every other control character (C0, DEL, C1, and the marks that
// reorder text or break lines) as U+FFFD, so that nothing read can change how a message reads.
std::wstring shown_text(const std::string& utf8);

// towlower of every UTF-16 unit.
std::wstring lower_units(const std::wstring& text);

}  // namespace launcher
