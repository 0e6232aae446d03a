// libFuzzer target for the zip reader of the stand-in tar.exe, which unpacks the sources a
// release launcher carries and the build tools' archives: any bytes give the entries or one of
// the reader's own errors (never another exception, never a read outside the bytes, never an
// allocation larger than the bytes allow), an entry's bytes come out with the size and CRC its
// directory states, and archives the writer makes read back as written, also after damage.
//
// The first input byte steers: bit 0 clear, the rest is read as an archive; set, the rest is
// cut at NUL bytes into names and contents of entries (stored or deflated as bits 1 and 2
// say), written, read back and compared, and then damaged by the last few input bytes
// (position and value pairs) and read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zip.h"

namespace {

namespace zip = testbed::zip;

void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_zip.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) check_at((ok), __LINE__)

bool own_error(const std::exception& e) {
  const std::string_view what = e.what();
  for (std::string_view known :
       {"not a zip archive", "damaged zip archive", "encrypted zip entries are not supported", "truncated zip data",
        "bad deflate data", "crc mismatch", "unsupported compression method "})
    if (what.substr(0, known.size()) == known) return true;
  return false;
}

// Reads the archive whole: the directory, then every entry. False when the reader refused it
// with one of its own errors; any other exception is a finding.
bool read_all(std::span<const u8> archive, std::vector<zip::Item>& items, std::vector<std::vector<u8>>& contents) {
  try {
    items = zip::list(archive);
  } catch (const std::runtime_error& e) {
    check(own_error(e));
    return false;
  } catch (...) {
    check(false);
  }
  contents.clear();
  bool all = true;
  for (const zip::Item& item : items) {
    check(item.name.size() <= 0xffff);
    try {
      std::vector<u8> data = zip::extract(archive, item);
      check(data.size() == item.size);
      check(data.size() <= archive.size() * 1032 + 1);  // deflate's largest ratio
      contents.push_back(std::move(data));
    } catch (const std::runtime_error& e) {
      check(own_error(e));
      contents.emplace_back();
      all = false;
    } catch (...) {
      check(false);
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::span<const u8> rest(data + 1, size - 1);
  std::vector<zip::Item> items;
  std::vector<std::vector<u8>> contents;
  if (!(steer & 1)) {
    read_all(rest, items, contents);
    return 0;
  }

  // Entries from the input: name, contents, name, contents, ... cut at NUL bytes.
  std::vector<zip::Entry> entries;
  std::vector<std::string> parts(1);
  for (u8 b : rest) {
    if (b == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(b);
  }
  for (std::size_t i = 0; i + 1 < parts.size() && entries.size() < 16; i += 2) {
    zip::Entry e;
    e.name = parts[i].empty() ? "f" + std::to_string(i) : parts[i].substr(0, 200);
    e.data.assign(parts[i + 1].begin(), parts[i + 1].end());
    e.method = (steer >> (1 + entries.size() % 2)) & 1 ? zip::Method::Stored : zip::Method::Deflate;
    entries.push_back(std::move(e));
  }
  const std::vector<u8> archive = zip::write(entries);
  check(read_all(archive, items, contents));
  check(items.size() == entries.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    check(items[i].name == entries[i].name);
    const bool folder = entries[i].name.back() == '/';  // a folder's entry is stored
    check(items[i].method == static_cast<u16>(folder ? zip::Method::Stored : entries[i].method));
    check(items[i].folder() == (folder || entries[i].name.back() == '\\'));
    check(items[i].dos_time == entries[i].dos_time);
    check(contents[i] == entries[i].data);
  }

  // Damaged: the last input bytes, in pairs, name a position (scaled to the archive) and a value.
  std::vector<u8> damaged = archive;
  const std::size_t pairs = rest.size() >= 8 ? 4 : rest.size() / 2;
  for (std::size_t p = 0; p < pairs; ++p) {
    const u8 where = rest[rest.size() - 2 * p - 1], value = rest[rest.size() - 2 * p - 2];
    damaged[where * damaged.size() / 256] = value;
  }
  read_all(damaged, items, contents);
  // Cut short at a steered length.
  if (!rest.empty()) {
    damaged.resize(damaged.size() * rest[0] / 256);
    read_all(damaged, items, contents);
  }
  return 0;
}
