// libFuzzer target for the two system software version readers. The first input byte steers:
// bit 0 set, the rest is the text of a version.txt; clear, the rest is an update file, and
// with bit 1 also set it follows the update file's magic (random bytes rarely spell it), so
// the table and its offsets are explored. Any input gives a result without crashing or reading
// outside the bytes, the same result a plain reading of the rules gives, and an update file is
// read with at most the header, 64 entries and one version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "system_software.h"

namespace {

namespace sw = vkx::software;

void check(bool ok) {
  if (!ok) std::abort();
}

bool filler(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\0'; }

u64 be64(const std::vector<u8>& b, u64 at) {
  u64 v = 0;
  for (u64 i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The update file's rules read plainly, over the whole bytes.
std::string pup_reference(const std::vector<u8>& b) {
  const u64 size = b.size();
  if (size < 48 || std::string_view(reinterpret_cast<const char*>(b.data()), 8) != std::string_view("SCEUF\0\0\0", 8))
    return {};
  const u64 count = be64(b, 24);
  for (u64 i = 0; i < 64 && i < count; ++i) {
    const u64 at = 48 + 32 * i;
    if (at + 32 > size) return {};
    if (be64(b, at) != 0x100) continue;
    const u64 offset = be64(b, at + 8), length = be64(b, at + 16) < 16 ? be64(b, at + 16) : 16;
    if (offset > size || size - offset < length) return {};
    std::string text(b.begin() + static_cast<std::ptrdiff_t>(offset),
                     b.begin() + static_cast<std::ptrdiff_t>(offset + length));
    while (!text.empty() && filler(text.back())) text.pop_back();
    return text;
  }
  return {};
}

// version.txt's rules read plainly, a line at a time from a stream.
std::string release_reference(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();  // "\r\n"
    if (line.rfind("release:", 0) != 0) continue;
    std::string field = line.substr(8);
    field = field.substr(0, field.find(':'));
    const std::size_t point = field.find('.');
    if (point == std::string::npos || point + 3 > field.size()) return {};
    std::string major = field.substr(0, point);
    const std::size_t first = major.find_first_not_of('0');
    if (first == std::string::npos)
      major = major.empty() ? "" : "0";
    else
      major = major.substr(first);
    return major + "." + field.substr(point + 1, 2);
  }
  return {};
}

void check_pup(const std::vector<u8>& b) {
  const std::string got = sw::pup_version(b);
  check(got == pup_reference(b));
  check(got.size() <= sw::kPupMaxVersion);
  check(got.empty() || !filler(got.back()));

  // Through the reader form: every read asked for is small, and each is answered by the bytes.
  std::size_t reads = 0;
  const std::string read_form = sw::pup_version([&](u64 offset, u8* buf, std::size_t n) {
    ++reads;
    check(n <= sw::kPupHeaderSize);
    if (offset > b.size() || n > b.size() - offset) return false;
    for (std::size_t i = 0; i < n; ++i) buf[i] = b[static_cast<std::size_t>(offset) + i];
    return true;
  });
  check(read_form == got);
  check(reads <= 1 + sw::kPupMaxEntries + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::vector<u8> rest(data + 1, data + size);
  if (steer & 1) {
    const std::string text(rest.begin(), rest.end());
    const std::string got = sw::release_version(text);
    check(got == release_reference(text));
    check(got.empty() || got.find('.') != std::string::npos);
    return 0;
  }
  if (steer & 2) {
    std::vector<u8> b = {'S', 'C', 'E', 'U', 'F', 0, 0, 0};
    b.insert(b.end(), rest.begin(), rest.end());
    check_pup(b);
  } else {
    check_pup(rest);
  }
  return 0;
}
