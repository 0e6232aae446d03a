// The form of data\toolchain.txt in the port's sources: the pinned build tools, one per line.
// Plain functions; any thread.
//
// A line that is empty or whose first character is "#" is passed over ("#" further right, or
// after leading blanks, is no comment). Any other line is split at runs of whitespace (space,
// tab, carriage return, vertical tab, form feed) into fields; a line with fewer than seven
// fields is passed over and fields beyond the seventh are ignored. No field can hold a blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vkx::toolchain {

// One row, its seven fields in file order, as the bytes the file holds.
struct Tool {
  std::string name;   // the tool's name in status texts; the row "cmake" gives cmake.exe
  std::string sha;    // the archive's pinned SHA-256, 64 lower-case hex digits
  std::string into;   // the folder under tools\ the archive is unpacked into ("." for tools\)
  std::string check;  // the folder under tools\ whose existence proves the tool installed
  std::string path;   // the folder under tools\ that goes on the tools' PATH ("/" allowed)
  std::string use;    // "build": fetched by Set up and put on PATH; anything else is ignored
  std::string url;    // the archive's HTTPS address; its last "/" component names the archive

  bool operator==(const Tool&) const = default;
};

// The rows of the text in file order; lines end at "\n".
std::vector<Tool> parse_toolchain(std::string_view text);

// The archive's file name: what follows the address's last "/" (the whole address without one).
std::string archive_name(const Tool& tool);

}  // namespace vkx::toolchain
