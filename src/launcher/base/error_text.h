// Errors as the player reads them: Windows' own sentence for an error code, what keeps a
// folder from being made, and a sentence for whatever the standard library throws (its own
// texts, such as "filesystem error: ...: Permission denied", never reach the window).
// Any thread; nothing here keeps state.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace launcher {

// Windows' own sentence for an error code (FormatMessageW), UTF-8, without its line end;
// "Windows error N." when Windows has none.
std::string windows_message(unsigned long code);

// What stands in the way of a folder, read from the disk without changing anything.
struct Obstacle {
  enum Kind { None, File, NoRoot } kind = None;
  std::filesystem::path at;  // File: the file (the folder itself or one above it); NoRoot: the
                             // path's root (a drive such as "Q:\" or a network share)
};
// None when the folder exists, or when a folder above it does (it could be made).
Obstacle find_obstacle(const std::filesystem::path& p);

// What keeps the folder `p` from being made, read from the disk without changing anything:
// "<p> is a file, not a folder." when a file stands at its place; "<p> cannot be made: <file>
// is a file, not a folder." for a file at the place of a folder above it; "<p> cannot be made:
// the drive Q: does not exist." (or "the network folder \\server\share cannot be reached.")
// when nothing of its path exists. Empty when the folder exists or could be made.
std::string folder_obstacle(const std::filesystem::path& p);

// Creates the folder with its missing parents, one level at a time (CreateDirectoryW): 0 when
// it is there afterwards, else Windows' error code for the level that failed.
unsigned long create_folders(const std::filesystem::path& p);

// Creates the folder with its missing parents, one level at a time (CreateDirectoryW). Empty
// text when it is there afterwards; else folder_obstacle, or "<p> cannot be made: " and
// Windows' message for the level that failed.
std::string make_folder(const std::filesystem::path& p);

// A sentence for the player from an exception. A filesystem error becomes the obstacle of its
// path when the error is about the path's shape (not found, not a folder, too long), else its
// path, ": " and Windows' own message for its code (the C library's error numbers, which the
// standard library gives on this platform, turned into Windows' codes first); another system
// error becomes Windows' message; any other exception gives its own text (the launcher's and
// the shared code's messages are sentences or short texts of ours naming the path).
std::string error_text(const std::exception& e);

}  // namespace launcher
