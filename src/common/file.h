// Whole-file helpers and the write guard. Every write made here first passes guard_write,
// which refuses any path inside a protected read-only tree of game files.
// Failures throw std::runtime_error with the caller's path as UTF-8 text.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"

namespace vkx {

// UTF-8 text of a path, and a path from UTF-8 text.
std::string utf8_of(const std::filesystem::path& p);
std::filesystem::path path_of_utf8(const std::string& text);
// UTF-8 text of a path for messages and notes: never throws. What is not valid text (a lone
// UTF-16 surrogate in a Windows name) shows as U+FFFD; utf8_of, for what is written to files,
// refuses it instead.
std::string shown_utf8(const std::filesystem::path& p);

// The one form in which paths are compared, so that every spelling of a place gives the same
// text: absolute (against the current folder, "." and ".." resolved), backslashes, every unit
// lower-cased, trailing separators dropped except from a drive root. On Windows also without a
// \\?\, \\.\ or \??\ prefix (\\?\UNC\server\share is \\server\share), with the long names of
// the part that exists instead of 8.3 short names, and without stream suffixes on its names
// ("name:stream", "folder::$INDEX_ALLOCATION" are that name and that folder); folder links are
// not resolved there. Reads the file system; errors are ignored. Empty for an empty path. Any
// thread.
std::filesystem::path::string_type comparable_path(const std::filesystem::path& p);

// Appends a protected root (any thread). The program starts with one: the folder
// "Voranth Kessmare (USA)" in the current folder at start-up.
void add_protected_root(const std::filesystem::path& root);

// Throws "refusing to write inside protected read-only tree: <path>" for a path inside
// (or equal to) a protected root, however it is spelled (comparable_path), and on Windows
// "refusing to write to a data stream: <path>" for a path with a ':' after its drive letter
// ("file:stream", "folder::$INDEX_ALLOCATION\file"), which would write into another file's
// or folder's streams. Any thread.
void guard_write(const std::filesystem::path& p);

std::vector<u8> read_file(const std::filesystem::path& p);
std::vector<u8> read_file_range(const std::filesystem::path& p, u64 offset, u64 size);

// What write_file throws when the file cannot be created ("cannot create <path>") or written
// ("write failed: <path>"): also the file and the system's error code (Windows' on Windows,
// errno natively; 0 when unknown), so that a caller can say why in the system's own words.
struct WriteError : std::runtime_error {
  WriteError(const std::string& what, std::filesystem::path file, unsigned long code)
      : std::runtime_error(what), path(std::move(file)), code(code) {}
  std::filesystem::path path;
  unsigned long code = 0;
};

// Guarded; creates missing parent folders; creates or truncates the file.
void write_file(const std::filesystem::path& p, const void* data, std::size_t size);
void write_file(const std::filesystem::path& p, const std::vector<u8>& data);
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace vkx
