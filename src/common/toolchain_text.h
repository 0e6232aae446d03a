// The form of data\toolchain.txt in the port's sources: the pinned build tools, one per line.
// Plain functions; any thread.
//
// A line that is empty or whose first character is "#" is passed over ("#" further right, or
// after leading blanks, is no comment). Any other line is split at runs of whitespace (space,
// tab, carriage return, vertical tab, form feed) into fields; a line with fewer than seven
// fields is passed over and fields beyond the seventh are ignored. No field can hold a blank.
//
// The fields that name a file or folder are joined only below their own folder, and only when
// they are plain names (plain_name): a row whose unsafe_field is not None is not to be used.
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
  std::string check;  // the file under tools\ whose presence proves the tool installed
  std::string path;   // the folder under tools\ that goes on the tools' PATH ("/" allowed)
  std::string use;    // "build": fetched by Set up and put on PATH; anything else is ignored
  std::string url;    // the archive's HTTPS address; its last "/" component names the archive

  bool operator==(const Tool&) const = default;
};

// The rows of the text in file order; lines end at "\n".
std::vector<Tool> parse_toolchain(std::string_view text);

// The archive's file name: what follows the address's last "/" (the whole address without one).
std::string archive_name(const Tool& tool);

// Whether `text` is a plain relative name of a file or folder below another folder: components
// separated by "/" or "\" (with `single`, one component only), each non-empty, not "." or "..",
// not ending in "." or " " (Windows drops those, which makes ".. " and "..." a way up), not a
// device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with an extension), and
// without bytes below 0x20 and without < > : " | ? * (so no drive, no stream, no wildcard).
// With no separator at the start, none is absolute.
bool plain_name(std::string_view text, bool single = false);

// The fields of a row that name a file or folder.
enum class NameField { None, Into, Check, Path, Archive };

// The first of the row's fields, in the order into, check, path, archive name, that is no plain
// name below its own folder: into, check and path below tools\ (into may also be "." for
// tools\ itself), the archive's file name a single name in downloads\. None when all are plain.
NameField unsafe_field(const Tool& tool);

// The text without a leading UTF-8 byte-order mark.
std::string_view without_bom(std::string_view text);

// Whether the bytes are UTF-8 text: well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) holding no NUL, as a UTF-16 file of Latin letters always does.
bool utf8_text(std::string_view text);

}  // namespace vkx::toolchain
