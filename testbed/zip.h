// Zip archives for the testbed: the writer makes the stand-in build tools' archives and test
// archives; the reader is the heart of the stand-in tar.exe. Stored and deflate entries, the
// central directory as the truth (data descriptors and zip64 sizes are understood), no
// encryption, no multi-disk archives.
//
// Failures throw std::runtime_error with a short lower-case message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"

namespace testbed::zip {

namespace fs = std::filesystem;

enum class Method : u16 { Stored = 0, Deflate = 8 };

// 2026-01-01 00:00:00 in MS-DOS form (time in the low half, date in the high half): the time
// every written entry carries unless it names another, so that the same entries always give
// the same bytes.
inline constexpr u32 kFixedDosTime = (u32((2026 - 1980) << 9 | 1 << 5 | 1) << 16) | 0;

struct Entry {
  std::string name;  // UTF-8, parts separated by "/"; a folder's name ends with "/"
  std::vector<u8> data;
  Method method = Method::Deflate;
  u32 dos_time = kFixedDosTime;
};

// The archive of the entries, in their order. Deterministic.
std::vector<u8> write(const std::vector<Entry>& entries);

// Every folder and regular file below `dir`, sorted by path, named relative to it with
// `prefix` in front (e.g. "cmake-4.4.3-windows-x86_64/"); the prefix's own folders come first.
std::vector<Entry> folder_entries(const fs::path& dir, const std::string& prefix = {},
                                  Method method = Method::Deflate);

// One entry as the central directory describes it.
struct Item {
  std::string name;  // as stored (UTF-8 by convention)
  u16 method = 0;
  u32 crc = 0;
  u64 size = 0;             // uncompressed
  u64 packed = 0;           // compressed
  u64 header_offset = 0;    // of the local header
  u32 dos_time = 0;
  std::optional<s64> unix_mtime;  // from the extended-timestamp field, seconds since 1970
  bool folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// The entries of an archive. Throws "not a zip archive" when there is no end record, and
// "damaged zip archive" when the directory does not fit the bytes.
std::vector<Item> list(std::span<const u8> archive);

// The entry's bytes, inflated and checked against its CRC. Throws "unsupported compression
// method N", "truncated zip data", "bad deflate data" or "crc mismatch".
std::vector<u8> extract(std::span<const u8> archive, const Item& item);

}  // namespace testbed::zip
