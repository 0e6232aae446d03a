// Folders, files and environment for the tests of the install record and the game data's
// place. Windows-only: they run in the test prefix, whose Temp, Downloads and Local AppData
// lie under C:\users\<name> and whose Z: is the host's root.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

inline fs::path known(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  fs::path p = SUCCEEDED(hr) && raw ? fs::path(raw) : fs::path();
  CoTaskMemFree(raw);
  return p;
}

// A fresh folder below `base` (created), removed with everything in it.
class Scratch {
 public:
  explicit Scratch(const fs::path& base, const std::wstring& name = L"vkmr-test") {
    static std::atomic<int> counter{0};
    path_ = base / (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// A folder no place rule calls risky: below Local AppData.
inline fs::path plain_base() { return known(FOLDERID_LocalAppData); }

inline void write_file(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The markers of a game data folder that Set up finished in, and a CMake cache.
inline void make_install(const fs::path& data) {
  write_file(data / "state" / "built.txt", "built");
  write_file(data / "decrypted" / "EBOOT.elf", "elf");
  write_file(data / "build" / "CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + data.string());
  write_file(data / "build" / "CMakeFiles" / "rules.ninja", "rules");
  write_file(data / "build" / "vkmr.exe", "game");
}

// Sets a file's last-write time to `seconds` after 2020-01-01.
inline void set_time(const fs::path& p, long long seconds) {
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const unsigned long long ticks = 132223104000000000ull + static_cast<unsigned long long>(seconds) * 10000000ull;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(h, nullptr, nullptr, &t);
  CloseHandle(h);
}

// Sets or clears an environment variable for the test and restores it afterwards.
class EnvVar {
 public:
  explicit EnvVar(const wchar_t* name) : name_(name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    if (n > 0 && n < 4096) old_ = std::wstring(buf, n);
  }
  ~EnvVar() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  void set(const std::wstring& value) { SetEnvironmentVariableW(name_, value.c_str()); }
  void clear() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// Moves a file or folder of the prefix out of the way for the test and puts it back after;
// whatever the test left at the path is removed first.
class SetAside {
 public:
  explicit SetAside(const fs::path& p) : path_(p), aside_(p.native() + L".vkmr-test-aside") {
    std::error_code ec;
    fs::remove_all(aside_, ec);
    if (fs::exists(path_, ec)) {
      fs::rename(path_, aside_, ec);
      moved_ = !ec;
    }
  }
  ~SetAside() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (moved_) fs::rename(aside_, path_, ec);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

 private:
  fs::path path_, aside_;
  bool moved_ = false;
};

// A folder link as Wine shows the host's symbolic links (a Windows program cannot make one
// under Wine): the build makes <fixture>\tree\link pointing to <fixture>\outside. Wine can
// neither follow a walk's delete into it nor remove it, so the fixture outlives the tests.
// Empty when the build made none.
inline fs::path link_fixture() {
#ifdef VKMR_LINK_FIXTURE
  const std::string unix_path = VKMR_LINK_FIXTURE;
  std::wstring p = L"Z:" + std::wstring(unix_path.begin(), unix_path.end());
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  CreateDirectoryW((p + L"\\outside").c_str(), nullptr);  // a faulty walk may have deleted it
  const DWORD a = GetFileAttributesW((p + L"\\tree\\link").c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return p;
#endif
  return {};
}

}  // namespace test_support
