// What a path is, read from its attributes: the file tests, the file stamp and the rule by
// which walks treat folder links. Keeps no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace launcher {

// A regular file, a folder (links followed); false for an empty path and on any error.
bool is_file(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);

// "<size>@<last-write time>", the time as signed nanoseconds since 1970-01-01 00:00 UTC, taken
// from the file's attributes (the content is never read; a link gives those of its target);
// "none" when the path is empty, is a folder or its attributes cannot be read.
std::string file_stamp(const std::filesystem::path& p);

// Whether a walk enters a folder entry with these attributes and reparse tag: folders yes,
// folder links (junctions, symbolic links, mount points) no. A reparse point without a tag
// (no valid tag is 0; Wine shows a link made on its host that way) counts as a link.
bool walk_into(std::uint32_t attributes, std::uint32_t reparse_tag);

// Deletes a file, or a folder with everything in it, never entering a folder link: a link is
// removed itself (or left where the system will not remove it), its target is never touched.
// Read-only files go too. Best effort: whatever cannot be deleted stays; true when nothing of
// `p` is left (also when it never existed).
bool remove_tree(const std::filesystem::path& p);

}  // namespace launcher
