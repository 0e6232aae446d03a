// The stored zip writer.
#include "zip_writer.h"

#include <array>
#include <functional>
#include <limits>
#include <stdexcept>

namespace vkx::zip {

namespace {

// Entry i is the remainder of the single byte i after eight shifts, lowest bit first, so crc32 can
// take a whole byte per step.
constexpr std::array<u32, 256> make_table() {
  std::array<u32, 256> t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<u32, 256> kTable = make_table();

// Low byte first, as zip wants: 0x1234 is written as 34 12. Bits above the 16th are dropped, so
// callers check the range beforehand.
void put16(std::vector<u8>& out, u32 v) {
  out.push_back(u8(v));
  out.push_back(u8(v >> 8));
}
void put32(std::vector<u8>& out, u32 v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr u32 kUtf8Names = 1u << 11;  // general purpose flag: names are UTF-8

}  // namespace

u32 crc32(std::span<const u8> data, u32 crc) {
  // The inversion here undoes the one at the return, which is what lets a result be passed back in
  // to continue: crc32(b, crc32(a)) equals the CRC of a followed by b.
  crc = ~crc;
  for (u8 b : data) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Each entry goes out as header then data, while written keeps what the central directory must
// repeat, index for index with entries. The directory and end record are gathered in out and sent
// as one last piece. With no entries that piece is the 22-byte end record alone.
void write_to(const std::vector<Entry>& entries, const std::function<void(std::span<const u8>)>& put) {
  if (entries.size() > 0xFFFF) throw std::runtime_error("too many zip entries");
  struct Written {
    u32 crc, size, offset;
  };
  std::vector<Written> written;
  std::vector<u8> out;  // the headers not yet handed over
  u64 at = 0;           // the bytes handed over so far
  auto flush = [&] {
    put(out);
    at += out.size();
    out.clear();
  };
  for (const Entry& e : entries) {
    if (e.name.empty() || e.name.size() > 0xFFFF) throw std::runtime_error("bad zip entry name");
    // The largest 32-bit value is refused as well, because in these fields it marks a zip64
    // archive.
    if (e.data.size() >= std::numeric_limits<u32>::max() || at >= std::numeric_limits<u32>::max())
      throw std::runtime_error("zip entry too large");
    const std::span<const u8> bytes(reinterpret_cast<const u8*>(e.data.data()), e.data.size());
    // The CRC is computed before the header is written, since the header precedes the data and a
    // piece handed over cannot be changed. out is empty here, so at is the offset of this entry's
    // header.
    const Written w{crc32(bytes), u32(e.data.size()), u32(at)};
    put32(out, 0x04034b50);  // local file header
    put16(out, 10);          // version needed: 1.0
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put32(out, e.dos_time);
    put32(out, w.crc);
    put32(out, w.size);  // compressed
    put32(out, w.size);
    put16(out, u32(e.name.size()));
    put16(out, 0);  // extra field
    out.insert(out.end(), e.name.begin(), e.name.end());
    // Must come before the data is put, to keep the order and to count the header in at; the data
    // itself is not copied into out.
    flush();
    put(bytes);
    at += bytes.size();
    written.push_back(w);
  }
  if (at >= std::numeric_limits<u32>::max()) throw std::runtime_error("zip entry too large");
  const u32 directory = u32(at);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Written& w = written[i];
    put32(out, 0x02014b50);  // central directory header
    put16(out, 20);          // made by: MS-DOS, 2.0
    put16(out, 10);
    put16(out, kUtf8Names);
    put16(out, 0);
    put32(out, e.dos_time);
    put32(out, w.crc);
    put32(out, w.size);
    put32(out, w.size);
    put16(out, u32(e.name.size()));
    put16(out, 0);  // extra field
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, w.offset);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  // Taken before the end record joins the directory in out, as the record must not be counted in
  // the directory's size.
  const u64 size = out.size();
  if (at + out.size() >= std::numeric_limits<u32>::max()) throw std::runtime_error("zip entry too large");
  put32(out, 0x06054b50);  // end of central directory
  put16(out, 0);
  put16(out, 0);
  put16(out, u32(entries.size()));
  put16(out, u32(entries.size()));
  put32(out, u32(size));
  put32(out, directory);
  put16(out, 0);  // comment
  flush();
}

std::vector<u8> write(const std::vector<Entry>& entries) {
  std::vector<u8> out;
  write_to(entries, [&out](std::span<const u8> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  return out;
}

}  // namespace vkx::zip
