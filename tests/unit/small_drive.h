// The small drive that run-unit-tests mounts as a drive of the test prefix (a 2 MiB tmpfs,
// VKMR_SMALL_DRIVE), and a file that fills it to the last byte for as long as it lives.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace small_drive {

// The drive's root ("V:\"), or an empty path with the reason in `why`.
inline std::filesystem::path root(std::string& why) {
  const char* drive = std::getenv("VKMR_SMALL_DRIVE");
  if (!drive) {
    const char* skip = std::getenv("VKMR_SMALL_DRIVE_SKIP");
    why = std::string("no small drive: ") + (skip ? skip : "run the unit tests through tests/unit/run-unit-tests");
    return {};
  }
  return std::filesystem::path(std::string(drive) + "\\");
}

// Writes `file` until the drive takes no more (in ever smaller pieces, down to one byte) and
// deletes it again on destruction.
class Filler {
 public:
  explicit Filler(const std::filesystem::path& file) : file_(file) {
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::vector<char> block(1 << 16, 'f');
    for (DWORD piece = static_cast<DWORD>(block.size()); piece != 0; piece /= 2) {
      DWORD written = 0;
      while (WriteFile(f, block.data(), piece, &written, nullptr) && written == piece) {
      }
    }
    CloseHandle(f);
  }
  ~Filler() { DeleteFileW(file_.c_str()); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

 private:
  std::filesystem::path file_;
};

}  // namespace small_drive
