// What a path is, read from its attributes: the file tests, the file stamp and the rule by
// which walks treat folder links. Keeps no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher {

// A regular file, a folder (links followed); false for an empty path and on any error.
bool is_file(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);

// A file's size and last-write time as its attributes give them; the content is never read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t time = 0;  // signed nanoseconds since 1970-01-01 00:00 UTC
  bool operator==(const FileStamp&) const = default;
};

// The one stamp of a file for every caller (choosing among candidates, the digest memo, the
// Set up records): a link gives the stamp of the file it points to, never its own. Nothing for
// an empty path, a folder, or when the attributes cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& p);

// stamp_of as text, "<size>@<time>" in decimal; "none" when there is no stamp.
std::string file_stamp(const std::filesystem::path& p);

// Whether a walk enters a folder entry with these attributes and reparse tag (as a folder
// listing gives them): folders yes, folder links (junctions, symbolic links, mount points) no.
// Every walk of the launcher that finds, copies, counts or deletes follows this rule.
bool walk_into(std::uint32_t attributes, std::uint32_t reparse_tag);

// The path is a folder link itself (whatever it points to, also nothing): what walk_into does
// not enter. False for a missing path, a file or a plain folder.
bool is_folder_link(const std::filesystem::path& p);

}  // namespace launcher
