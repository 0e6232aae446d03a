/*
 * Pulls a short version string out of two kinds of file, a binary table and a line-based text.
 * Each file entry point opens a FileReader and passes its bytes to a parser that knows nothing of
 * files. The table parser asks a callback for one range at a time, so the same code serves a
 * vector and a file on disk. A refused read, a wrong header or a missing line each end in an empty
 * string.
 */
#include "system_software.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace vkx::software {

namespace {

constexpr u8 kPupMagic[8] = {'S', 'C', 'E', 'U', 'F', 0, 0, 0};
constexpr u64 kPupCountAt = 24;
constexpr std::string_view kRelease = "release:";

bool trailing_filler(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\0'; }

// A file open for reading at any offset, each range checked against the size it had when it
// was opened, so that no offset or length a file gives can seek or allocate past its end.
class FileReader {
 public:
  explicit FileReader(const fs::path& p) {
    std::error_code ec;
    // A folder opens as a file on some systems; it never has bytes to give.
    if (fs::is_directory(p, ec)) return;
    // Opened at the end, so that tellg gives the size without a seek.
    in_.open(p, std::ios::binary | std::ios::ate);
    if (!in_) return;
    const std::streamoff end = in_.tellg();
    if (end < 0) {
      in_.close();
      return;
    }
    size_ = static_cast<u64>(end);
  }

  bool open() const { return in_.is_open(); }
  u64 size() const { return size_; }

  bool read(u64 offset, u8* buf, std::size_t n) {
    // The order of the tests matters: once offset <= size_ is known, size_ - offset cannot wrap,
    // while offset + n could. With size_ 100 and offset 90, n may be at most 10.
    if (!in_.is_open() || offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    // A read that failed leaves its error bits set, and seekg would then fail too; clearing them
    // lets a later read succeed.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
    return in_ && static_cast<std::size_t>(in_.gcount()) == n;
  }

 private:
  std::ifstream in_;
  u64 size_ = 0;
};

}  // namespace

std::string pup_version(const ReadAt& read) {
  u8 header[kPupHeaderSize];
  if (!read(0, header, sizeof header) || !std::equal(kPupMagic, kPupMagic + 8, header)) return {};
  const u64 count = rd_be64(header + kPupCountAt);
  // The count comes from the file and may be any 64-bit number; the cap also keeps the offsets
  // below small, at most 48 + 32 * 63 = 2064.
  for (u64 i = 0; i < count && i < kPupMaxEntries; ++i) {
    u8 entry[kPupEntrySize];
    if (!read(kPupHeaderSize + kPupEntrySize * i, entry, sizeof entry)) return {};
    if (rd_be64(entry) != kPupVersionEntry) continue;
    const u64 offset = rd_be64(entry + 8);
    // The minimum is taken in 64 bits, before the narrowing, so a huge length becomes 16 and not
    // its low bits, and always fits text.
    const std::size_t length = static_cast<std::size_t>(std::min<u64>(rd_be64(entry + 16), kPupMaxVersion));
    char text[kPupMaxVersion];
    if (!read(offset, reinterpret_cast<u8*>(text), length)) return {};
    std::size_t used = length;
    while (used > 0 && trailing_filler(text[used - 1])) --used;
    return std::string(text, used);
  }
  return {};
}

std::string pup_version(const std::vector<u8>& bytes) {
  return pup_version([&bytes](u64 offset, u8* buf, std::size_t n) {
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    std::copy_n(bytes.data() + offset, n, buf);
    return true;
  });
}

std::string pup_version_of_file(const fs::path& pup) {
  FileReader file(pup);
  if (!file.open()) return {};
  return pup_version([&file](u64 offset, u8* buf, std::size_t n) { return file.read(offset, buf, n); });
}

std::string release_version(std::string_view text) {
  std::string_view field;
  for (bool found = false; !found;) {
    if (text.empty()) return {};
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A line ended by "\r\n" ends before the "\r", as a file read as text gives it.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Cut off before the line is tested, so that the continue below still moves on and the loop
    // ends; line keeps viewing the same characters.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.substr(0, kRelease.size()) != kRelease) continue;
    field = line.substr(kRelease.size());
    found = true;
  }
  field = field.substr(0, field.find(':'));
  const std::size_t point = field.find('.');
  // point lies inside field, so the subtraction cannot wrap. "04.9300" has 7 - 2 - 1 = 4
  // characters after the point and passes; "04.9" has one and gives nothing.
  if (point == std::string_view::npos || field.size() - point - 1 < 2) return {};
  std::string_view major = field.substr(0, point);
  while (major.size() > 1 && major.front() == '0') major.remove_prefix(1);
  std::string out(major);
  out += '.';
  out += field.substr(point + 1, 2);
  return out;
}

std::string release_version_of_file(const fs::path& version_txt) {
  FileReader file(version_txt);
  if (!file.open() || file.size() > kMaxVersionFile) return {};
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  if (!file.read(0, reinterpret_cast<u8*>(text.data()), text.size())) return {};
  return release_version(text);
}

}  // namespace vkx::software
