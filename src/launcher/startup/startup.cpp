#include "startup/startup.h"

#include <windows.h>

#include <cwctype>
#include <system_error>

#include "base/handles.h"
#include "base/text.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

std::uint64_t instance_hash(const std::wstring& path) {
  std::uint64_t h = 14695981039346656037ull;
  for (wchar_t c : lower_units(path)) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::wstring instance_mutex_name(const std::wstring& path) {
  return L"Local\\VKMR-Port-Launcher-" + std::to_wstring(instance_hash(path));
}

SavedPaths read_paths(const vkx::Ini& ini) {
  auto path = [&](const char* key) { return vkx::path_of_utf8(ini.get_or("paths", key, "")); };
  SavedPaths p;
  p.disc = path("disc");
  p.files = path("files");
  p.install = path("install");
  p.rpcs3 = path("rpcs3");
  p.pup = path("pup");
  p.place_ok = path("place_ok");
  p.user = path("user");
  p.sim60 = ini.get_or("options", "sim60", "") == "1";
  return p;
}

void write_paths(vkx::Ini& ini, const SavedPaths& p) {
  if (ini.empty()) ini = vkx::Ini::parse(std::string(kIniComment) + "\n");
  ini.set("paths", "disc", vkx::utf8_of(p.disc));
  ini.set("paths", "files", vkx::utf8_of(p.files));
  ini.set("paths", "install", vkx::utf8_of(p.install));
  ini.set("paths", "rpcs3", vkx::utf8_of(p.rpcs3));
  ini.set("paths", "pup", vkx::utf8_of(p.pup));
  ini.set("paths", "place_ok", vkx::utf8_of(p.place_ok));
  ini.set("options", "sim60", p.sim60 ? "1" : "0");
}

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

bool writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  FileHandle probe(CreateFileW((folder / L".write-test").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                               nullptr));
  return probe.valid();
}

fs::path find_sources(const fs::path& self) {
  fs::path dir = self.parent_path();
  for (int i = 0; i < 5 && !dir.empty(); ++i) {
    if (present(dir / L"CMakeLists.txt") && present(dir / L"data" / L"toolchain.txt") &&
        present(dir / L"src" / L"runtime"))
      return dir;
    fs::path up = dir.parent_path();
    if (up == dir) break;
    dir = up;
  }
  return {};
}

}  // namespace launcher
