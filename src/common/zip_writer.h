// A small zip writer: stored entries (no compression), no zip64, no encryption. Enough for the
// text files of a support report, which any zip reader (Explorer's too) opens. Portable, pure.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"

namespace vkx::zip {

// The CRC-32 of zip (the reflected polynomial 0xEDB88320), of `data` continuing `crc`.
u32 crc32(std::span<const u8> data, u32 crc = 0);

// 2026-01-01 00:00:00 in MS-DOS form (time in the low half, date in the high half).
inline constexpr u32 kDosTime = (u32((2026 - 1980) << 9 | 1 << 5 | 1) << 16) | 0;

struct Entry {
  std::string name;  // UTF-8, parts separated by "/", a plain relative name
  std::string data;
  u32 dos_time = kDosTime;
};

// The archive of the entries in their order, each stored, names flagged as UTF-8. Throws
// std::runtime_error "zip entry too large" for an entry of 4 GiB or more, "too many zip entries"
// past 65535 entries, "bad zip entry name" for an empty name or one over 65535 bytes.
std::vector<u8> write(const std::vector<Entry>& entries);

// The same archive handed to `put` in pieces, in order (each valid during the call only), so
// that it need not be held whole; the same errors, thrown before the piece they concern.
void write_to(const std::vector<Entry>& entries, const std::function<void(std::span<const u8>)>& put);

}  // namespace vkx::zip
