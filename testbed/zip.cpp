#include "zip.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testbed::zip {

namespace {

constexpr u32 kLocalSig = 0x04034b50;
constexpr u32 kCentralSig = 0x02014b50;
constexpr u32 kEndSig = 0x06054b50;
constexpr u32 kEnd64Sig = 0x06064b50;
constexpr u32 kEnd64LocatorSig = 0x07064b50;
constexpr u16 kUtf8Flag = 0x0800;

void put16(std::vector<u8>& out, u32 v) {
  out.push_back(u8(v));
  out.push_back(u8(v >> 8));
}
void put32(std::vector<u8>& out, u32 v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

u16 get16(std::span<const u8> b, u64 at) {
  if (at > b.size() || b.size() - at < 2) throw std::runtime_error("damaged zip archive");  // no overflow
  return u16(b[at] | b[at + 1] << 8);
}
u32 get32(std::span<const u8> b, u64 at) { return get16(b, at) | u32(get16(b, at + 2)) << 16; }
u64 get64(std::span<const u8> b, u64 at) { return get32(b, at) | u64(get32(b, at + 4)) << 32; }

u32 crc_of(const std::vector<u8>& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < data.size()) {
    const uInt n = uInt(std::min<std::size_t>(data.size() - done, 1u << 30));
    crc = crc32(crc, data.data() + done, n);
    done += n;
  }
  return u32(crc);
}

std::vector<u8> deflate_bytes(const std::vector<u8>& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start deflate");
  std::vector<u8> out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

std::vector<u8> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + utf8(p));
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values of a zip64 extended-information field, in the order the directory asks for them.
void read_zip64(std::span<const u8> extra, Item& item, bool size, bool packed, bool offset) {
  for (u64 at = 0; at + 4 <= extra.size();) {
    const u16 id = get16(extra, at), len = get16(extra, at + 2);
    if (id == 0x0001) {
      u64 p = at + 4;
      const u64 end = p + len;
      auto next = [&](u64& field) {
        if (p + 8 > end) throw std::runtime_error("damaged zip archive");
        field = get64(extra, p);
        p += 8;
      };
      if (size) next(item.size);
      if (packed) next(item.packed);
      if (offset) next(item.header_offset);
      return;
    }
    at += 4 + u64(len);
  }
  throw std::runtime_error("damaged zip archive");
}

std::optional<s64> read_mtime(std::span<const u8> extra) {
  for (u64 at = 0; at + 4 <= extra.size();) {
    const u16 id = get16(extra, at), len = get16(extra, at + 2);
    if (id == 0x5455 && len >= 5 && at + 4 + len <= extra.size() && (extra[at + 4] & 1))
      return s64(s32(get32(extra, at + 5)));
    at += 4 + u64(len);
  }
  return std::nullopt;
}

}  // namespace

