#include "base/file_info.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

#include "base/handles.h"
#include "bytes.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// FILETIME counts 100-ns ticks since 1601-01-01 UTC; this many of them lie before 1970-01-01.
constexpr s64 kTicksTo1970 = 116444736000000000LL;

// Nanoseconds since 1970 of a FILETIME, saturated at the ends of the signed 64-bit range
// (which holds the years 1677 to 2262).
s64 unix_ns(const FILETIME& t) {
  const u64 ticks = (u64(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const s64 since = ticks > u64(INT64_MAX) ? INT64_MAX : s64(ticks) - kTicksTo1970;
  s64 ns = 0;
  if (__builtin_mul_overflow(since, s64(100), &ns)) return since < 0 ? INT64_MIN : INT64_MAX;
  return ns;
}

}  // namespace

bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

std::string file_stamp(const fs::path& p) {
  // The attributes hold the size and the full 100-ns time; std::filesystem's clock on this
  // platform keeps whole seconds only, and would miss a file replaced within the same second.
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (p.empty() || !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return "none";
  u64 size = (u64(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  FILETIME time = a.ftLastWriteTime;
  if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link describes itself here; opening it (no access asked, so a file in use opens too)
    // reaches the file it points to.
    FileHandle f(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION i{};
    if (!f.valid() || !GetFileInformationByHandle(f.get(), &i)) return "none";
    a.dwFileAttributes = i.dwFileAttributes;
    size = (u64(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    time = i.ftLastWriteTime;
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "none";
  return std::to_string(size) + "@" + std::to_string(unix_ns(time));
}

bool walk_into(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // Name surrogates are the links (junctions, symbolic links); other reparse points, such as
  // cloud placeholders, are ordinary folders to walk. A reparse point without a tag is a link
  // whose kind the system does not report (Wine shows the host's symbolic links so): not walked.
  return reparse_tag != 0 && !IsReparseTagNameSurrogate(reparse_tag);
}

}  // namespace launcher
