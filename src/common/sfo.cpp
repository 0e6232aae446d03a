/*
 * Converts between the bytes of a PARAM.SFO file and a Map of named values, each a 32-bit integer
 * or a string with a reserved size. The layout is a 20-byte header, one 16-byte index entry per
 * value, the names, then the values. parse checks positions against the file's size before it
 * reads there and throws on a bad file; build lays a map out anew, so original offsets and gaps
 * are not kept. The getters and setters work on the map alone, and parse and build must agree on
 * how much room a value takes.
 */
#include "sfo.h"

#include <algorithm>
#include <stdexcept>

namespace vkx::sfo {

namespace {

constexpr u8 kMagic[4] = {0x00, 'P', 'S', 'F'};
constexpr u32 kVersion = 0x00000101;
constexpr u16 kFormatInt = 0x0404;   // bytes 04 04
constexpr u16 kFormatText = 0x0204;  // bytes 04 02
constexpr u64 kHeaderSize = 20;
constexpr u64 kEntrySize = 16;

// Writes byte by byte, so the result depends on neither the host's byte order nor the alignment of
// p.
void put_le16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

void put_le32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
u64 round4(u64 n) { return (n + 3) & ~u64(3); }

}  // namespace

Map parse(const std::vector<u8>& data) {
  const u64 size = data.size();
  if (size < kHeaderSize || data[0] != kMagic[0] || data[1] != kMagic[1] || data[2] != kMagic[2] ||
      data[3] != kMagic[3])
    throw std::runtime_error("not a PARAM.SFO");
  if (size > kMaxFileSize) throw std::runtime_error("PARAM.SFO too large");
  const u8* p = data.data();
  const u64 key_start = rd_le32(p + 8);
  const u64 data_start = rd_le32(p + 12);
  // Bounds count by the file's size, so every index read in the loop below stays inside the data.
  const u64 count = rd_le32(p + 16);
  // All positions are computed in 64 bits: a sum of 32-bit fields cannot wrap there.
  if (kHeaderSize + kEntrySize * count > size)
    throw std::runtime_error("truncated PARAM.SFO index");

  Map map;
  // What building the entries would take, as build lays them out; a later duplicate replaces
  // an earlier one, so the sum over all entries bounds it.
  u64 name_bytes = 0, value_bytes = 0;
  for (u64 i = 0; i < count; ++i) {
    const u8* e = p + kHeaderSize + kEntrySize * i;
    const u64 name_pos = key_start + rd_le16(e);
    const u16 format = rd_le16(e + 2);
    const u64 used = rd_le32(e + 4);
    const u32 reserved = rd_le32(e + 8);
    const u64 value_pos = data_start + rd_le32(e + 12);
    // A value may end exactly at the end of the file, but a name has to start before it.
    if (name_pos >= size || value_pos + used > size)
      throw std::runtime_error("PARAM.SFO entry out of range");

    // A name without a terminating zero ends with the file.
    u64 name_end = name_pos;
    while (name_end < size && p[name_end] != 0) ++name_end;
    std::string name(reinterpret_cast<const char*>(p + name_pos), name_end - name_pos);

    Value value;
    name_bytes += name.size() + 1;
    // Anything that is not a full integer becomes a string. Only the text format loses its
    // trailing zeros; other formats keep all their bytes, and build writes them back as text.
    if (format == kFormatInt && used >= 4) {
      value_bytes += 4;
      value.v = rd_le32(p + value_pos);
    } else {
      std::string text(reinterpret_cast<const char*>(p + value_pos), used);
      if (format == kFormatText)
        while (!text.empty() && text.back() == '\0') text.pop_back();
      // Exactly what build reserves for it, so that what build makes of a map parses again.
      value_bytes += round4(std::max(u64(text.size()) + 1, u64(reserved)));
      value.v = std::move(text);
      value.max_len = reserved;
    }
    // Entries may share the same bytes, and reserved is a bare number never compared with the
    // file's size, so a small file can describe a large map. Checking on each pass stops before
    // the sum grows far.
    if (kHeaderSize + kEntrySize * count + round4(name_bytes) + value_bytes > kMaxFileSize)
      throw std::runtime_error("PARAM.SFO too large");
    map[std::move(name)] = std::move(value);
  }
  return map;
}

std::vector<u8> build(const Map& map) {
  // One index entry, written field by field below, so its layout in memory does not matter.
  struct Entry {
    u16 name_off;
    u16 format;
    u32 used;
    u32 reserved;
    u32 value_off;
  };
  std::vector<Entry> entries;
  std::vector<u8> keys;
  u64 data_size = 0;
  for (const auto& [name, value] : map) {
    // A name's offset is a 16-bit field, so only where the name starts is limited, not where it
    // ends.
    if (keys.size() > 0xFFFF) throw std::runtime_error("PARAM.SFO too large");
    Entry e{static_cast<u16>(keys.size()), kFormatInt, 4, 4, 0};
    keys.insert(keys.end(), name.begin(), name.end());
    keys.push_back(0);
    if (const auto* text = std::get_if<std::string>(&value.v)) {
      // The terminating zero counts as used. "abcd" with max_len 0 uses 5 and reserves 8; with
      // max_len 16 it reserves 16.
      const u64 used = u64(text->size()) + 1;
      const u64 reserved = round4(used > value.max_len ? used : u64(value.max_len));
      // Sizes and offsets are 32-bit fields; refuse rather than write wrapped ones.
      if (data_size + reserved > 0xFFFFFFFFu) throw std::runtime_error("PARAM.SFO too large");
      e.format = kFormatText;
      e.used = static_cast<u32>(used);
      e.reserved = static_cast<u32>(reserved);
    }
    e.value_off = static_cast<u32>(data_size);
    data_size += e.reserved;
    entries.push_back(e);
  }
  // Padding the names keeps the values on a multiple of 4. A single name "TITLE" takes 6 bytes,
  // padded to 8: names start at 36, values at 44.
  keys.resize(round4(keys.size()), 0);

  const u64 key_start = kHeaderSize + kEntrySize * entries.size();
  const u64 data_start = key_start + keys.size();
  // Also covers the integers, whose sizes were added without a check of their own.
  if (data_start + data_size > 0xFFFFFFFFu) throw std::runtime_error("PARAM.SFO too large");

  // Zero-filled, so padding and the unused tail of every reserved size need no writing.
  std::vector<u8> out(static_cast<std::size_t>(data_start + data_size), 0);
  u8* p = out.data();
  std::copy(kMagic, kMagic + 4, p);
  put_le32(p + 4, kVersion);
  put_le32(p + 8, static_cast<u32>(key_start));
  put_le32(p + 12, static_cast<u32>(data_start));
  put_le32(p + 16, static_cast<u32>(entries.size()));
  u8* index = p + kHeaderSize;
  for (const Entry& e : entries) {
    put_le16(index, e.name_off);
    put_le16(index + 2, e.format);
    put_le32(index + 4, e.used);
    put_le32(index + 8, e.reserved);
    put_le32(index + 12, e.value_off);
    index += kEntrySize;
  }
  std::copy(keys.begin(), keys.end(), p + key_start);
  // entries has no names, so this pass relies on visiting the unchanged map in the same order as
  // the first.
  std::size_t i = 0;
  for (const auto& entry : map) {
    u8* at = p + data_start + entries[i++].value_off;
    if (const auto* text = std::get_if<std::string>(&entry.second.v))
      std::copy(text->begin(), text->end(), at);
    else
      put_le32(at, std::get<u32>(entry.second.v));
  }
  return out;
}

// The default also stands in for an integer value; nothing is converted.
std::string get_string(const Map& map, const std::string& name, const std::string& def) {
  auto it = map.find(name);
  if (it == map.end()) return def;
  const auto* text = std::get_if<std::string>(&it->second.v);
  return text ? *text : def;
}

u32 get_int(const Map& map, const std::string& name, u32 def) {
  auto it = map.find(name);
  if (it == map.end()) return def;
  const auto* value = std::get_if<u32>(&it->second.v);
  return value ? *value : def;
}

// max_len counts the terminating zero, so 4 cuts "abcdef" to "abc"; 0 means no limit, and build
// then reserves just what the text needs.
void set_string(Map& map, const std::string& name, const std::string& text, u32 max_len) {
  Value value;
  value.v = (max_len > 0 && text.size() > max_len - 1) ? text.substr(0, max_len - 1) : text;
  value.max_len = max_len;
  map[name] = std::move(value);
}

void set_int(Map& map, const std::string& name, u32 value) { map[name] = Value{value, 0}; }

}  // namespace vkx::sfo
