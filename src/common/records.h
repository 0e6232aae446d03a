// The texts of the launcher's own records: the section install of installs.ini (the paths as
// UTF-8 texts; the launcher turns them into paths), and the lines "<key> <value>" of the
// records in a game data folder's state\ folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ini.h"

namespace vkx::records {

// ---- installs.ini ---------------------------------------------------------------------

inline constexpr const char* kInstallSection = "install";

// The section install's values, each a UTF-8 text; empty where a key is missing.
struct InstallText {
  std::string data, launcher, version, disc, files, rpcs3, pup;
  bool operator==(const InstallText&) const = default;
};

// The key's value as set_exact wrote it (Ini::get_exact); empty when missing.
std::string exact_text(const Ini& ini, const std::string& section, const std::string& key);
// Sets the key to the text with set_exact. A text that is none (a path with no UTF-8 form) or
// that no line can hold (a line break) is refused: the key is set empty, so that no stale
// value stays, and the answer is false.
bool put_exact(Ini& ini, const std::string& section, const std::string& key, const std::optional<std::string>& text);

// The section install's keys; none when the document has no such section. The paths through
// exact_text, version as its plain value.
std::optional<InstallText> read_install(const Ini& record);

// What write_install writes: each path a UTF-8 text, none for a path that has no UTF-8 form.
struct InstallPaths {
  std::optional<std::string> data, launcher;
  std::string version;
  std::optional<std::string> disc, files, rpcs3, pup;
};
// Sets the keys data, launcher, version, disc, files, rpcs3, pup in this order: the paths
// through put_exact, version with set. The caller starts an empty document with its comments.
void write_install(Ini& record, const InstallPaths& install);

// ---- state\ records -------------------------------------------------------------------
// Lines separated by "\n", no line end after the last one; each line a key, one space and its
// value.

// Appends the line "<key> <value>", after a "\n" unless the record is empty.
void add_line(std::string& record, std::string_view key, std::string_view value);

// The record's lines as (key, value): the key up to the first space, the value after it (a
// line without a space is a key with an empty value). An empty record has no lines.
std::vector<std::pair<std::string, std::string>> lines_of(std::string_view record);

// Whether the record has the line "<key> <value>".
bool has_line(std::string_view record, std::string_view key, std::string_view value);

}  // namespace vkx::records
