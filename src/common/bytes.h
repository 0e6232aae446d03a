// Fixed-width integer names, byte-order access to unaligned memory, hex text and
// printf-style formatting. Shared with the port's own tools and runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

namespace vkx {

// The readers and writers check nothing: the caller guarantees that the bytes are there.
inline u16 rd_be16(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return static_cast<u16>((b[0] << 8) | b[1]);
}
inline u32 rd_be32(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | u32(b[3]);
}
inline u64 rd_be64(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return (u64(rd_be32(b)) << 32) | rd_be32(b + 4);
}
inline u16 rd_le16(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return static_cast<u16>(b[0] | (b[1] << 8));
}
inline u32 rd_le32(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
}
inline void wr_be16(void* p, u16 v) {
  u8* b = static_cast<u8*>(p);
  b[0] = static_cast<u8>(v >> 8);
  b[1] = static_cast<u8>(v);
}
inline void wr_be32(void* p, u32 v) {
  u8* b = static_cast<u8*>(p);
  b[0] = static_cast<u8>(v >> 24);
  b[1] = static_cast<u8>(v >> 16);
  b[2] = static_cast<u8>(v >> 8);
  b[3] = static_cast<u8>(v);
}
inline void wr_be64(void* p, u64 v) {
  u8* b = static_cast<u8*>(p);
  wr_be32(b, static_cast<u32>(v >> 32));
  wr_be32(b + 4, static_cast<u32>(v));
}

// Two lower-case hex digits per byte, high half first.
std::string hex(const void* data, std::size_t len);

// The inverse of hex; spaces and tabs anywhere are ignored. Throws std::runtime_error
// "odd-length hex string" or "bad hex digit".
std::vector<u8> unhex(const std::string& text);

// C printf formatting into a text of exactly the formatted length; a formatting error
// gives an empty text.
// Appends the code point c (at most 0x10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t c);

std::string strprintf(const char* fmt, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vkx