std::vector<u8> write(const std::vector<Entry>& entries) {
  std::vector<u8> out, central;
  for (const Entry& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const Method method = folder ? Method::Stored : e.method;
    const std::vector<u8> packed = method == Method::Deflate ? deflate_bytes(e.data) : e.data;
    const u32 crc = crc_of(e.data);
    if (out.size() > 0xffffffffu || e.data.size() > 0xfffffffeu || packed.size() > 0xfffffffeu)
      throw std::runtime_error("zip archive too large: " + e.name);
    const u32 offset = u32(out.size());

    auto header = [&](std::vector<u8>& h, bool local) {
      put32(h, local ? kLocalSig : kCentralSig);
      if (!local) put16(h, 20);                 // made by: MS-DOS, version 2.0
      put16(h, 20);                             // needed to extract
      put16(h, kUtf8Flag);
      put16(h, u16(method));
      put16(h, e.dos_time & 0xffff);
      put16(h, e.dos_time >> 16);
      put32(h, crc);
      put32(h, u32(packed.size()));
      put32(h, u32(e.data.size()));
      put16(h, u32(e.name.size()));
      put16(h, 0);                              // extra
      if (!local) {
        put16(h, 0);                            // comment
        put16(h, 0);                            // disk
        put16(h, 0);                            // internal attributes
        put32(h, folder ? 0x10 : 0x20);         // external: directory or archive bit
        put32(h, offset);
      }
      h.insert(h.end(), e.name.begin(), e.name.end());
    };
    header(out, true);
    out.insert(out.end(), packed.begin(), packed.end());
    header(central, false);
  }
  const u32 dir_offset = u32(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  put16(out, u32(entries.size()));
  put16(out, u32(entries.size()));
  put32(out, u32(central.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

std::vector<Entry> folder_entries(const fs::path& dir, const std::string& prefix, Method method) {
  std::vector<Entry> out;
  // The prefix's own folders: "a/b/" gives "a/" and "a/b/".
  for (std::size_t at = prefix.find('/'); at != std::string::npos; at = prefix.find('/', at + 1))
    out.push_back({prefix.substr(0, at + 1), {}, Method::Stored});

  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_directory() || e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end(),
            [&](const fs::path& a, const fs::path& b) { return utf8(a) < utf8(b); });
  for (const fs::path& p : paths) {
    const std::string name = prefix + utf8(fs::relative(p, dir));
    if (fs::is_directory(p))
      out.push_back({name + "/", {}, Method::Stored});
    else
      out.push_back({name, slurp(p), method});
  }
  return out;
}

std::vector<Item> list(std::span<const u8> archive) {
  // The end record is in the last 22 + 65535 bytes (it may carry a comment).
  if (archive.size() < 22) throw std::runtime_error("not a zip archive");
  u64 end = archive.size() - 22;
  const u64 lowest = archive.size() > 22 + 0xffff ? archive.size() - 22 - 0xffff : 0;
  while (get32(archive, end) != kEndSig) {
    if (end == lowest) throw std::runtime_error("not a zip archive");
    --end;
  }
  u64 count = get16(archive, end + 10);
  u64 dir_size = get32(archive, end + 12);
  u64 dir_offset = get32(archive, end + 16);
  // The zip64 end record counts only when the end record says its values do not fit: the 20
  // bytes before the end record may as well be the tail of the last entry's name or comment,
  // and a name may end in anything, a locator's signature too.
  const bool saturated = count == 0xffff || dir_size == 0xffffffffu || dir_offset == 0xffffffffu;
  if (saturated && end >= 20 && get32(archive, end - 20) == kEnd64LocatorSig) {
    const u64 at = get64(archive, end - 20 + 8);
    if (get32(archive, at) != kEnd64Sig) throw std::runtime_error("damaged zip archive");
    count = get64(archive, at + 32);
    dir_size = get64(archive, at + 40);
    dir_offset = get64(archive, at + 48);
  }
  if (dir_offset > archive.size() || dir_size > archive.size() - dir_offset)
    throw std::runtime_error("damaged zip archive");

  std::vector<Item> items;
  u64 at = dir_offset;
  for (u64 i = 0; i < count; ++i) {
    if (get32(archive, at) != kCentralSig) throw std::runtime_error("damaged zip archive");
    Item item;
    if (get16(archive, at + 8) & 1) throw std::runtime_error("encrypted zip entries are not supported");
    item.method = get16(archive, at + 10);
    item.dos_time = get16(archive, at + 12) | u32(get16(archive, at + 14)) << 16;
    item.crc = get32(archive, at + 16);
    item.packed = get32(archive, at + 20);
    item.size = get32(archive, at + 24);
    const u16 name_len = get16(archive, at + 28), extra_len = get16(archive, at + 30),
              comment_len = get16(archive, at + 32);
    item.header_offset = get32(archive, at + 42);
    const u64 name_at = at + 46, extra_at = name_at + name_len;
    if (extra_at + extra_len + comment_len > archive.size()) throw std::runtime_error("damaged zip archive");
    item.name.assign(reinterpret_cast<const char*>(archive.data() + name_at), name_len);
    const auto extra = archive.subspan(extra_at, extra_len);
    const bool big_size = item.size == 0xffffffffu, big_packed = item.packed == 0xffffffffu,
               big_offset = item.header_offset == 0xffffffffu;
    if (big_size || big_packed || big_offset) read_zip64(extra, item, big_size, big_packed, big_offset);
    item.unix_mtime = read_mtime(extra);
    items.push_back(std::move(item));
    at = extra_at + extra_len + comment_len;
  }
  return items;
}

std::vector<u8> extract(std::span<const u8> archive, const Item& item) {
  const u64 at = item.header_offset;
  if (get32(archive, at) != kLocalSig) throw std::runtime_error("damaged zip archive");
  const u64 data_at = at + 30 + get16(archive, at + 26) + get16(archive, at + 28);
  if (data_at > archive.size() || item.packed > archive.size() - data_at)
    throw std::runtime_error("truncated zip data");
  const u8* packed = archive.data() + data_at;

  std::vector<u8> out;
  if (item.method == u16(Method::Stored)) {
    if (item.packed != item.size) throw std::runtime_error("damaged zip archive");
    out.assign(packed, packed + item.packed);
  } else if (item.method == u16(Method::Deflate)) {
    // Deflate makes at most 1032 bytes of one: a larger stated size is no entry of these bytes,
    // refused before room is made for it.
    if (item.size / 1032 > item.packed) throw std::runtime_error("bad deflate data");
    out.resize(static_cast<std::size_t>(item.size));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start inflate");
    u64 in_done = 0, out_done = 0;
    u8 spare = 0;  // room for a byte beyond the stated size, which makes the entry bad
    int rc = Z_OK;
    for (;;) {
      const uInt in_n = uInt(std::min<u64>(item.packed - in_done, 1u << 30));
      const bool full = out_done == item.size;
      const uInt out_n = full ? 1 : uInt(std::min<u64>(item.size - out_done, 1u << 30));
      z.next_in = const_cast<Bytef*>(packed + in_done);
      z.avail_in = in_n;
      z.next_out = full ? &spare : out.data() + out_done;
      z.avail_out = out_n;
      rc = inflate(&z, Z_NO_FLUSH);
      in_done += in_n - z.avail_in;
      if (full && z.avail_out == 0) rc = Z_DATA_ERROR;
      if (!full) out_done += out_n - z.avail_out;
      if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out_done != item.size)
      throw std::runtime_error(rc == Z_BUF_ERROR && in_done >= item.packed ? "truncated zip data"
                                                                           : "bad deflate data");
  } else {
    throw std::runtime_error("unsupported compression method " + std::to_string(item.method));
  }
  if (crc_of(out) != item.crc) throw std::runtime_error("crc mismatch");
  return out;
}

}  // namespace testbed::zip
